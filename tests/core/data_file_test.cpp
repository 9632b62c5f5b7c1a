/*
 * Tests the data-file layer: size-bounded reads that accept only regular files, JSON limits on
 * nesting and error length, keeping a copy of a damaged state file before it is replaced,
 * damaged-file notices sent to a listener, and removal of temporaries left by exited processes.
 * Each test works in its own temporary directory. The fixture calls reset_damaged_files_for_tests
 * in SetUp and TearDown and installs a listener that collects notice texts, so notices counted in
 * one test come only from that test.
 */
#include "core/data_file.hpp"

#include "core/i18n.hpp"
#include "core/json_file.hpp"
#include "core/log.hpp"
#include "core/prefs.hpp"
#include "isolated_home.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <vector>

namespace orlune {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class DataFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_damaged_files_for_tests();
        // The listener appends each notice under the mutex; tests read notices directly after the
        // calls return.
        set_damaged_file_listener([this](const std::string& text) {
            std::lock_guard lock(mutex);
            notices.push_back(text);
        });
    }
    // The listener is cleared first because its lambda captures this, which must not be called
    // once the fixture is gone.
    void TearDown() override {
        set_damaged_file_listener({});
        reset_damaged_files_for_tests();
    }

    TempDir dir;
    std::mutex mutex;
    std::vector<std::string> notices;
};

TEST_F(DataFileTest, OnlyARegularFileWithinTheLimitIsRead) {
    test::write_text_file(dir / "ok.json", "{}");
    test::write_text_file(dir / "big.json", std::string(2000, ' '));
    fs::create_directory(dir / "folder");
    // A FIFO opened for reading would block until a writer appears, so it must be classed
    // not_regular without waiting.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    // A link to a regular file is followed: both its status and its text come from the target.
    fs::create_symlink(dir / "ok.json", dir / "link-to-ok");

    struct Case {
        const char* name;
        FileReadStatus status;
    };
    // A FIFO must come back at once (no writer will ever come) and /dev/zero must not be read.
    const Case cases[] = {
        {"ok.json", FileReadStatus::ok},         {"link-to-ok", FileReadStatus::ok},
        {"none", FileReadStatus::missing},       {"big.json", FileReadStatus::too_large},
        {"folder", FileReadStatus::not_regular}, {"fifo", FileReadStatus::not_regular},
        {"zero", FileReadStatus::not_regular}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is 1000 bytes, so big.json at 2000 bytes is too_large while ok.json at 2 bytes
        // passes.
        const auto r = read_regular_file(dir / c.name, 1000);
        EXPECT_EQ(r.status, c.status) << r.error;
        // error is empty exactly when the status is ok, and the message is printed on failure.
        EXPECT_EQ(r.status == FileReadStatus::ok, r.error.empty());
    }
    EXPECT_EQ(read_regular_file(dir / "link-to-ok", 1000).text, "{}");
    // Exactly at the limit is still a file.
    EXPECT_EQ(read_regular_file(dir / "big.json", 2000).status, FileReadStatus::ok);
}

TEST_F(DataFileTest, JsonTooDeepOrWithAHugeBadTokenIsDamagedAndQuotedShortly) {
    // 600 nested arrays must be rejected as invalid rather than parsed.
    test::write_text_file(dir / "deep.json", std::string(600, '[') + std::string(600, ']'));
    // Brackets inside a string are text, not nesting.
    test::write_text_file(dir / "text.json", "{\"a\": \"" + std::string(600, '[') + "\"}");
    test::write_text_file(dir / "token.json", "{\"a\": " + std::string(100000, 'x') + "}");

    EXPECT_EQ(read_json_file(dir / "deep.json").status, JsonReadStatus::invalid);
    EXPECT_EQ(read_json_file(dir / "text.json").status, JsonReadStatus::ok);
    const auto bad = read_json_file(dir / "token.json");
    EXPECT_EQ(bad.status, JsonReadStatus::invalid);
    // The 100000-byte token must not be echoed whole: the error stays under 200 characters.
    EXPECT_LT(bad.error.size(), 200u) << bad.error;
}

