/*
 * Tests the logging facility through its free functions. log_setup takes LogOptions that choose a
 * folder, a size limit and a debug flag. log_debug, log_info, log_warning and log_error each write
 * one line to orlune.log and, depending on level and mode, echo it to stdout or stderr. Before
 * each test the LogTest fixture points the log at a fresh temporary folder, and afterwards it
 * hands the log back to the shared test folder, so no two tests share a file. The tests cover line
 * format, trimming and cutting of messages, the start-up lines, rotation, console fallback, moving
 * and shutdown, threads, and the ORLUNE_DEBUG switch.
 */
#include "core/log.hpp"
#include "core/paths.hpp"

#include "isolated_home.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orlune {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using LogFn = void (*)(std::string_view, std::string_view) noexcept;

// Matches the file's timestamp: a four-digit year, month and day, then hours, minutes and seconds.
const char* const DATE_TIME = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})";

// Splits the text on newlines. A trailing newline adds no empty last line, because getline stops
// at end of input.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> file_lines(const fs::path& path) {
    return lines_of(test::read_text_file(path));
}

// Counts occurrences, overlapping ones included, because each search restarts one character after
// the previous hit.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        ++n;
    return n;
}

LogOptions options_for(const fs::path& folder, bool debug = false) {
    LogOptions options;
    options.folder = folder;
    options.debug = debug;
    return options;
}

class LogTest : public ::testing::Test {
protected:
    // The ASSERT stops the test if the log cannot be opened in its own temporary folder.
    void SetUp() override { ASSERT_TRUE(log_setup(options_for(dir_.path()))); }
    // Points the log away from dir_ before the fixture destroys it, so later lines never go into a
    // deleted folder.
    void TearDown() override { test::restore_test_log(); }

    fs::path log_file() const { return dir_.path() / "orlune.log"; }

    TempDir dir_;
};

TEST_F(LogTest, FileLinesCarryDateLevelComponentAndTrimmedMessage) {
    struct Case {
        LogFn fn;
        const char* level;
    };
    // In the file each level is padded to seven characters, the width of WARNING.
    const Case cases[] = {{log_debug, "DEBUG  "},
                          {log_info, "INFO   "},
                          {log_warning, "WARNING"},
                          {log_error, "ERROR  "}};
    ::testing::internal::CaptureStderr(); // keep the warning and error echo out of the report
    // Each message has spaces and a tab in front and a space plus newline behind, and the file
    // line must show it trimmed.
    for (const auto& c : cases)
        c.fn("Retune", std::string("  \t message for ") + c.level + " \n");
    ::testing::internal::GetCapturedStderr();

    const auto lines = file_lines(log_file());
    for (const auto& c : cases) {
        std::string level(c.level);
        // Drops the level's padding to rebuild the message text, for example "message for INFO".
        std::string trimmed_level = level.substr(0, level.find_last_not_of(' ') + 1);
        // Anchored at both ends, so any extra text on the line fails the match.
        const std::regex expected(std::string("^") + DATE_TIME + R"( \| )" + level +
                                  R"( \| \[Retune\] message for )" + trimmed_level + "$");
        const auto hits = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return std::regex_match(l, expected);
        });
        // Exactly one line per level, which means debug lines reach the file even though the
        // fixture set debug off.
        EXPECT_EQ(hits, 1) << "level " << c.level << " in:\n" << test::read_text_file(log_file());
    }
}

TEST_F(LogTest, AHugeMessageIsCutInTheFileAndOnTheConsole) {
    // A parse error that quotes a whole damaged file must not become a 50 MB line.
    ::testing::internal::CaptureStderr();
    // A one-mebibyte message. The console echo and the file line must each stay under twice
    // MAX_LOG_MESSAGE_BYTES.
    log_warning("Orlune", "bad: " + std::string(1 << 20, 'x') + " tail");
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(console.size(), 2 * MAX_LOG_MESSAGE_BYTES);
    EXPECT_NE(console.find("(line cut at"), std::string::npos);
    const auto lines = file_lines(log_file());
    ASSERT_FALSE(lines.empty());
    EXPECT_LT(lines.back().size(), 2 * MAX_LOG_MESSAGE_BYTES);
    // The beginning of the message survives the cut.
    EXPECT_NE(lines.back().find("[Orlune] bad: xxx"), std::string::npos);
}

