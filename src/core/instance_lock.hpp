// One running Orlune per data folder. Two engines on one folder would both open the saved ports,
// so every note reached the synthesiser twice, and both would rewrite the same files. The lock is
// an advisory lock on a file in the folder, held for as long as the process runs: the kernel
// drops it when the process ends in any way (a crash or SIGKILL included), so a stale lock never
// blocks the next start. The file holds the holder's process id for the message of the next
// start; it is never deleted (deleting would let a third start lock a new file while the second
// still holds the old one).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orlune {

// The lock file's name inside the data folder.
inline constexpr const char* INSTANCE_LOCK_FILE = "orlune.lock";

class InstanceLock {
public:
    enum class State {
        held,       // this process holds the folder
        taken,      // another process holds it (`holder_pid` when it could be read)
        unavailable // no lock could be made (the folder cannot be created, a read-only disk...)
    };

    // Tries once, without waiting. Creates the folder when it is missing.
    static InstanceLock acquire(const std::filesystem::path& data_dir);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock(); // releases a held lock

    State state() const { return state_; }
    std::optional<long> holder_pid() const { return holder_pid_; }
    // Why the lock is unavailable (the system's words); empty otherwise.
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }

private:
    InstanceLock() = default;
    void release() noexcept;

    State state_ = State::unavailable;
    int fd_ = -1;
    std::optional<long> holder_pid_;
    std::string error_;
    std::filesystem::path path_;
};

} // namespace orlune
