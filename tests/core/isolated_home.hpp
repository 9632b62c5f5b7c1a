// Every core test program runs with HOME and ORLUNE_HOME inside one temporary folder, so nothing
// a test does (or logs, since logging sets itself up lazily under HOME) can reach the real home.
#pragma once

#include "core/log.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace orlune::test {

class IsolatedHome final : public ::testing::Environment {
public:
    void SetUp() override {
        root_ = std::make_unique<TempDir>();
        std::filesystem::create_directories(home());
        env_.push_back(std::make_unique<ScopedEnv>("HOME", home().string()));
        env_.push_back(std::make_unique<ScopedEnv>("ORLUNE_HOME", (root() / "data").string()));
        env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", std::nullopt));
        env_.push_back(std::make_unique<ScopedEnv>("APPDATA", std::nullopt));
        env_.push_back(std::make_unique<ScopedEnv>("ORLUNE_DEBUG", std::nullopt));
    }

    void TearDown() override {
        log_shutdown();
        while (!env_.empty())
            env_.pop_back(); // restore in reverse order
        root_.reset();
    }

    const std::filesystem::path& root() const { return root_->path(); }
    std::filesystem::path home() const { return root() / "home"; }
    // A sane place for the log once a test is done with its own set-up.
    std::filesystem::path log_folder() const { return root() / "logs"; }

private:
    std::unique_ptr<TempDir> root_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

inline IsolatedHome* const isolated_home =
    static_cast<IsolatedHome*>(::testing::AddGlobalTestEnvironment(new IsolatedHome));

// Points the log back at the shared temporary folder after a test changed it.
inline void restore_test_log() {
    LogOptions options;
    options.folder = isolated_home->log_folder();
    log_setup(options);
}

} // namespace orlune::test