TEST_F(LogTest, SetUpWritesFourInfoLinesNamingTheFileAndPlatform) {
    const auto lines = file_lines(log_file());
    // The log_setup in the fixture already wrote the start-up block, and these are its first four
    // lines.
    ASSERT_GE(lines.size(), 4u);
    const std::string prefix = std::string("^") + DATE_TIME + R"( \| INFO    \| )";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(prefix + "=== Orlune started ===$")))
        << lines[0];
    // Compares from the label onward, ignoring the timestamp and level in front of it.
    EXPECT_EQ(lines[1].substr(lines[1].find("Log file: ")), "Log file: " + log_file().string());
    // The runtime line must mention C++ and, after it, spdlog.
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(prefix + "Runtime: .*C\\+\\+.*spdlog.*$")))
        << lines[2];
#ifdef __linux__
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(prefix + "Platform: linux$"))) << lines[3];
#else
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(prefix + "Platform: \\S+$"))) << lines[3];
#endif
    EXPECT_EQ(log_file_path(), log_file());
}

// One level in one mode, with the regex that the echo must match on each stream.
struct ConsoleCase {
    const char* name;
    bool debug;
    LogFn fn;
    const char* stdout_pattern; // nullptr: nothing on standard output
    const char* stderr_pattern; // nullptr: nothing on standard error
};

void PrintTo(const ConsoleCase& c, std::ostream* os) {
    *os << c.name;
}

class LogConsoleTest : public LogTest, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(LogConsoleTest, EchoesOnTheRightStreamInTheRightFormat) {
    const auto& c = GetParam();
    // Sets the log up again in the same folder, over the fixture's setup, with this case's debug
    // flag.
    ASSERT_EQ(log_setup(options_for(dir_.path(), c.debug)), true);
    EXPECT_EQ(log_debug_mode(), c.debug);

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Surrounding spaces and the trailing newline are trimmed on the console too, as every pattern
    // ends in "message text" plus one newline.
    c.fn("MIDIActions", "  message text\n");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    if (c.stdout_pattern)
        EXPECT_TRUE(std::regex_match(out, std::regex(c.stdout_pattern))) << "stdout: " << out;
    else
        EXPECT_EQ(out, "");
    if (c.stderr_pattern)
        EXPECT_TRUE(std::regex_match(err, std::regex(c.stderr_pattern))) << "stderr: " << err;
    else
        EXPECT_EQ(err, "");

    // Whatever the console does, the file gets the line.
    const auto text = test::read_text_file(log_file());
    EXPECT_NE(text.find(" | [MIDIActions] message text\n"), std::string::npos) << text;
}

// Console time as hours, minutes and seconds in brackets. Among the cases, only debug lines in
// debug mode add milliseconds.
const char* const TIME_S = R"(\[\d{2}:\d{2}:\d{2}\])";

