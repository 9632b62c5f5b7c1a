// Outside input read safely, and the user's files never lost to a failed load.
//
// Every file the program reads from the data folder or a dialog is opened through
// read_regular_file: only a regular file (a FIFO would block start-up, /dev/zero would never
// end), size checked before reading and again while reading.
//
// A file that fails to load is kept: the program's own state files are renamed at once to
// "<name>.damaged-<date-time>" beside them (keep_damaged_file); a file the user opened by hand
// stays where it is but is marked (mark_damaged), and the atomic writer moves a marked file
// aside in the same way before anything is written in its place. If the move fails, the
// writer refuses to write that path: defaults never replace a file that could not be kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orlune {

// Preference, binding and language files are a few kilobytes.
inline constexpr std::uintmax_t MAX_DATA_FILE_BYTES = 1024 * 1024;

enum class FileReadStatus { ok, missing, unreadable, not_regular, too_large };

struct FileReadResult {
    FileReadStatus status = FileReadStatus::missing;
    std::string text;  // set when status is ok
    std::string error; // why reading failed, in English, for the log
};

// Opens the path (links followed as the system follows them), refuses anything but a regular
// file without blocking on it, refuses a file over `max_bytes` before reading it, and reads it.
FileReadResult read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// "<name>.damaged-<YYYYMMDD-HHMMSS>" beside the file (with "-2", "-3", ... if taken).
std::filesystem::path damaged_name_for(const std::filesystem::path& path);

// Moves a file that failed to load aside and says so (log and the notice listener), naming both
// files. Returns the new name; nullopt when the file could not be moved, which marks it so that
// no write replaces it. A missing file needs nothing and gives nullopt.
std::optional<std::filesystem::path> keep_damaged_file(const std::filesystem::path& path,
                                                       std::string_view reason);

// Marks a file that failed to load but stays in place (one the user chose); the next write to
// its path first moves it aside.
void mark_damaged(const std::filesystem::path& path);

// The system's text for an errno value.
std::string errno_text(int err);

// Called by the atomic writer before replacing `path`: moves a marked file aside. Throws
// std::runtime_error when a marked file is still there and could not be moved.
void before_replacing(const std::filesystem::path& path);

// Receives every notice about a kept file, in the interface language, for the window's status
// line. Notices given before a listener is set are handed to it when it is set. An empty
// function removes the listener. Any thread; the listener must not block.
void set_damaged_file_listener(std::function<void(const std::string&)> listener);

// Removes the atomic writer's temporaries (".<name>.tmp-<pid>-...") that a killed writer left in
// `folder`: those whose process is gone, or older than an hour where that cannot be told.
// Returns how many were removed.
int remove_stale_temporaries(const std::filesystem::path& folder);

// For tests: forgets the marks and the pending notices.
void reset_damaged_files_for_tests();

} // namespace orlune
