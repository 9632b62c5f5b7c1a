// One Orlune per data folder: the lock is held until its holder lets go or dies, names its
// holder, and never writes through anything that is not its own regular file.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/instance_lock.hpp"
#include "support/test_support.hpp"

namespace orlune::test {
namespace {

namespace fs = std::filesystem;
using State = InstanceLock::State;

TEST(InstanceLock, OneHolderPerFolderUntilItLetsGo) {
    TempDir dir;
    const fs::path data = dir.path() / "not" / "there" / "yet";
    {
        const InstanceLock first = InstanceLock::acquire(data);
        ASSERT_EQ(first.state(), State::held) << first.error();
        EXPECT_EQ(read_text_file(data / INSTANCE_LOCK_FILE), std::to_string(::getpid()) + "\n");

        const InstanceLock second = InstanceLock::acquire(data);
        EXPECT_EQ(second.state(), State::taken);
        EXPECT_EQ(second.holder_pid(), static_cast<long>(::getpid()));

        // Another folder is another instance's.
        const InstanceLock other = InstanceLock::acquire(dir.path() / "other");
        EXPECT_EQ(other.state(), State::held) << other.error();
    }
    // Let go: the next start holds it, and the file left behind between runs names nobody.
    EXPECT_EQ(read_text_file(data / INSTANCE_LOCK_FILE), "");
    const InstanceLock again = InstanceLock::acquire(data);
    EXPECT_EQ(again.state(), State::held) << again.error();
}

// A holder killed with SIGKILL (or crashing) never unlocks by itself; the kernel does it.
TEST(InstanceLock, AKilledHolderBlocksNoLaterStart) {
    TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const InstanceLock lock = InstanceLock::acquire(dir.path());
        const char c = lock.state() == State::held ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1) ::_exit(2);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(c, 'y');

    const InstanceLock while_alive = InstanceLock::acquire(dir.path());
    EXPECT_EQ(while_alive.state(), State::taken);
    EXPECT_EQ(while_alive.holder_pid(), static_cast<long>(child));

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const InstanceLock after = InstanceLock::acquire(dir.path());
    EXPECT_EQ(after.state(), State::held) << after.error();
}

// What stands where the lock file belongs, or instead of the folder, is not the lock's: no lock
// is made (the start goes on without one, and says so), and nothing is written through it.
TEST(InstanceLock, WhatCannotBeALockFileIsLeftAlone) {
    struct Case {
        const char* what;
        void (*make)(const fs::path& data, const fs::path& victim);
        bool data_is_file;
    };
    const Case cases[] = {
        {"a link to another file",
         [](const fs::path& data, const fs::path& victim) {
             fs::create_directories(data);
             fs::create_symlink(victim, data / INSTANCE_LOCK_FILE);
         },
         false},
        {"a folder",
         [](const fs::path& data, const fs::path&) {
             fs::create_directories(data / INSTANCE_LOCK_FILE);
         },
         false},
        {"a FIFO",
         [](const fs::path& data, const fs::path&) {
             fs::create_directories(data);
             ASSERT_EQ(::mkfifo((data / INSTANCE_LOCK_FILE).c_str(), 0644), 0);
         },
         false},
        {"a file instead of the data folder",
         [](const fs::path& data, const fs::path&) { write_text_file(data, "not a folder"); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path data = dir.path() / "data";
        const fs::path victim = dir.path() / "last_tuning.json";
        write_text_file(victim, "{\"mode\": \"Meantone\"}");
        c.make(data, victim);

        const InstanceLock lock = InstanceLock::acquire(data);
        EXPECT_EQ(lock.state(), State::unavailable);
        EXPECT_FALSE(lock.error().empty());
        EXPECT_EQ(read_text_file(victim), "{\"mode\": \"Meantone\"}");
        if (c.data_is_file) {
            EXPECT_EQ(read_text_file(data), "not a folder");
        }
    }
}

} // namespace
} // namespace orlune::test