// Outside debug mode only warnings and errors reach the console, on stderr. In debug mode, debug
// lines also go to stderr with milliseconds, and info lines go to stdout.
INSTANTIATE_TEST_SUITE_P(
    Levels, LogConsoleTest,
    ::testing::Values(
        ConsoleCase{"debug_quiet", false, log_debug, nullptr, nullptr},
        ConsoleCase{"info_quiet", false, log_info, nullptr, nullptr},
        ConsoleCase{"warning", false, log_warning, nullptr,
                    R"(^\[\d{2}:\d{2}:\d{2}\] WARNING \[MIDIActions\] message text\n$)"},
        ConsoleCase{"error", false, log_error, nullptr,
                    R"(^\[\d{2}:\d{2}:\d{2}\] ERROR \[MIDIActions\] message text\n$)"},
        ConsoleCase{"debug_in_debug_mode", true, log_debug, nullptr,
                    R"(^\[\d{2}:\d{2}:\d{2}\.\d{3}\] DEBUG \[MIDIActions\] message text\n$)"},
        ConsoleCase{"info_in_debug_mode", true, log_info,
                    R"(^\[\d{2}:\d{2}:\d{2}\] INFO \[MIDIActions\] message text\n$)", nullptr},
        ConsoleCase{"warning_in_debug_mode", true, log_warning, nullptr,
                    R"(^\[\d{2}:\d{2}:\d{2}\] WARNING \[MIDIActions\] message text\n$)"},
        ConsoleCase{"error_in_debug_mode", true, log_error, nullptr,
                    R"(^\[\d{2}:\d{2}:\d{2}\] ERROR \[MIDIActions\] message text\n$)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Numbered lines of a fixed width, so that continuity across rotated files can be checked.
std::string numbered(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "line %06d ", n);
    return std::string(buf) + std::string(80, 'x');
}

// The numbers of the numbered lines in a file, in file order.
std::vector<int> numbers_in(const fs::path& path) {
    std::vector<int> numbers;
    // regex_search rather than regex_match, so the timestamp and level in front of "[Rot]" are
    // skipped.
    const std::regex line_re(R"(\[Rot\] line (\d{6}) x+$)");
    for (const auto& line : file_lines(path)) {
        std::smatch m;
        if (std::regex_search(line, m, line_re)) numbers.push_back(std::stoi(m[1]));
    }
    return numbers;
}

TEST_F(LogTest, RotationKeepsFiveOlderFilesWithoutLosingOrReorderingLines) {
    constexpr std::size_t max_bytes = 2048;
    LogOptions options = options_for(dir_.path());
    // Each numbered line is about 131 bytes: 19 for the time, 13 for the separators and padded
    // level, 6 for "[Rot] ", 92 of message and a newline. A 2048-byte file therefore holds about
    // fifteen lines.
    options.max_file_bytes = max_bytes;
    ASSERT_TRUE(log_setup(options));

    const fs::path rotated1 = dir_.path() / "orlune.log.1";
    int n = 0;
    // Logs until the first rotation appears. The cap of 1000 stops the loop if rotation never
    // happens.
    while (!fs::exists(rotated1) && n < 1000)
        log_info("Rot", numbered(n++));
    ASSERT_TRUE(fs::exists(rotated1));
    // The line that did not fit starts the new file.
    const auto first_file = numbers_in(rotated1);
    const auto current = numbers_in(log_file());
    ASSERT_FALSE(first_file.empty());
    // The fresh file holds only the line that did not fit, and the rotated file ends with the line
    // just before it.
    ASSERT_EQ(current, std::vector<int>{n - 1});
    EXPECT_EQ(first_file.back(), n - 2);

    // Enough for well over six rotations.
    for (int i = 0; i < 200; ++i)
        log_info("Rot", numbered(n++));

    // Exactly five numbered backups must exist, each within the limit.
    for (int i = 1; i <= 5; ++i) {
        const fs::path p = dir_.path() / ("orlune.log." + std::to_string(i));
        ASSERT_TRUE(fs::exists(p)) << p;
        EXPECT_LE(fs::file_size(p), max_bytes) << p;
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "orlune.log.6"));
    EXPECT_LE(fs::file_size(log_file()), max_bytes);

    // Oldest to newest: .5, .4, ..., .1, orlune.log hold one unbroken run ending at the last line;
    // everything before it (line 0 among them) was dropped.
    std::vector<int> all;
    // Reads from .5 down to the current file, so the numbers come out oldest first.
    for (int i = 5; i >= 0; --i) {
        const fs::path p = i == 0 ? log_file() : dir_.path() / ("orlune.log." + std::to_string(i));
        const auto part = numbers_in(p);
        all.insert(all.end(), part.begin(), part.end());
    }
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), n - 1);
    EXPECT_GT(all.front(), 0);
    // Consecutive numbers across file boundaries prove that no line was lost, duplicated or
    // reordered.
    for (std::size_t i = 1; i < all.size(); ++i)
        ASSERT_EQ(all[i], all[i - 1] + 1) << i;
}

TEST_F(LogTest, DefaultLimitRotatesAtOneMebibyte) {
    // log_setup in the fixture used the default size limit.
    const fs::path rotated1 = dir_.path() / "orlune.log.1";
    // Each line is roughly 245 bytes (200 of payload, up to five digits, and the prefix), so the
    // 20000-line cap allows about 4.8 MB, far past the limit.
    const std::string payload(200, 'y');
    int n = 0;
    while (!fs::exists(rotated1) && n < 20000)
        log_debug("Big", payload + std::to_string(n++));
    ASSERT_TRUE(fs::exists(rotated1));
    const auto size = fs::file_size(rotated1);
    EXPECT_LE(size, 1048576u);
    // The file is at most one line short of one mebibyte, so no rotation happened early.
    EXPECT_GT(size, 1048576u - 300u); // rotated only when the next line would not fit
    // Only one rotation happened before the loop stopped.
    EXPECT_FALSE(fs::exists(dir_.path() / "orlune.log.2"));
}

TEST_F(LogTest, UnwritableFolderFallsBackToConsoleWithOneNotice) {
    // A folder below a regular file cannot be created, even by root.
    test::write_text_file(dir_ / "blocker", "not a folder");
    // blocker is a regular file, so the folder blocker/logs cannot be created.
    const fs::path folder = dir_.path() / "blocker" / "logs";

    ::testing::internal::CaptureStderr();
    const bool ok = log_setup(options_for(folder));
    log_warning("GUI", "still logging");
    log_error("GUI", "errors too");
    log_info("GUI", "no console in normal mode");
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(ok);
    // The failure is reported once, not again on every later call.
    EXPECT_EQ(count_of(err, "[Logger] Could not setup file logging: "), 1u) << err;
    const auto lines = lines_of(err);
    // Three lines: the notice, the warning and the error. The info line has no file to go to and
    // stays off the console in normal mode.
    ASSERT_EQ(lines.size(), 3u) << err;
    EXPECT_TRUE(lines[0].starts_with("[Logger] Could not setup file logging: "));
    // The notice carries a reason after the colon.
    EXPECT_GT(lines[0].size(), std::string("[Logger] Could not setup file logging: ").size());
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(std::string(TIME_S) + " WARNING \\[GUI\\] still logging")));
    EXPECT_TRUE(std::regex_match(lines[2],
                                 std::regex(std::string(TIME_S) + " ERROR \\[GUI\\] errors too")));
    // An empty path means that no log file is in use.
    EXPECT_EQ(log_file_path(), fs::path());
    // The failed setup neither replaced nor removed the blocking file.
    EXPECT_TRUE(fs::is_regular_file(dir_.path() / "blocker"));
}

