// A program of its own: the facility must still be untouched when the test starts.
#include "core/log.hpp"
#include "core/paths.hpp"

#include "isolated_home.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace orlune {
namespace {

TEST(LogLazySetup, FirstCallSetsUpTheDefaultLogUnderHome) {
    // default_log_dir is resolved from the HOME that isolated_home set, so the expected log lies
    // inside the test's own folder and must not exist yet.
    const auto expected = default_log_dir() / "orlune.log";
    ASSERT_TRUE(expected.string().starts_with(test::isolated_home->home().string()))
        << "the default log must lie in the test's own home: " << expected;
    ASSERT_FALSE(std::filesystem::exists(expected));

    ::testing::internal::CaptureStderr();
    // No log_setup has run in this program, so this first warning must set up the default log and
    // then both echo to stderr and write to the file.
    log_warning("Lazy", "first message");
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(err.find("WARNING [Lazy] first message"), std::string::npos) << err;
    EXPECT_EQ(log_file_path(), expected);
    const std::string text = test::read_text_file(expected);
    EXPECT_NE(text.find("=== Orlune started ==="), std::string::npos) << text;
    EXPECT_NE(text.find(" | WARNING | [Lazy] first message"), std::string::npos) << text;
    // isolated_home unsets ORLUNE_DEBUG, so the lazy setup stays out of debug mode.
    EXPECT_FALSE(log_debug_mode());
}

} // namespace
} // namespace orlune
