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
    // Standard input: the test's own, or a pipe the test holds open until close_stdin() (a
    // program that reads commands from it, as FluidSynth's shell does, runs until then).
    enum class Stdin { inherit, pipe };

    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, std::filesystem::path output,
                 Stdin input = Stdin::inherit);
    ~ChildProcess(); // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Ends the child's standard input (Stdin::pipe); nothing otherwise.
    void close_stdin();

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
    int stdin_fd_ = -1; // the pipe's end the test writes to
    std::filesystem::path output_;
};

// The orlune binary under test (ORLUNE_BINARY, set by the build).
std::string orlune_binary();

} // namespace orlune::test
