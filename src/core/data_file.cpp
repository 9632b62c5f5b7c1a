/*
 * Reads outside files under strict checks and makes sure a file that fails to load is kept rather
 * than overwritten. read_regular_file checks the file's type and size on the open descriptor
 * itself, then reads with a size cap. A failed load either renames the file aside with a
 * timestamped name or records its normalised path in a process-wide registry. before_replacing,
 * which the atomic writer calls first, consults that registry. The registry also queues up to 16
 * notices until set_damaged_file_listener installs a listener, so notices from early start-up
 * still reach the status line.
 */
#include "core/data_file.hpp"

#include "core/i18n.hpp"
#include "core/log.hpp"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orlune {

// Uses the portable generic category, so the text is the same message strerror would give, without
// strerror's shared buffer.
std::string errno_text(int err) {
    return std::generic_category().message(err);
}

namespace {

namespace fs = std::filesystem;

constexpr std::string_view FILES_COMPONENT = "Orlune";

// Builds a failed result; text stays empty and only status and the log message are set.
FileReadResult failed(FileReadStatus status, std::string error) {
    FileReadResult r;
    r.status = status;
    r.error = std::move(error);
    return r;
}

std::string too_large_text(std::uintmax_t max_bytes) {
    return "larger than " + std::to_string(max_bytes) + " bytes";
}

// Shared by every function below and guarded by its one mutex. marked holds keys from key_of, so
// spellings of one path that differ only lexically match the same mark.
struct Registry {
    std::mutex mutex;
    std::set<fs::path> marked;
    std::vector<std::string> pending; // notices given before a listener was set
    std::function<void(const std::string&)> listener;
};

// A function-local static is initialised once even under concurrent first calls, and exists before
// any caller at start-up uses it.
Registry& registry() {
    static Registry r;
    return r;
}

// Absolute and lexically normalised, so "a/./b" and "a/x/../b" give one key. Links are not
// resolved. If absolute fails, the path as given is normalised instead.
fs::path key_of(const fs::path& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    return (ec ? path : abs).lexically_normal();
}

// Copies the listener under the lock and calls it outside it. A listener that itself calls
// set_damaged_file_listener or marks a file therefore cannot deadlock on the non-recursive mutex.
void notify(const std::string& text) {
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard lock(registry().mutex);
        if (!registry().listener) {
            // Headless has no listener; the log already holds every notice.
            if (registry().pending.size() < 16) registry().pending.push_back(text);
            return;
        }
        listener = registry().listener;
    }
    run_logged(FILES_COMPONENT, "Showing a damaged-file notice", [&] { listener(text); });
}

// Local time as eight date digits, a hyphen and six time digits (15 characters), which fits the
// 32-byte buffer.
std::string local_stamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Moves a file aside; the notice says why it is being kept. The notice names the files only
// (the status line is narrow); the log line has the full paths.
std::optional<fs::path> move_aside(const fs::path& path, std::string_view reason,
                                   std::string_view notice_key) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link still counts as present and is
    // what gets renamed.
    if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
    const fs::path kept = damaged_name_for(path);
    // The error code form never throws. A failure (permissions, a read-only folder) takes the
    // branch below instead of the rename.
    fs::rename(path, kept, ec);
    const std::string file = path.filename().string();
    if (ec) {
        {
            std::lock_guard lock(registry().mutex);
            // The mark makes before_replacing refuse every later write to this path until a move
            // succeeds.
            registry().marked.insert(key_of(path));
        }
        log_warning(FILES_COMPONENT, path.string() + " could not be loaded (" +
                                         excerpt(reason, 200) + ") nor moved aside (" +
                                         ec.message() + "); it will not be overwritten");
        notify(fill_placeholders(_("damaged_file_not_moved"), {{"filename", file}}));
        return std::nullopt;
    }
    {
        std::lock_guard lock(registry().mutex);
        // The damaged file now lives under its new name, so the original path is free to be
        // written and its mark is dropped.
        registry().marked.erase(key_of(path));
    }
    log_warning(FILES_COMPONENT, path.string() + " could not be loaded (" + excerpt(reason, 200) +
                                     "); kept as " + kept.string());
    notify(fill_placeholders(_(std::string(notice_key)),
                             {{"filename", file}, {"kept", kept.filename().string()}}));
    return kept;
}

