#include "core/json_file.hpp"

#include "core/data_file.hpp"
#include "core/log.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orlune {
namespace {

namespace fs = std::filesystem;

int process_id() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

// Unique within the process (counter) and across processes (pid and a random part), so two
// writers of the same file never share a temporary file.
fs::path temp_name_for(const fs::path& target) {
    // The atomic counter keeps names distinct across threads of one process; the thread-local
    // generator needs no lock.
    static std::atomic<unsigned long> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    fs::path name = target.parent_path();
    name /= "." + target.filename().string() + ".tmp-" + std::to_string(process_id()) + "-" +
            std::to_string(counter.fetch_add(1)) + "-" + std::to_string(rng() % 1000000u);
    return name;
}

// Every write failure names the target, not the temporary, in the exception text.
[[noreturn]] void fail(const fs::path& path, const std::string& why) {
    throw std::runtime_error("could not write " + path.string() + ": " + why);
}

#ifndef _WIN32

// Owns one exclusive temporary file beside the target. The destructor unlinks it unless
// rename_over has cleared path_, so an exception at any step leaves no temporary behind.
class TempFile {
public:
    explicit TempFile(const fs::path& target) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = temp_name_for(target);
            // O_EXCL makes creation fail rather than reuse a file that already exists. The mode
            // 0666 is reduced by the process umask.
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) return;
            // Only a name collision is retried, up to 100 names; any other error fails at once
            // with that errno.
            if (errno != EEXIST) break;
        }
        const int err = errno;
        path_.clear();
        fail(target, errno_text(err));
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write_all(const std::string& text, const fs::path& target) {
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            // A short write advances by what was written and loops over the rest.
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(target, errno_text(errno));
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        // The data must be on disk before the rename makes it the file; otherwise a power
        // loss could leave an empty file under the real name.
        if (::fsync(fd_) != 0) fail(target, errno_text(errno));
        // fd_ is cleared before close, so the destructor never closes the descriptor a second
        // time, even when close reports an error.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) fail(target, errno_text(errno));
    }

    void rename_over(const fs::path& target) {
        // On POSIX, rename replaces an existing target in one step, so readers see either the old
        // file or the new one.
        if (::rename(path_.c_str(), target.c_str()) != 0) fail(target, errno_text(errno));
        path_.clear();
        sync_folder(target.parent_path());
    }

private:
    // Makes the rename itself durable; a failure here does not undo the write.
    static void sync_folder(const fs::path& folder) {
        // A bare file name has an empty parent, which means the current folder.
        const fs::path dir = folder.empty() ? fs::path(".") : folder;
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        ::fsync(fd);
        ::close(fd);
    }

    fs::path path_;
    int fd_ = -1;
};

#else

// Uses the same naming and cleanup rules as the POSIX class, with streams instead of descriptors;
// there is no flush to disk beyond the stream's own flush.
class TempFile {
public:
    explicit TempFile(const fs::path& target) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = temp_name_for(target);
            std::error_code ec;
            // The existence check and the open are separate steps, and trunc opens an existing
            // file too; only names that already exist are skipped.
            if (fs::exists(path_, ec)) continue;
            out_.open(path_, std::ios::binary | std::ios::trunc);
            if (out_) return;
            break;
        }
        path_.clear();
        fail(target, "cannot create a temporary file");
    }
    ~TempFile() {
        if (out_.is_open()) out_.close();
        std::error_code ec;
        if (!path_.empty()) fs::remove(path_, ec);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write_all(const std::string& text, const fs::path& target) {
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        out_.flush();
        out_.close();
        if (!out_) fail(target, "write failed");
    }

    void rename_over(const fs::path& target) {
        std::error_code ec;
        // std::filesystem::rename replaces an existing regular file at the target.
        fs::rename(path_, target, ec);
        if (ec) fail(target, ec.message());
        path_.clear();
    }

private:
    fs::path path_;
    std::ofstream out_;
};

#endif

// Nesting deeper than the limit, counted on the text itself so that no parser or copy ever
// recurses over a hostile file.
bool nested_deeper_than(const std::string& text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so \" does not end the string and a bracket inside a
            // string never counts.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

template <class J>
BasicJsonReadResult<J> read_file_as(const fs::path& path, std::uintmax_t max_bytes) {
    BasicJsonReadResult<J> result;
    FileReadResult file = read_regular_file(path, max_bytes);
    switch (file.status) {
    case FileReadStatus::ok: break;
    case FileReadStatus::missing: result.status = JsonReadStatus::missing; return result;
    case FileReadStatus::unreadable:
        result.status = JsonReadStatus::unreadable;
        result.error = std::move(file.error);
        return result;
    // A wrong file type or an oversized file counts as invalid, the same as bad JSON, so callers
    // treat it as damaged rather than missing.
    case FileReadStatus::not_regular:
    case FileReadStatus::too_large:
        result.status = JsonReadStatus::invalid;
        result.error = std::move(file.error);
        return result;
    }
    if (nested_deeper_than(file.text, MAX_JSON_DEPTH)) {
        result.status = JsonReadStatus::invalid;
        result.error = "JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
        return result;
    }
    try {
        result.value = J::parse(file.text);
        result.status = JsonReadStatus::ok;
    } catch (const typename J::exception& e) {
        result.status = JsonReadStatus::invalid;
        // Resets the value to null so a failed parse never leaves part of the input behind.
        result.value = J();
        // The parser quotes the bad token whole, which may be the whole file.
        result.error = excerpt(e.what(), 160);
    }
    return result;
}

template <class J> std::string dump_as(const J& value) {
    // Two-space indent, non-ASCII left as UTF-8, and invalid UTF-8 in strings replaced instead of
    // throwing.
    return value.dump(2, ' ', false, J::error_handler_t::replace);
}

template <class J> void write_atomic_as(const fs::path& path, const J& value) {
    std::string text;
    try {
        text = dump_as(value);
    } catch (const std::exception& e) {
        // Serialisation runs before before_replacing, so a value that cannot be dumped neither
        // moves a marked file nor creates a temporary.
        fail(path, e.what());
    }
    // Files end with a newline, as text files on every platform should.
    text += '\n';

    // A file that failed to load is moved aside first, never replaced.
    before_replacing(path);
    // The order is the point: a marked file is kept first, then the temporary is written in full
    // and flushed, and only then does it take the target's name.
    TempFile temp(path);
    temp.write_all(text, path);
    temp.rename_over(path);
}

} // namespace

JsonReadResult read_json_file(const fs::path& path, std::uintmax_t max_bytes) {
    return read_file_as<Json>(path, max_bytes);
}

OrderedJsonReadResult read_ordered_json_file(const fs::path& path, std::uintmax_t max_bytes) {
    return read_file_as<OrderedJson>(path, max_bytes);
}

std::string dump_json(const Json& value) {
    return dump_as(value);
}

std::string dump_ordered_json(const OrderedJson& value) {
    return dump_as(value);
}

void write_json_file_atomic(const fs::path& path, const Json& value) {
    write_atomic_as(path, value);
}

void write_ordered_json_file_atomic(const fs::path& path, const OrderedJson& value) {
    write_atomic_as(path, value);
}

// The text is written exactly as given; unlike the JSON writers, no final newline is added.
void write_text_file_atomic(const fs::path& path, const std::string& text) {
    before_replacing(path);
    TempFile temp(path);
    temp.write_all(text, path);
    temp.rename_over(path);
}

} // namespace orlune
