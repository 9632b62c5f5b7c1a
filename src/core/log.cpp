/*
 * Implements the logging facility declared in log.hpp on top of spdlog. Each message goes through
 * emit, which takes the current LogState snapshot, builds one trimmed, length-capped line with
 * compose, writes it to the file logger when there is one and echoes it to the console by level.
 * The snapshot is an immutable shared LogState swapped by publish, so set-up and shutdown can
 * replace it while other threads still log through the old one. The first log call without an
 * explicit set-up runs the default set-up. The file logger writes through RotatingFileSink, with
 * PaddedLevelFlag supplying the level column.
 */
#include "core/log.hpp"

#include "core/constants.hpp"
#include "core/paths.hpp"

#include <spdlog/details/file_helper.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/version.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

namespace orlune {
namespace {

namespace fs = std::filesystem;

constexpr const char* LOG_FILE_NAME = "orlune.log";

// spdlog expects wide file names when built with SPDLOG_WCHAR_FILENAMES and narrow ones otherwise,
// so the path is converted to whichever form it expects.
spdlog::filename_t to_spdlog_name(const fs::path& p) {
#ifdef SPDLOG_WCHAR_FILENAMES
    return p.wstring();
#else
    return p.string();
#endif
}

// Rotates like spdlog's own rotating sink, but names the older files orlune.log.1 ..
// orlune.log.N; spdlog would put the number before the extension (orlune.1.log).
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // The live file is opened for appending and current_size_ starts from its present size, so a
    // restart keeps counting toward max_size_. A zero limit is rejected because every line would
    // pass it.
    RotatingFileSink(fs::path base, std::size_t max_size, std::size_t max_files)
        : base_(std::move(base)), max_size_(max_size), max_files_(max_files) {
        if (max_size_ == 0) throw std::runtime_error("the maximum log file size must not be zero");
        file_.open(to_spdlog_name(base_));
        current_size_ = file_.size();
    }

protected:
    // The size is tracked in current_size_ rather than asked of the file for each line. A line
    // that would push past max_size_ rotates first and then opens the new file, so the new size is
    // that line alone. Example: with a max of 1000, a current size of 990 and a 20-byte line, 1010
    // > 1000 triggers rotation and the size becomes 20. A single line larger than max_size_ that
    // arrives at an empty file is still written whole.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::size_t new_size = current_size_ + formatted.size();
        if (new_size > max_size_) {
            // The flush comes before the size check so that buffered bytes are counted and reach
            // the file before it is renamed.
            file_.flush();
            // A file that is still empty is kept: rotating it would only shuffle empty files.
            if (file_.size() > 0) {
                rotate();
                new_size = formatted.size();
            }
        }
        file_.write(formatted);
        current_size_ = new_size;
    }

    void flush_() override { file_.flush(); }

private:
    // Index 0 is the live file. Other indexes are appended to the whole name: 3 gives
    // orlune.log.3.
    fs::path name_for(std::size_t index) const {
        if (index == 0) return base_;
        fs::path p = base_;
        p += "." + std::to_string(index);
        return p;
    }

    // Shifts from the oldest down. With max_files_ 5, .4 goes to .5 (replacing it), then .3 to .4,
    // and so on until the live file becomes .1; the live file is then reopened empty. Gaps in the
    // chain are skipped. Going upward instead would overwrite each file before it had moved. With
    // max_files_ 0 the loop does nothing and the live file is only emptied.
    void rotate() {
        file_.close();
        for (std::size_t i = max_files_; i > 0; --i) {
            const fs::path src = name_for(i - 1);
            std::error_code ec;
            if (!fs::exists(src, ec)) continue;
            const fs::path target = name_for(i);
            // The target is removed first so that the rename does not depend on replacing an
            // existing file.
            fs::remove(target, ec);
            fs::rename(src, target, ec);
            if (ec) {
                // Keep the live file bounded even when the older ones cannot move.
                file_.reopen(true);
                // Zeroed here because the throw skips the size update at the end of sink_it_, and
                // the truncated file is now empty. The line that triggered rotation is not
                // written.
                current_size_ = 0;
                throw std::runtime_error("could not rename " + src.string() + " to " +
                                         target.string() + ": " + ec.message());
            }
        }
        file_.reopen(true);
    }

    fs::path base_;
    std::size_t max_size_;
    std::size_t max_files_;
    std::size_t current_size_ = 0;
    spdlog::details::file_helper file_;
};

