#include "core/instance_lock.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/paths.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orlune {

#ifndef _WIN32
namespace {

std::string system_error_text(int err) {
    return std::strerror(err);
}

// The process id the holder wrote, if it has written one yet.
std::optional<long> read_pid(int fd) {
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(buf, &end, 10);
    if (errno != 0 || end == buf || pid <= 0 || (*end != '\n' && *end != '\0')) return std::nullopt;
    return pid;
}

} // namespace
#endif

InstanceLock InstanceLock::acquire(const std::filesystem::path& data_dir) {
    InstanceLock lock;
    lock.path_ = data_dir / INSTANCE_LOCK_FILE;
#ifdef _WIN32
    lock.error_ = "no single-instance lock on this system";
    return lock;
#else
    if (!ensure_dir(data_dir)) {
        lock.error_ = "cannot create the folder " + data_dir.string();
        return lock;
    }
    // Never through a link, and never anything but a regular file: the holder truncates the file
    // to write its id, which must not reach a file a link points to. Non-blocking, so a FIFO put
    // in its place cannot stall the start.
    const int fd =
        ::open(lock.path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        lock.error_ = lock.path_.string() + ": " + system_error_text(errno);
        return lock;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        lock.error_ = lock.path_.string() + ": not a regular file";
        return lock;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            lock.state_ = State::taken;
            // The holder writes its id right after it locked; give a start that is just under
            // way a moment to do so.
            for (int attempt = 0; attempt < 20 && !lock.holder_pid_; ++attempt) {
                lock.holder_pid_ = read_pid(fd);
                if (!lock.holder_pid_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } else {
            lock.error_ = lock.path_.string() + ": " + system_error_text(err);
        }
        ::close(fd);
        return lock;
    }
    lock.fd_ = fd;
    lock.state_ = State::held;
    const std::string text = std::to_string(static_cast<long>(::getpid())) + "\n";
    // A failed write only loses the id in the next start's message; the lock holds regardless.
    if (::ftruncate(fd, 0) == 0) {
        const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
        (void)written;
    }
    return lock;
#endif
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : state_(other.state_), fd_(other.fd_), holder_pid_(other.holder_pid_),
      error_(std::move(other.error_)), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.state_ = State::unavailable;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        state_ = other.state_;
        fd_ = other.fd_;
        holder_pid_ = other.holder_pid_;
        error_ = std::move(other.error_);
        path_ = std::move(other.path_);
        other.fd_ = -1;
        other.state_ = State::unavailable;
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    release();
}

void InstanceLock::release() noexcept {
#ifndef _WIN32
    if (fd_ >= 0) {
        // The id goes with the lock, so a file left behind names no process.
        const int truncated = ::ftruncate(fd_, 0);
        (void)truncated;
        ::close(fd_); // closing the only descriptor releases the lock
    }
#endif
    fd_ = -1;
}

} // namespace orlune
