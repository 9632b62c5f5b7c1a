// A temporary folder for a benchmark's user data, removed at the end.
#pragma once

#include <filesystem>
#include <string>

#include <unistd.h>

namespace orlune::bench {

struct TempFolder {
    std::filesystem::path path;
    explicit TempFolder(const std::string& name) {
        path = std::filesystem::temp_directory_path() /
               ("orlune-" + name + "-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

} // namespace orlune::bench