// Every name is seven characters, the width of WARNING, so the message column lines up. trace
// shares DEBUG, and err and every other level show as ERROR.
std::string_view padded_level_name(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return "DEBUG  ";
    case spdlog::level::info: return "INFO   ";
    case spdlog::level::warn: return "WARNING";
    default: return "ERROR  ";
    }
}

// spdlog's own level names are lower case ("warning"); the file wants DEBUG/INFO/WARNING/ERROR.
class PaddedLevelFlag final : public spdlog::custom_flag_formatter {
public:
    // Supplies the '*' flag that open_file_logger registers in its pattern, appending the padded
    // name.
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view name = padded_level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    // The flag holds no state, so a fresh instance serves as the copy spdlog asks for.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<PaddedLevelFlag>();
    }
};

// One set-up's snapshot. Later set-ups publish a new LogState rather than changing this one.
struct LogState {
    std::shared_ptr<spdlog::logger> file; // null: console only
    fs::path file_path;
    // Whether debug and info lines are also echoed on the console.
    bool debug = false;
};

// Shared by all threads. configured records that some set-up (explicit, default or shutdown) has
// happened. console_mutex keeps lines from different threads whole on the console.
struct Globals {
    std::mutex setup_mutex; // serialises set-up and shutdown
    std::mutex state_mutex; // guards `state`
    std::shared_ptr<const LogState> state = std::make_shared<LogState>();
    std::atomic<bool> configured{false};
    std::mutex console_mutex;
};

// Never destroyed, so that code running during static destruction can still log.
Globals& globals() {
    static Globals* g = new Globals;
    return *g;
}

// localtime_s and localtime_r fill the caller's tm instead of a shared static one, so threads
// logging at once cannot overwrite each other's time. Their argument orders differ.
std::tm local_tm(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}

// Time of day only, e.g. "14:03:07.042" with milliseconds. The milliseconds are the remainder of
// the epoch millisecond count: 1234567 ms gives 567. The 32-byte buffer holds the 12 characters
// and the terminator.
std::string console_time(bool with_millis) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::tm tm = local_tm(system_clock::to_time_t(now));
    char buf[32];
    if (with_millis) {
        const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(ms));
    } else {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    return buf;
}

// The line and its newline are written under one lock and flushed, so console output appears at
// once and whole.
void console_write(std::FILE* stream, const std::string& line) {
    std::lock_guard lock(globals().console_mutex);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Debug goes to stderr with milliseconds and info to stdout, each only in debug mode. Warnings and
// all other levels always go to stderr.
void console_line(spdlog::level::level_enum level, const LogState& state, const std::string& text) {
    switch (level) {
    case spdlog::level::debug:
        if (state.debug) console_write(stderr, "[" + console_time(true) + "] DEBUG " + text);
        break;
    case spdlog::level::info:
        if (state.debug) console_write(stdout, "[" + console_time(false) + "] INFO " + text);
        break;
    case spdlog::level::warn:
        console_write(stderr, "[" + console_time(false) + "] WARNING " + text);
        break;
    default: console_write(stderr, "[" + console_time(false) + "] ERROR " + text); break;
    }
}

// The longest prefix of at most `max` bytes that does not end inside a UTF-8 sequence.
std::size_t utf8_prefix_length(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s.size();
    // n starts at the first byte that would be dropped. While that byte is a continuation byte
    // (10xxxxxx), the cut moves back onto the lead byte, so the whole sequence is dropped.
    // Example: "aé" is 61 C3 A9; with max 2, s[2] is A9, so n becomes 1 and the prefix is "a".
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

// An all-whitespace or empty input gives an empty view, so callers need no npos check.
std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(ws);
    return s.substr(first, last - first + 1);
}

// Builds "[component] message". Example: component "Prefs" and message "  saved \n" give "[Prefs]
// saved". The final trim matters for an empty message, where "[Prefs] " becomes "[Prefs]". The cap
// applies to the message alone; the component and the cut note come on top.
std::string compose(std::string_view component, std::string_view message) {
    message = trim(message);
    // The last guard against a line that quotes a whole damaged file: rotation cannot cap a
    // single line, and a console flooded with megabytes hides every other message.
    const bool cut = message.size() > MAX_LOG_MESSAGE_BYTES;
    if (cut) message = message.substr(0, utf8_prefix_length(message, MAX_LOG_MESSAGE_BYTES));
    std::string text;
    text.reserve(component.size() + message.size() + 40);
    text += '[';
    text += component;
    text += "] ";
    text += message;
    if (cut) text += " ... (line cut at " + std::to_string(MAX_LOG_MESSAGE_BYTES) + " bytes)";
    return std::string(trim(text));
}

// Built from compile-time macros, so it names the compiler and the spdlog headers the program was
// built with.
std::string runtime_description() {
    std::string s = "Runtime: C++20";
#if defined(__clang__)
    s += ", Clang " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__);
#elif defined(__GNUC__)
    s += ", GCC " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__);
