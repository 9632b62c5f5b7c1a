// The program's one logging facility: a rotating file in the per-user log folder, warnings and
// errors on the console, debug and info on the console only in debug mode (ORLUNE_DEBUG=1).
// Any thread may log; logging never throws.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace orlune {

struct LogOptions {
    std::filesystem::path folder;         // empty: the per-user log folder
    bool debug = false;                   // console echo of debug and info
    std::size_t max_file_bytes = 1048576; // rotate when a line would pass this size
    std::size_t rotated_files = 5;
};

// Sets the facility up. Safe to call more than once; a later call replaces the earlier set-up
// (tests use this to point the log at a temporary folder). Returns false when only the console
// is in use because the file could not be opened.
bool log_setup(const LogOptions& options);
// The set-up from the environment: per-user log folder, debug mode from ORLUNE_DEBUG.
bool log_setup_default();
// Flushes and closes the file.
void log_shutdown();

std::filesystem::path log_file_path();
bool log_debug_mode();

// A log message longer than this is cut (the file and console both).
inline constexpr std::size_t MAX_LOG_MESSAGE_BYTES = 4096;

// At most `max_bytes` of outside input for a log line or message: cut at a UTF-8 boundary with
// "..." appended, control characters shown as "?". Bad input is quoted, never copied whole.
std::string excerpt(std::string_view text, std::size_t max_bytes = 80);

void log_debug(std::string_view component, std::string_view message) noexcept;
void log_info(std::string_view component, std::string_view message) noexcept;
void log_warning(std::string_view component, std::string_view message) noexcept;
void log_error(std::string_view component, std::string_view message) noexcept;

// Warns "<what> failed: <reason>", or "<what> failed" when the reason is unknown.
void log_failure(std::string_view component, std::string_view what,
                 std::string_view reason = {}) noexcept;

// Call only inside a catch block: warns "<doing>: <reason>" for a standard exception and
// "<doing>" alone for anything else (the window's "Could not ..." lines).
void log_caught(std::string_view component, std::string_view doing) noexcept;

// Runs a step whose failure must not stop its caller (a port that refuses a message, a
// listener that throws): the failure is logged once with its context and goes no further.
// Returns whether the step succeeded.
template <class Step>
bool run_logged(std::string_view component, std::string_view what, Step&& step) noexcept {
    try {
        std::forward<Step>(step)();
        return true;
    } catch (const std::exception& e) {
        log_failure(component, what, e.what());
    } catch (...) {
        log_failure(component, what);
    }
    return false;
}

} // namespace orlune
