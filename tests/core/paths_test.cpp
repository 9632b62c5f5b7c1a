/*
 * Tests the folder rules in core/paths. home_dir follows HOME. data_dir picks by priority among
 * ORLUNE_HOME, XDG_DATA_HOME and a per-platform default under HOME. default_log_dir ignores both
 * overrides. ensure_dir creates nested folders and returns false instead of throwing. Each test
 * sets its variables with ScopedEnv inside a fresh TempDir, so the values are restored when the
 * scope ends.
 */
#include "core/paths.hpp"

#include "isolated_home.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace orlune {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(Paths, HomeFollowsTheEnvironment) {
    TempDir dir;
    {
        ScopedEnv home("HOME", dir.path().string());
        EXPECT_EQ(home_dir(), dir.path());
    }
    {
        // Without a home the program still has somewhere to stand.
        ScopedEnv home("HOME", std::nullopt);
        // With HOME unset, home_dir falls back to the current working folder.
        EXPECT_EQ(home_dir(), fs::current_path());
    }
}

struct DataDirCase {
    const char* name;
    // nullopt unsets the variable, and an empty string sets it to empty.
    std::optional<std::string> orlune_home; // relative to the test folder
    std::optional<std::string> xdg_data_home;
    // For example, "HOME/.local/share/Orlune" resolves to the test's home folder joined with
    // .local/share/Orlune.
    std::string expected; // relative to the test folder; "HOME/..." relative to HOME
};

void PrintTo(const DataDirCase& c, std::ostream* os) {
    *os << c.name;
}

class DataDirTest : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(DataDirTest, ChoosesTheFolderByPriority) {
    const auto& c = GetParam();
    TempDir dir;
    const fs::path home = dir.path() / "home";
    // Joins a relative setting onto the test folder, keeps an empty string empty, and passes
    // nullopt on as unset.
    auto under = [&](const std::optional<std::string>& rel) -> std::optional<std::string> {
        if (!rel) return std::nullopt;
        return rel->empty() ? std::string() : (dir.path() / *rel).string();
    };
    ScopedEnv home_env("HOME", home.string());
    ScopedEnv orlune_home("ORLUNE_HOME", under(c.orlune_home));
    ScopedEnv xdg("XDG_DATA_HOME", under(c.xdg_data_home));

    const fs::path expected =
        c.expected.starts_with("HOME/") ? home / c.expected.substr(5) : dir.path() / c.expected;
    EXPECT_EQ(data_dir(), expected);
}

#if defined(__linux__)
// Linux order: a non-empty ORLUNE_HOME, then XDG_DATA_HOME/Orlune, then HOME/.local/share/Orlune.
// An empty variable counts as unset.
INSTANTIATE_TEST_SUITE_P(
    Linux, DataDirTest,
    ::testing::Values(
        DataDirCase{"orlune_home_wins", "mine", "xdg", "mine"},
        DataDirCase{"empty_orlune_home_is_unset", "", "xdg", "xdg/Orlune"},
        DataDirCase{"xdg_data_home", std::nullopt, "xdg", "xdg/Orlune"},
        DataDirCase{"empty_xdg_is_unset", std::nullopt, "", "HOME/.local/share/Orlune"},
        DataDirCase{"home_default", std::nullopt, std::nullopt, "HOME/.local/share/Orlune"}),
    [](const auto& info) { return std::string(info.param.name); });
#elif defined(__APPLE__)
// On macOS a set XDG_DATA_HOME is ignored, and the default lies under Library/Application Support.
INSTANTIATE_TEST_SUITE_P(Mac, DataDirTest,
                         ::testing::Values(DataDirCase{"orlune_home_wins", "mine", "xdg", "mine"},
                                           DataDirCase{"application_support", std::nullopt, "xdg",
                                                       "HOME/Library/Application Support/Orlune"}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

TEST(Paths, LogFolderIgnoresDataFolderOverrides) {
    TempDir dir;
    ScopedEnv home("HOME", (dir.path() / "home").string());
    ScopedEnv orlune_home("ORLUNE_HOME", (dir.path() / "data").string());
    ScopedEnv xdg("XDG_DATA_HOME", (dir.path() / "xdg").string());
#if defined(__APPLE__)
    // The log folder stays under HOME even though both ORLUNE_HOME and XDG_DATA_HOME are set.
    EXPECT_EQ(default_log_dir(), dir.path() / "home" / "Library" / "Logs" / "Orlune");
#elif !defined(_WIN32)
    EXPECT_EQ(default_log_dir(), dir.path() / "home" / ".local" / "share" / "Orlune" / "logs");
#endif
}

TEST(Paths, EnsureDirCreatesParentsAndReportsFailureWithoutThrowing) {
    TempDir dir;
    const fs::path nested = dir.path() / "a" / "b" / "c";
    EXPECT_TRUE(ensure_dir(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    // A folder that already exists also counts as success.
    EXPECT_TRUE(ensure_dir(nested)); // already there

    test::write_text_file(dir / "file", "x");
    // A regular file at the path, or anywhere in its parent chain, makes ensure_dir return false,
    // and the file survives.
    EXPECT_FALSE(ensure_dir(dir.path() / "file"));
    EXPECT_FALSE(ensure_dir(dir.path() / "file" / "below"));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "file"));
}

} // namespace
} // namespace orlune
