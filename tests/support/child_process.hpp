// Starts a program as a child process with extra environment variables, its standard output
// and error in a file, and stops it by signal. For tests that run the real orlune binary.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orlune::test {

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, std::filesystem::path output);
    ~ChildProcess(); // kills the child if it still runs

    bool running();
    void signal(int sig);
    // The exit code, or none when it did not end in time (or ended by a signal).
    std::optional<int> wait(std::chrono::milliseconds timeout);
    std::string output() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::filesystem::path output_;
};

// The orlune binary under test (ORLUNE_BINARY, set by the build).
std::string orlune_binary();

} // namespace orlune::test
