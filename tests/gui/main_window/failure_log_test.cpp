// The window's failure reports: what failed with the exception's message (or alone when the
// exception has none), and a repeating step that logs its first failure only until it works.
#include "gui/main_window/failure_log.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/log.hpp"
#include "support/test_support.hpp"

namespace orlune::test {
namespace {

class FailureLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogOptions options;
        options.folder = logs.path();
        ASSERT_TRUE(log_setup(options));
    }
    void TearDown() override { log_shutdown(); }

    std::string take_log() {
        const auto path = log_file_path();
        log_shutdown();
        return read_text_file(path);
    }

    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    TempDir logs;
};

TEST_F(FailureLogTest, NamesWhatFailedWithTheMessageWhenThereIsOne) {
    try {
        throw std::runtime_error("disk full");
    } catch (...) {
        log_caught("GUI", "Could not save the preset");
    }
    try {
        throw 7;
    } catch (...) {
        log_caught("GUI", "Could not read the tonic");
    }
    const std::string log = take_log();
    EXPECT_EQ(count(log, "[GUI] Could not save the preset: disk full\n"), 1) << log;
    EXPECT_EQ(count(log, "[GUI] Could not read the tonic\n"), 1) << log;
}

TEST_F(FailureLogTest, ARepeatingStepLogsOnceUntilItHasSucceededAgain) {
    RepeatedFailureLog poll;
    auto run = [&](bool fails) {
        try {
            if (fails) throw std::runtime_error("engine gone");
            poll.succeeded();
        } catch (...) {
            poll.failed("GUI", "Could not show the automatic offsets");
        }
    };
    for (bool fails : {true, true, true, false, false, true, true})
        run(fails);
    // Two runs of failures, one line each.
    EXPECT_EQ(count(take_log(), "Could not show the automatic offsets: engine gone"), 2);
}

} // namespace
} // namespace orlune::test
