/*
 * Tests write_json_file_atomic, read_json_file and dump_json. Each write is checked for indented
 * UTF-8 text and for replacing the whole file. When a write fails, it must throw an error that
 * names the target and leave the folder exactly as it was. names_in takes a snapshot of a folder's
 * entries, so every test can also assert that no temporary file is left behind. The reader's
 * status must tell a missing file from an invalid one, and a threaded test races three writers
 * against one reader to show that readers only ever see a complete document.
 */
#include "core/json_file.hpp"

#include "isolated_home.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace orlune {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Collects the bare file names of the folder's direct entries. A set makes the comparison
// order-free, so a leftover temporary file shows up as an extra entry whatever its name.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(JsonFile, WritesIndentedUtf8TextThatReadsBack) {
    TempDir dir;
    const fs::path path = dir.path() / "prefs.json";
    // Non-ASCII text, a nested array and a nested object, so the checks below can see both
    // indentation depths and that characters are not escaped.
    const Json value = {{"name", "Sjå på «dette»"}, {"list", {1, 2.5}}, {"nested", {{"a", true}}}};

    write_json_file_atomic(path, value);

    const std::string text = test::read_text_file(path);
    // Two-space indentation: a top-level key follows a newline and two spaces, and the nested "a"
    // follows four.
    EXPECT_NE(text.find("\n  \"name\": \"Sjå på «dette»\""), std::string::npos) << text;
    EXPECT_NE(text.find("\n    \"a\": true"), std::string::npos) << text;
    // No backslash-u escapes anywhere, so non-ASCII characters are written as raw UTF-8 bytes.
    EXPECT_EQ(text.find("\\u"), std::string::npos) << text;
    // The file ends with a newline after the closing brace.
    EXPECT_TRUE(text.ends_with("}\n")) << text;

    const auto read = read_json_file(path);
    ASSERT_EQ(read.status, JsonReadStatus::ok) << read.error;
    EXPECT_EQ(read.value, value);
    // Only the target remains, so the temporary file used by the atomic write was renamed or
    // removed.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"prefs.json"});
}

TEST(JsonFile, DumpReplacesInvalidUtf8InsteadOfThrowing) {
    // The two bytes after "Synth " are not valid UTF-8. dump_json must not throw, must put the
    // replacement character right after "Synth ", and must keep the text that follows.
    const Json value = {{"port", std::string("Synth \xff\xfe end")}};
    std::string text;
    ASSERT_NO_THROW(text = dump_json(value));
    EXPECT_NE(text.find("Synth \xEF\xBF\xBD"), std::string::npos) << text; // U+FFFD
    EXPECT_NE(text.find(" end"), std::string::npos);
}

TEST(JsonFile, OverwriteReplacesTheWholeFile) {
    TempDir dir;
    const fs::path path = dir.path() / "f.json";
    // A 500-byte value first, then a much shorter one. Any bytes of the first write left after the
    // new text would make the read fail or differ.
    write_json_file_atomic(path, {{"long", std::string(500, 'a')}});
    write_json_file_atomic(path, {{"short", 1}});
    const auto read = read_json_file(path);
    ASSERT_EQ(read.status, JsonReadStatus::ok) << read.error;
    EXPECT_EQ(read.value, (Json{{"short", 1}}));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"f.json"});
}

