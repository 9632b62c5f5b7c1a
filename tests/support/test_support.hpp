// Shared helpers for the tests: a temporary folder, environment overrides that undo
// themselves, and waiting for a condition with a deadline.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orlune::test {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Polls the condition until it holds or the time-out passes; returns its last value.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

std::string read_text_file(const std::filesystem::path& path);

// The message of the exception the call throws, or "(no failure)".
std::string failure_message(const std::function<void()>& call);
void write_text_file(const std::filesystem::path& path, const std::string& text);

// The copies a failed load kept of `file` beside it ("<name>.damaged-..."), sorted.
std::vector<std::filesystem::path> kept_damaged_copies(const std::filesystem::path& file);

} // namespace orlune::test
