// What the fuzz targets share: a private folder per process (in memory on /dev/shm where it
// exists) that holds the files a loader reads, the log and the user folders, so a run never
// touches the real ones; and the way a target reports a broken promise.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <unistd.h>

#include "core/log.hpp"

namespace orlune::fuzz {

class FuzzFolder {
public:
    // Creates the folder, points HOME and ORLUNE_HOME into it and the log at a small rotating
    // file inside it. Call once, from LLVMFuzzerInitialize or the first input.
    FuzzFolder() {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path base =
            fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        remove_abandoned(base);
        root_ = base / (PREFIX + std::to_string(::getpid()) + "-" +
                        std::to_string(std::random_device{}() % 1000000u));
        files_ = root_ / "files";
        fs::create_directories(files_);
        fs::create_directories(root_ / "home");
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("ORLUNE_HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "home").c_str(), 1);
        LogOptions log;
        log.folder = root_ / "log";
        log.max_file_bytes = 256 * 1024;
        log.rotated_files = 1;
        log_setup(log);
    }
    ~FuzzFolder() {
        log_shutdown();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    FuzzFolder(const FuzzFolder&) = delete;
    FuzzFolder& operator=(const FuzzFolder&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The folder the loaders read from; emptied by clear().
    const std::filesystem::path& files() const { return files_; }

    // Writes the bytes as files()/name, replacing what was there.
    std::filesystem::path write(const std::string& name, const std::uint8_t* data,
                                std::size_t size) const {
        const auto path = files_ / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return path;
    }

    // Removes whatever the last input and its loader left (a renamed damaged file, a saved
    // copy, temporaries), so every input starts from the same folder.
    void clear() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(files_, ec))
            std::filesystem::remove_all(entry.path(), ec);
    }

private:
    static constexpr const char* PREFIX = "orlune-fuzz-";

    // A run that crashed (the normal end of a run that found something) never removes its
    // folder: the folders of processes that are gone are removed here.
    static void remove_abandoned(const std::filesystem::path& base) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(PREFIX)) continue;
            const long pid = std::strtol(name.c_str() + std::strlen(PREFIX), nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                std::filesystem::remove_all(entry.path(), ec);
        }
    }

    std::filesystem::path root_;
    std::filesystem::path files_;
};

// The folder of this process, made on first use.
inline FuzzFolder& fuzz_folder() {
    static FuzzFolder folder;
    return folder;
}

// Fails the run with a message: libFuzzer treats the abort as a crash and saves the input. The
// message goes where the sanitizers report, which stays open when the run closes stderr.
[[noreturn]] inline void fail(const char* what) {
    __sanitizer_report_error_summary((std::string("fuzz check failed: ") + what).c_str());
    std::abort();
}

} // namespace orlune::fuzz