#elif defined(_MSC_VER)
    s += ", MSVC " + std::to_string(_MSC_VER);
#endif
    s += ", spdlog " + std::to_string(SPDLOG_VER_MAJOR) + "." + std::to_string(SPDLOG_VER_MINOR) +
         "." + std::to_string(SPDLOG_VER_PATCH);
    return s;
}

constexpr std::string_view platform_name() {
#if defined(_WIN32)
    return "win32";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(__linux__)
    return "linux";
#elif defined(__FreeBSD__)
    return "freebsd";
#else
    return "unknown";
#endif
}

// Each line reads: date and time, " | ", the padded level, " | ", the message. The debug level
// means trace never reaches the file.
std::shared_ptr<spdlog::logger> open_file_logger(const fs::path& path, const LogOptions& options) {
    auto sink =
        std::make_shared<RotatingFileSink>(path, options.max_file_bytes, options.rotated_files);
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<PaddedLevelFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S | %* | %v");
    sink->set_formatter(std::move(formatter));

    auto logger = std::make_shared<spdlog::logger>(std::string(APP_LOG_NAME), std::move(sink));
    logger->set_level(spdlog::level::debug);
    // The log is low volume and nothing logs on the note path, so every line goes out at once;
    // a crash then never loses the lines that explain it.
    logger->flush_on(spdlog::level::debug);
    // A write error (disk full, folder removed) must not reach the caller; report the first one.
    auto reported = std::make_shared<std::atomic<bool>>(false);
    // The flag belongs to this logger, so each new set-up can report its own first error; every
    // later error is dropped without a word.
    logger->set_error_handler([reported](const std::string& what) {
        if (!reported->exchange(true)) console_write(stderr, "[Logger] Log file error: " + what);
    });
    return logger;
}

// Only the swap happens under state_mutex. The old logger is flushed after the lock is released,
// so a slow disk does not hold up threads reading the state.
void publish(std::shared_ptr<const LogState> state) {
    auto& g = globals();
    std::shared_ptr<const LogState> old;
    {
        std::lock_guard lock(g.state_mutex);
        old = std::exchange(g.state, std::move(state));
    }
    if (old && old->file) old->file->flush();
    // `old` is released outside the lock; a thread still writing through it keeps it alive.
}

// Caller holds setup_mutex.
bool setup_locked(const LogOptions& options) {
    auto state = std::make_shared<LogState>();
    state->debug = options.debug;
    try {
        // Any failure here, whether creating the folder or opening the first file, lands in the
        // catch and leaves a console-only state.
        const fs::path folder = options.folder.empty() ? default_log_dir() : options.folder;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            throw std::runtime_error("cannot create folder " + folder.string() + ": " +
                                     ec.message());
        state->file_path = folder / LOG_FILE_NAME;
        state->file = open_file_logger(state->file_path, options);
    } catch (const std::exception& e) {
        state->file.reset();
        state->file_path.clear();
        console_write(stderr, std::string("[Logger] Could not setup file logging: ") + e.what());
    }

    const bool has_file = static_cast<bool>(state->file);
    // Published, and configured set, even without a file, so a failed set-up is not retried on
    // every log call.
    publish(state);
    globals().configured.store(true, std::memory_order_release);

    if (has_file) {
        // These lines go straight to the file logger rather than through emit, so they skip
        // compose. Being info, they appear on the console only in debug mode.
        const std::string lines[] = {
            "=== " + std::string(APP_LOG_NAME) + " started ===",
            "Log file: " + state->file_path.string(),
            runtime_description(),
            "Platform: " + std::string(platform_name()),
        };
        for (const auto& line : lines) {
            state->file->log(spdlog::source_loc{}, spdlog::level::info,
                             spdlog::string_view_t(line));
            console_line(spdlog::level::info, *state, line);
        }
    }
    return has_file;
}

// Only exactly "1" turns debug on; "true" or "yes" leave it off.
LogOptions default_options() {
    LogOptions options;
    options.folder = default_log_dir();
    const char* debug = std::getenv("ORLUNE_DEBUG");
    options.debug = debug && std::string_view(debug) == "1";
    return options;
}