#ifndef _WIN32
// Signal 0 only checks for existence. EPERM means the process exists under another user and so
// counts as alive. A pid of 0 or below is never gone, because kill would address process groups.
bool process_gone(long pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}
#endif

} // namespace

FileReadResult read_regular_file(const fs::path& path, std::uintmax_t max_bytes) {
#ifndef _WIN32
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // Only ENOENT counts as missing; any other open error, such as EACCES or ELOOP, is
        // reported as unreadable.
        if (err == ENOENT) return failed(FileReadStatus::missing, errno_text(err));
        return failed(FileReadStatus::unreadable, errno_text(err));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The descriptor's own type: checking the name first would leave a gap for a swap.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(FileReadStatus::unreadable, errno_text(errno));
    if (!S_ISREG(st.st_mode)) {
        const char* what = S_ISDIR(st.st_mode)                          ? "a folder"
                           : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                        : "not a regular file";
        return failed(FileReadStatus::not_regular, std::string("is ") + what);
    }
    // This first limit uses the size as stat reports it; the read loop enforces the limit again on
    // the bytes actually read.
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
        return failed(FileReadStatus::too_large, too_large_text(max_bytes));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    FileReadResult r;
    // One byte more than allowed tells a file that grew after the check.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (text.size() > max_bytes)
                return failed(FileReadStatus::too_large, too_large_text(max_bytes));
            // Growth for a file that is larger than stat said. With st_size 100 and a 1 MiB limit,
            // a full 101-byte buffer becomes min(1048577, 4298). A buffer already past max_bytes
            // and full returns too_large at the check above.
            text.resize(std::min<std::uintmax_t>(max_bytes + 1, text.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            // A read interrupted by a signal is retried without advancing.
            if (errno == EINTR) continue;
            return failed(FileReadStatus::unreadable, errno_text(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Reached when the file filled more bytes than stat promised and then ended within the grown
    // buffer, still past the limit.
    if (got > max_bytes) return failed(FileReadStatus::too_large, too_large_text(max_bytes));
    text.resize(got);
    r.status = FileReadStatus::ok;
    r.text = std::move(text);
    return r;
#else
    // Here links are followed by fs::status, and the size is checked by name before the file is
    // opened.
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (!fs::exists(st)) return failed(FileReadStatus::missing, "no such file");
    if (!fs::is_regular_file(st))
        return failed(FileReadStatus::not_regular, "is not a regular file");
    const auto size = fs::file_size(path, ec);
    if (ec) return failed(FileReadStatus::unreadable, ec.message());
    if (size > max_bytes) return failed(FileReadStatus::too_large, too_large_text(max_bytes));
    std::ifstream in(path, std::ios::binary);
    if (!in) return failed(FileReadStatus::unreadable, "cannot open the file");
    FileReadResult r;
    // Reads at most max_bytes + 1 bytes; gcount then tells whether the file went past the limit,
    // even if it grew since file_size.
    r.text.resize(static_cast<std::size_t>(max_bytes) + 1);
    in.read(r.text.data(), static_cast<std::streamsize>(r.text.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return failed(FileReadStatus::unreadable, "read error");
    if (got > max_bytes) return failed(FileReadStatus::too_large, too_large_text(max_bytes));
    r.text.resize(got);
    r.status = FileReadStatus::ok;
    return r;
#endif
}

// Example: for "prefs.json" the first candidate is "prefs.json.damaged-" plus the stamp. If that
// name exists, "-2", "-3" and so on are appended to the same base.
fs::path damaged_name_for(const fs::path& path) {
    const std::string base = path.filename().string() + ".damaged-" + local_stamp();
    fs::path candidate = path.parent_path() / base;
    std::error_code ec;
    // Existence is judged by symlink_status, so even a dangling link at a candidate name makes the
    // loop try the next suffix.
    for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)) && n < 1000; ++n)
        candidate = path.parent_path() / (base + "-" + std::to_string(n));
    return candidate;
}

std::optional<fs::path> keep_damaged_file(const fs::path& path, std::string_view reason) {
    return move_aside(path, reason, "damaged_file_kept");
}

void mark_damaged(const fs::path& path) {
    std::lock_guard lock(registry().mutex);
    registry().marked.insert(key_of(path));
}

// Cheap when unmarked: one set lookup under the lock, and the file system is not touched.
void before_replacing(const fs::path& path) {
    {
        std::lock_guard lock(registry().mutex);
        if (registry().marked.count(key_of(path)) == 0) return;
    }
    std::error_code ec;
    // A marked file that has since vanished needs no keeping, so its mark is simply dropped and
    // the write may proceed.
    if (!fs::exists(fs::symlink_status(path, ec))) {
        std::lock_guard lock(registry().mutex);
        registry().marked.erase(key_of(path));
        return;
    }
    // On failure move_aside has already re-marked the path and logged it; the throw stops the
    // atomic writer before it creates its temporary file.
    if (!move_aside(path, "it failed to load earlier", "damaged_file_kept_before_save"))
        throw std::runtime_error(path.string() +
                                 " could not be loaded and could not be moved aside; not "
                                 "overwriting it");
}

void set_damaged_file_listener(std::function<void(const std::string&)> listener) {
    std::vector<std::string> pending;
    {
        std::lock_guard lock(registry().mutex);
        registry().listener = listener;
        // Queued notices are taken only by a non-empty listener. Clearing the listener leaves them
        // queued for the next one.
        if (listener) pending.swap(registry().pending);
    }
    // Replayed in the order they were given, outside the lock, through the local copy of the
    // listener.
    for (const auto& text : pending)
        run_logged(FILES_COMPONENT, "Showing a damaged-file notice", [&] { listener(text); });
}

int remove_stale_temporaries(const fs::path& folder) {
    int removed = 0;
    std::error_code ec;
    // If the folder cannot be opened, ec is set and the loop body never runs, so the result is 0.
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // ".<file>.tmp-<pid>-<counter>-<random>", as the atomic writer names them.
        const auto tag = name.rfind(".tmp-");
        // Example: ".prefs.json.tmp-4242-0-17" gives tag 11, and the pid digits start at 16. tag
        // == 0 skips a name that has nothing before ".tmp-". rfind uses the last ".tmp-", so a
        // file name that itself contains ".tmp-" still parses.
        if (name.size() < 2 || name[0] != '.' || tag == std::string::npos || tag == 0) continue;
        std::error_code ec2;
        if (!it->is_regular_file(ec2)) continue;
        bool stale = false;
#ifndef _WIN32
        char* end_ptr = nullptr;
        const long pid = std::strtol(name.c_str() + tag + 5, &end_ptr, 10);
        // The digits must be followed by '-', as the writer's names are. Otherwise the name falls
        // through to the age test.
        stale = end_ptr && *end_ptr == '-' && process_gone(pid);
#endif
        if (!stale) {
            // The age test also runs when the writer's process still exists, so a temporary older
            // than an hour is removed either way.
            const auto age = fs::file_time_type::clock::now() - it->last_write_time(ec2);
            stale = !ec2 && age > std::chrono::hours(1);
        }
        if (stale && fs::remove(it->path(), ec2)) ++removed;
    }
    if (removed > 0)
        log_info(FILES_COMPONENT, "Removed " + std::to_string(removed) +
                                      " temporary file(s) of interrupted saves in " +
                                      folder.string());
    return removed;
}

// Leaves the listener in place; only marks and queued notices are cleared.
void reset_damaged_files_for_tests() {
    std::lock_guard lock(registry().mutex);
    registry().marked.clear();
    registry().pending.clear();
}

} // namespace orlune
