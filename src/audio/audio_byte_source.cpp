/*
 * Implements the two byte sources the audio decoder reads from: a local file that is opened only
 * once it is known to be a regular file, and a span of memory that the caller owns. Each read_at
 * returns a byte count, 0 at or past the end, or a negative errno, measured against the size fixed
 * when the source was made. The Windows and POSIX file sources differ only in how they seek and
 * read. Every refusal leaves through refuse as an AudioSourceError carrying the reason alone.
 */
#include "audio/audio_byte_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orlune {

namespace {

// The decoder catches this error and puts "Cannot decode audio file 'name': " before the reason.
[[noreturn]] void refuse(const std::string& why) {
    throw AudioSourceError(why);
}

#ifdef _WIN32

class FileSource final : public AudioByteSource {
public:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { _close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Seeks and then reads, so the descriptor's shared position moves with each call.
    std::int64_t read_at(std::uint64_t offset, void* out, std::size_t count) override {
        if (offset >= size_) return 0;
        if (_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) return -errno;
        // _read takes an unsigned count, so a request is capped at 1 GiB (1073741824 bytes); a
        // larger request comes back as a short read.
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30));
        const int got = _read(fd_, out, chunk);
        return got < 0 ? -errno : got;
    }
    std::uint64_t size() const override { return size_; }

private:
    int fd_;
    std::uint64_t size_;
};

std::unique_ptr<AudioByteSource> open_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) refuse("no such file");
    if (std::filesystem::is_directory(status)) refuse("it is a folder");
    if (!std::filesystem::is_regular_file(status))
        refuse("not a readable audio file (not a regular file)");
    const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) refuse(std::strerror(errno));
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        _close(fd);
        refuse("not a readable audio file (not a regular file)");
    }
    return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size));
}

#else

class FileSource final : public AudioByteSource {
public:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // pread keeps no file position between calls, and it is retried when a signal interrupts it. A
    // short read is returned as it is, and the caller asks again from the new offset.
    std::int64_t read_at(std::uint64_t offset, void* out, std::size_t count) override {
        if (offset >= size_) return 0;
        for (;;) {
            const ssize_t got = ::pread(fd_, out, count, static_cast<off_t>(offset));
            if (got >= 0) return got;
            if (errno != EINTR) return -errno;
        }
    }
    std::uint64_t size() const override { return size_; }

private:
    int fd_;
    std::uint64_t size_;
};

// One message per file type, shared by the stat check on the path and the fstat check on the
// descriptor.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "not a readable audio file (a named pipe, not a regular file)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "not a readable audio file (a device, not a regular file)";
    if (S_ISSOCK(mode)) return "not a readable audio file (a socket, not a regular file)";
    return "not a readable audio file (not a regular file)";
}

std::unique_ptr<AudioByteSource> open_file(const std::filesystem::path& path) {
    // Looked at before opening, since opening a device may already do something (rewind a
    // tape, claim a terminal).
    struct stat before {};
    // ENOTDIR counts as missing too, for example "a/b" where "a" is a file.
    if (::stat(path.c_str(), &before) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) refuse("no such file");
        refuse(std::strerror(errno));
    }
    if (!S_ISREG(before.st_mode)) refuse(kind_of(before.st_mode));
    // Non-blocking, so that a named pipe put in its place meanwhile cannot hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) refuse("no such file");
        refuse(std::strerror(errno));
    }
    struct stat st {};
    // errno is saved first, because close may overwrite it.
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        refuse(std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        refuse(kind_of(st.st_mode));
    }
    // Once the descriptor is known to be a regular file, O_NONBLOCK is cleared. If F_GETFL fails,
    // the flag simply stays set.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size));
}

#endif

// Holds a view of the caller's bytes, not a copy, so the buffer must outlive the source.
class MemorySource final : public AudioByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::int64_t read_at(std::uint64_t offset, void* out, std::size_t count) override {
        if (offset >= bytes_.size()) return 0;
        // For example, with 100 bytes, offset 90 and count 64, only 10 bytes are copied and 10 is
        // returned.
        const std::size_t n = std::min<std::size_t>(count, bytes_.size() - offset);
        std::memcpy(out, bytes_.data() + offset, n);
        return static_cast<std::int64_t>(n);
    }
    std::uint64_t size() const override { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
};

} // namespace

std::unique_ptr<AudioByteSource> open_audio_file_source(const std::filesystem::path& path) {
    return open_file(path);
}

std::unique_ptr<AudioByteSource> make_audio_memory_source(std::span<const std::uint8_t> bytes) {
    return std::make_unique<MemorySource>(bytes);
}

} // namespace orlune