TEST_F(LogTest, SetUpAgainMovesTheLogAndShutdownStopsTheFile) {
    TempDir other;
    log_info("Comp", "before the move");
    // A second log_setup moves output to the other folder, and the first file keeps only what came
    // before.
    ASSERT_TRUE(log_setup(options_for(other.path())));
    log_info("Comp", "after the move");
    EXPECT_EQ(log_file_path(), other.path() / "orlune.log");

    const auto first = test::read_text_file(log_file());
    const auto second = test::read_text_file(other.path() / "orlune.log");
    EXPECT_NE(first.find("[Comp] before the move"), std::string::npos);
    EXPECT_EQ(first.find("[Comp] after the move"), std::string::npos);
    EXPECT_EQ(second.find("[Comp] before the move"), std::string::npos);
    EXPECT_NE(second.find("[Comp] after the move"), std::string::npos);

    // After shutdown, warnings still reach stderr, but the file gets nothing more.
    log_shutdown();
    ::testing::internal::CaptureStderr();
    log_warning("Comp", "after shutdown");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING [Comp] after shutdown"), std::string::npos);
    EXPECT_EQ(test::read_text_file(other.path() / "orlune.log").find("after shutdown"),
              std::string::npos);
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
    constexpr int threads = 4;
    constexpr int per_thread = 250;
    // Four threads, each with its own component name, write 250 debug lines at the same time.
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i)
                log_debug("Thread" + std::to_string(t), "entry " + std::to_string(i));
        });
    for (auto& w : workers)
        w.join();

    const std::regex line_re(std::string("^") + DATE_TIME +
                             R"( \| DEBUG   \| \[Thread(\d)\] entry (\d+)$)");
    std::set<std::pair<int, int>> seen;
    for (const auto& line : file_lines(log_file())) {
        if (line.find("[Thread") == std::string::npos) continue;
        std::smatch m;
        // Every thread line must match the whole pattern, so a line broken by another thread's
        // write fails here.
        ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
        // Each (thread, entry) pair appears once, and together there must be 1000 pairs.
        EXPECT_TRUE(seen.emplace(std::stoi(m[1]), std::stoi(m[2])).second) << line;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));
}

// The parameter is an ORLUNE_DEBUG value (nullptr means unset) and whether debug mode is expected.
class LogDefaultSetupTest : public ::testing::TestWithParam<std::pair<const char*, bool>> {
protected:
    void TearDown() override { test::restore_test_log(); }
};

TEST_P(LogDefaultSetupTest, UsesThePerUserFolderAndDebugOnlyForOne) {
    const auto& [value, debug] = GetParam();
    // Sets the variable that isolated_home cleared, or leaves it unset for nullptr.
    test::ScopedEnv env("ORLUNE_DEBUG", value ? std::optional<std::string>(value) : std::nullopt);
    ::testing::internal::CaptureStdout();
    // log_setup_default places the log in default_log_dir under the isolated HOME.
    EXPECT_TRUE(log_setup_default());
    log_info("Comp", "info line");
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(log_debug_mode(), debug);
    EXPECT_EQ(log_file_path(), default_log_dir() / "orlune.log");
    EXPECT_TRUE(fs::exists(default_log_dir() / "orlune.log"));
    // The info line is echoed to stdout only in debug mode.
    EXPECT_EQ(out.find("INFO [Comp] info line") != std::string::npos, debug) << out;
}

// Only the value "1" turns debug on. "0", "true", an empty value and an unset variable do not.
INSTANTIATE_TEST_SUITE_P(OrluneDebug, LogDefaultSetupTest,
                         ::testing::Values(std::pair<const char*, bool>{"1", true},
                                           std::pair<const char*, bool>{"0", false},
                                           std::pair<const char*, bool>{"true", false},
                                           std::pair<const char*, bool>{"", false},
                                           std::pair<const char*, bool>{nullptr, false}));

} // namespace
} // namespace orlune