// Double-checked: the atomic load skips setup_mutex once a set-up has happened, and the second
// check under the lock stops two first callers from both running the default set-up. The returned
// shared_ptr copy keeps the snapshot alive for the caller's write even if publish replaces it
// meanwhile.
std::shared_ptr<const LogState> current_state() {
    auto& g = globals();
    if (!g.configured.load(std::memory_order_acquire)) {
        std::lock_guard setup_lock(g.setup_mutex);
        if (!g.configured.load(std::memory_order_acquire)) setup_locked(default_options());
    }
    std::lock_guard lock(g.state_mutex);
    return g.state;
}

// The catch also swallows bad_alloc and anything a sink throws.
void emit(spdlog::level::level_enum level, std::string_view component,
          std::string_view message) noexcept {
    try {
        const auto state = current_state();
        const std::string text = compose(component, message);
        if (state->file) state->file->log(spdlog::source_loc{}, level, spdlog::string_view_t(text));
        console_line(level, *state, text);
    } catch (...) {
        // Logging never fails its caller.
    }
}

} // namespace

// An exception from locking or from set-up reports false, the same result as console-only.
bool log_setup(const LogOptions& options) {
    try {
        std::lock_guard lock(globals().setup_mutex);
        return setup_locked(options);
    } catch (...) {
        return false;
    }
}

bool log_setup_default() {
    return log_setup(default_options());
}

// The debug flag is kept, so console echo goes on as before. Publishing flushes the old file,
// which closes when the last thread holding the old state lets go of it.
void log_shutdown() {
    try {
        auto& g = globals();
        std::lock_guard lock(g.setup_mutex);
        std::shared_ptr<const LogState> current;
        {
            std::lock_guard state_lock(g.state_mutex);
            current = g.state;
        }
        auto console_only = std::make_shared<LogState>();
        console_only->debug = current ? current->debug : false;
        publish(std::move(console_only));
        // A shut-down facility stays console-only; it does not quietly set itself up again.
        g.configured.store(true, std::memory_order_release);
    } catch (...) {
        // Shutting the log down never fails its caller, and has no log left to tell.
    }
}

// Empty when only the console is in use or reading the state fails. Calling this first runs the
// default set-up.
std::filesystem::path log_file_path() {
    try {
        return current_state()->file_path;
    } catch (...) {
        return {};
    }
}

// Like log_file_path, this runs the default set-up when none has happened.
bool log_debug_mode() {
    try {
        return current_state()->debug;
    } catch (...) {
        return false;
    }
}

// Example: what "Saving" and reason "disk full" give "Saving failed: disk full".
void log_failure(std::string_view component, std::string_view what,
                 std::string_view reason) noexcept {
    try {
        std::string text(what);
        text += " failed";
        if (!reason.empty()) {
            text += ": ";
            text += reason;
        }
        emit(spdlog::level::warn, component, text);
    } catch (...) {
        // Logging never fails its caller.
    }
}

// `throw;` rethrows the exception being handled. Outside a catch block there is none, and the
// language then calls std::terminate. The outer handler catches a failure while building the
// message, such as bad_alloc.
void log_caught(std::string_view component, std::string_view doing) noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            log_warning(component, std::string(doing) + ": " + e.what());
        } catch (...) {
            log_warning(component, doing);
        }
    } catch (...) {
        // No memory for the message: the context alone still goes out.
        log_warning(component, doing);
    }
}

// The cut comes before the replacement, so max_bytes counts input bytes and "..." comes on top.
// Bytes of 0x80 and above are kept, so UTF-8 passes through. Example: excerpt("ab\ncd", 3) gives
// "ab?...".
std::string excerpt(std::string_view text, std::size_t max_bytes) {
    const bool cut = text.size() > max_bytes;
    if (cut) text = text.substr(0, utf8_prefix_length(text, max_bytes));
    std::string out;
    out.reserve(text.size() + 4);
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Control characters would break the one-line form of the log.
        out += (u < 0x20 || u == 0x7F) ? '?' : c;
    }
    if (cut) out += "...";
    return out;
}

// Each of these wrappers passes its level to emit.
void log_debug(std::string_view component, std::string_view message) noexcept {
    emit(spdlog::level::debug, component, message);
}

void log_info(std::string_view component, std::string_view message) noexcept {
    emit(spdlog::level::info, component, message);
}

void log_warning(std::string_view component, std::string_view message) noexcept {
    emit(spdlog::level::warn, component, message);
}

void log_error(std::string_view component, std::string_view message) noexcept {
    emit(spdlog::level::err, component, message);
}

} // namespace orlune