TEST_F(DataFileTest, EachStateFileThatFailsToLoadIsKeptBeforeItIsReplaced) {
    const std::string damaged = "{\"mode\": \"Werckmeister III\",}";
    Prefs prefs(dir.path());
    const fs::path lang = dir / "language.json";

    struct Case {
        fs::path path;
        std::function<void()> load_and_save;
    };
    // Each case loads a damaged file, checks the fallback value, then saves, which must keep the
    // old bytes before writing.
    const Case cases[] = {
        {prefs.midi_ports_path(),
         [&] {
             EXPECT_FALSE(prefs.load_midi_prefs().in);
             prefs.save_midi_prefs("kbd", "synth", std::nullopt, std::nullopt);
         }},
        {prefs.last_tuning_path(),
         [&] {
             EXPECT_FALSE(prefs.load_last_tuning());
             LastTuningSave save;
             save.mode = "Eigendefinert";
             EXPECT_TRUE(prefs.save_last_tuning(save));
         }},
        {lang,
         [&] {
             // The damaged language file gives the fallback "nn".
             EXPECT_EQ(load_language_preference(lang), "nn");
             save_language_preference("en", lang);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Cleared per case so the single expected notice belongs to this file.
        notices.clear();
        test::write_text_file(c.path, damaged);
        c.load_and_save();
        const auto kept = test::kept_damaged_copies(c.path);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(test::read_text_file(kept[0]), damaged);
        // The new file is whole and the notice names both.
        EXPECT_EQ(read_json_file(c.path).status, JsonReadStatus::ok);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(c.path.filename().string()), std::string::npos);
        EXPECT_NE(notices[0].find(kept[0].filename().string()), std::string::npos);
    }
}

TEST_F(DataFileTest, AMarkedFileIsMovedAsideByTheNextWriteOnly) {
    const fs::path user = dir / "mine.json";
    test::write_text_file(user, "not json");
    // Marking alone moves nothing; only the next atomic write keeps the copy.
    mark_damaged(user);
    EXPECT_TRUE(test::kept_damaged_copies(user).empty()); // the user's file stays where they put it
    write_json_file_atomic(user, Json{{"a", 1}});
    const auto kept = test::kept_damaged_copies(user);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::read_text_file(kept[0]), "not json");
    EXPECT_EQ(read_json_file(user).value, (Json{{"a", 1}}));
    // Once kept, later writes replace the new file as usual.
    write_json_file_atomic(user, Json{{"a", 2}});
    EXPECT_EQ(test::kept_damaged_copies(user).size(), 1u);
    // The second write adds no notice: one in all.
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(DataFileTest, NoticesGivenBeforeTheWindowWaitForIt) {
    // With no listener the notice from keep_damaged_file is held.
    set_damaged_file_listener({});
    test::write_text_file(dir / "a.json", "[");
    ASSERT_TRUE(keep_damaged_file(dir / "a.json", "not JSON"));
    EXPECT_TRUE(notices.empty());
    set_damaged_file_listener([this](const std::string& text) { notices.push_back(text); });
    // Installing a listener delivers the held notice at once.
    EXPECT_EQ(notices.size(), 1u);
    // A second keep of the same name in the same second gets a name of its own.
    test::write_text_file(dir / "a.json", "[[");
    ASSERT_TRUE(keep_damaged_file(dir / "a.json", "not JSON"));
    EXPECT_EQ(test::kept_damaged_copies(dir / "a.json").size(), 2u);
}

TEST_F(DataFileTest, OnlyTemporariesOfGoneWritersAreRemoved) {
    // A child that has exited gives a process id that is surely gone.
    const pid_t child = ::fork();
    // The child exits at once; waitpid reaps it so its id belongs to no running process.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string gone = std::to_string(child);
    const std::string alive = std::to_string(::getpid());

    for (const std::string& name : std::vector<std::string>{
             ".last_tuning.json.tmp-" + gone + "-0-123", ".current.json.tmp-" + gone + "-4-9",
             ".last_tuning.json.tmp-" + alive + "-1-5", "last_tuning.json", "notes.tmp-" + gone})
        test::write_text_file(dir / name, "x");
    EXPECT_EQ(remove_stale_temporaries(dir.path()), 2);
    EXPECT_TRUE(fs::exists(dir / (".last_tuning.json.tmp-" + alive + "-1-5")));
    EXPECT_TRUE(fs::exists(dir / "last_tuning.json"));
    EXPECT_TRUE(fs::exists(dir / ("notes.tmp-" + gone)));
}

TEST(LogLine, OutsideInputIsQuotedShortly) {
    // A newline is replaced by '?'.
    EXPECT_EQ(excerpt("abc\ndef", 80), "abc?def");
    // Longer text is cut to the limit and "..." is appended.
    EXPECT_EQ(excerpt(std::string(100, 'x'), 10), std::string(10, 'x') + "...");
    // Never cut inside a UTF-8 sequence: "æ" is two bytes.
    EXPECT_EQ(excerpt("aæ", 2), "a...");
}

} // namespace
} // namespace orlune