// One way to make a write fail: a printable name for the case, and a function that prepares the
// folder and returns the path to write.
struct FailedWriteCase {
    const char* name;
    // Prepares the folder and returns the target to write.
    std::function<fs::path(const fs::path& dir)> prepare;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const FailedWriteCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedWriteTest : public ::testing::TestWithParam<FailedWriteCase> {};

// keep.json is written before the case's prepare step, so the end checks prove that a failed write
// disturbs no neighbouring file. The snapshot is taken after prepare, so anything the case creates
// is part of the expected state.
TEST_P(FailedWriteTest, ThrowsWithAReasonAndLeavesEverythingAsItWas) {
    TempDir dir;
    test::write_text_file(dir / "keep.json", "{\"old\": true}\n");
    const fs::path target = GetParam().prepare(dir.path());
    const auto before = names_in(dir.path());

    try {
        write_json_file_atomic(target, {{"new", true}});
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // The error text must contain the target's file name, which is f.json in all three cases.
        EXPECT_NE(std::string(e.what()).find(target.filename().string()), std::string::npos)
            << e.what();
    }

    // Nothing was added or removed, so any temporary file made before the failure was cleaned up.
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_EQ(test::read_text_file(dir / "keep.json"), "{\"old\": true}\n");
}

INSTANTIATE_TEST_SUITE_P(Targets, FailedWriteTest,
                         ::testing::Values(FailedWriteCase{"folder_missing",
                                                           [](const fs::path& dir) {
                                                               // The parent folder does not exist, and the write
                                                               // must fail rather than create it.
                                                               return dir / "missing" / "f.json";
                                                           }},
                                           FailedWriteCase{"target_is_a_folder",
                                                           [](const fs::path& dir) {
                                                               // A non-empty folder already holds the target's
                                                               // name, so no file can take its place.
                                                               fs::create_directory(dir / "f.json");
                                                               test::write_text_file(
                                                                   dir / "f.json" / "inside", "x");
                                                               return dir / "f.json";
                                                           }},
                                           FailedWriteCase{"folder_is_a_file",
                                                           [](const fs::path& dir) {
                                                               // The parent path runs through keep.json, a regular
                                                               // file, so no folder can exist there.
                                                               return dir / "keep.json" / "f.json";
                                                           }}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// A file-size limit makes the write itself fail half way, after the temporary file exists;
// unlike permissions it also holds for root.
TEST(JsonFile, WriteFailingHalfWayKeepsTheOldFileAndRemovesTheTemporary) {
    TempDir dir;
    const fs::path path = dir.path() / "f.json";
    write_json_file_atomic(path, {{"old", 1}});
    const std::string old_text = test::read_text_file(path);

    // Saves the current file-size limit so it can be put back after the write.
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Going over RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignoring the
    // signal makes the oversized write fail with an error instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    // A 4096-byte limit: the old small file fits, but a document with a 100000-character value
    // cannot, so the write stops part way.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    bool threw = false;
    try {
        write_json_file_atomic(path, {{"big", std::string(100000, 'z')}});
    } catch (const std::runtime_error&) {
        threw = true;
    }
    // The limit and the handler are restored before the checks, so later tests run without the
    // limit.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_TRUE(threw);
    // The old text is intact, and no partial temporary file remains beside it.
    EXPECT_EQ(test::read_text_file(path), old_text);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"f.json"});
}
#endif

TEST(JsonFile, ReaderTellsMissingUnreadableAndInvalidApart) {
    TempDir dir;
    // A folder named like a JSON file. The reader must report it as invalid with an error, not as
    // missing.
    fs::create_directory(dir / "folder.json");
    test::write_text_file(dir / "bad.json", "{\"a\": ");
    // bom.json has extra leading bytes before the object, and the cases expect it to read as ok
    // with the object intact.
    test::write_text_file(dir / "bom.json", "\xEF\xBB\xBF{\"a\": 1}");
    // A top-level array is valid JSON and is read as ok, so the reader does not require an object.
    test::write_text_file(dir / "array.json", "[1, 2]");

    struct Case {
        const char* file;
        JsonReadStatus status;
        bool has_error;
    };
    // Only invalid results carry error text. A missing file and both ok reads carry none.
    const Case cases[] = {{"none.json", JsonReadStatus::missing, false},
                          {"folder.json", JsonReadStatus::invalid, true},
                          {"bad.json", JsonReadStatus::invalid, true},
                          {"bom.json", JsonReadStatus::ok, false},
                          {"array.json", JsonReadStatus::ok, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto r = read_json_file(dir / c.file);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(!r.error.empty(), c.has_error) << r.error;
    }
    EXPECT_EQ(read_json_file(dir / "array.json").value, Json::array({1, 2}));
    EXPECT_EQ(read_json_file(dir / "bom.json").value, (Json{{"a", 1}}));
}

TEST(JsonFile, ReadersNeverSeeAHalfWrittenFileWhileWritersRace) {
    TempDir dir;
    const fs::path path = dir.path() / "shared.json";
    // Seeds the file so the reader's first read already finds a complete document.
    write_json_file_atomic(path, {{"writer", -1}, {"pad", ""}});

    constexpr int writers = 3;
    constexpr int writes_each = 40;
    // Counts the writers still running. The reader loops until it reaches zero.
    std::atomic<int> running{writers};
    std::atomic<int> bad_reads{0};
    std::atomic<int> reads{0};

    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            // The 4000-character padding makes each document large, which widens the window in
            // which a reader could meet a partly written file.
            for (int i = 0; i < writes_each; ++i)
                write_json_file_atomic(path, {{"writer", w}, {"pad", std::string(4000, 'p')}});
            --running;
        });
    threads.emplace_back([&] {
        while (running > 0) {
            const auto r = read_json_file(path);
            ++reads;
            // A parse failure, a missing file at any moment, or a document without "writer" all
            // count as bad reads.
            if (r.status != JsonReadStatus::ok || !r.value.contains("writer")) ++bad_reads;
        }
    });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
    // After all threads finish, none of the writers' temporary files remain.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"shared.json"});
}

} // namespace
} // namespace orlune
