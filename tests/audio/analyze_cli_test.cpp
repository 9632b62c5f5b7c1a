// orlune --analyze on real files: the built program, with HOME and ORLUNE_HOME in a fresh
// folder each.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/test_support.hpp"

using orlune::test::read_text_file;
using orlune::test::TempDir;
namespace fs = std::filesystem;

namespace {

struct CliRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

class AnalyzeCli : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs sox";
        fs::create_directories(home);
        fs::create_directories(data);
    }

    // `env` is put before the command as it is ("ORLUNE_DEBUG=1 ...").
    CliRun analyze(const std::vector<std::string>& args, const std::string& env = "") {
        std::string command = env + " HOME='" + home.string() + "' ORLUNE_HOME='" + data.string() +
                              "' '" + orlune::test::orlune_binary() + "'";
        for (const auto& a : args)
            command += " '" + a + "'";
        command += " >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
        const int status = std::system(command.c_str());
        CliRun run;
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = read_text_file(dir / "out");
        run.err = read_text_file(dir / "err");
        return run;
    }

    // Every file the program left under HOME, except its logs.
    std::vector<std::string> files_left() const {
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(home))
            if (e.is_regular_file() && e.path().string().find("log") == std::string::npos)
                left.push_back(e.path().string());
        return left;
    }

    TempDir dir;
    fs::path home = dir / "home";
    fs::path data = dir / "home" / "data";
};

} // namespace

TEST_F(AnalyzeCli, PrintsTheProfileAsOneJsonObject) {
    const fs::path wav = dir / "a442.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 -b 16 '" + wav.string() +
                           "' synth 2 sine 442 vol 0.5 >/dev/null 2>&1")
                              .c_str()),
              0);
    for (const auto& [tonic, target_of_a] :
         {std::pair<std::string, double>{"", 0.0}, {"D", 700.0}}) {
        SCOPED_TRACE("tonic '" + tonic + "'");
        std::vector<std::string> args = {"--analyze", wav.string()};
        if (!tonic.empty()) args.insert(args.end(), {"--tonic", tonic});
        const CliRun run = analyze(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const auto j = nlohmann::json::parse(run.out); // throws unless exactly one JSON value
        ASSERT_TRUE(j.is_object());
        for (const char* key :
             {"a4_hz_est", "global_offset_cents", "offsets_by_class", "counts_by_class", "coverage",
              "frames_used", "frames_total", "most_used_tone", "custom_targets",
              "custom_targets_tonic", "custom_targets_a4_hz", "truncated", "damaged_packets"})
            EXPECT_TRUE(j.contains(key)) << key;
        EXPECT_EQ(j["truncated"], false);
        EXPECT_EQ(j["custom_targets_tonic"], tonic.empty() ? "A" : tonic);
        EXPECT_NEAR(j["a4_hz_est"].get<double>(), 442.0, 0.05);
        EXPECT_EQ(j["most_used_tone"], "A");
        EXPECT_EQ(j["offsets_by_class"].size(), 12u);
        EXPECT_EQ(j["custom_targets"].size(), 12u);
        // A is 7 steps above D; with no tonic A itself is the tonic.
        const std::size_t a_step = tonic.empty() ? 0 : 7;
        EXPECT_NEAR(j["custom_targets"][a_step].get<double>(), target_of_a, 0.01);
    }
    EXPECT_EQ(files_left(), std::vector<std::string>{});
}

TEST_F(AnalyzeCli, FailuresGoToStderrWithANonZeroExit) {
    const fs::path text = dir / "not_audio.wav";
    orlune::test::write_text_file(text, "not audio at all\n");
    const fs::path silence = dir / "silence.wav";
    ASSERT_EQ(std::system(
                  ("sox -n -r 44100 -c 1 -b 16 '" + silence.string() + "' trim 0 1 >/dev/null 2>&1")
                      .c_str()),
              0);
    const fs::path empty = dir / "empty.wav";
    orlune::test::write_text_file(empty, "");
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--analyze", text.string()}, 1, "not_audio.wav"},
        {{"--analyze", (dir / "missing.flac").string()}, 1, "missing.flac"},
        {{"--analyze", empty.string()}, 1, "Tom/ugyldig lydfil"},
        {{"--analyze", silence.string()},
         1,
         "Fann ingen pålitelege f0 i lydfila (for lågt nivå eller for polyfon lyd?)"},
        {{"--analyze", silence.string(), "--tonic", "Bb"}, 2, "Bb"},
        {{"--analyze"}, 2, "--analyze"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CliRun run = analyze(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(files_left(), std::vector<std::string>{});
}

// Standard output holds the JSON object and nothing else, in every configuration: debug output
// on (whose info lines otherwise go to standard output), a log folder that cannot be made, a
// damaged language file, a damaged recording that makes the decoder and the log speak.
TEST_F(AnalyzeCli, StdoutCarriesOnlyTheJsonObject) {
    const fs::path wav = dir / "a442.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 -b 16 '" + wav.string() +
                           "' synth 3 sine 442 vol 0.5 >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string bytes = read_text_file(wav);
    const fs::path cut = dir / "cut.wav";
    orlune::test::write_text_file(cut, bytes.substr(0, bytes.size() * 2 / 3 + 1));
    struct Case {
        const char* name;
        std::string env;
        fs::path file;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"plain", "", wav, [] {}},
        {"debug", "ORLUNE_DEBUG=1", wav, [] {}},
        {"debug, damaged file", "ORLUNE_DEBUG=1", cut, [] {}},
        {"debug, damaged language file", "ORLUNE_DEBUG=1", cut,
         [&] {
             fs::create_directories(home / ".orlune");
             orlune::test::write_text_file(home / ".orlune" / "language.json", "{\"language\": ");
         }},
        {"debug, no log folder", "ORLUNE_DEBUG=1", cut,
         [&] {
             // The log folder's parent is a file, so the folder cannot be made.
             fs::remove_all(home / ".local");
             orlune::test::write_text_file(home / ".local", "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const CliRun run = analyze({"--analyze", c.file.string()}, c.env);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
        const auto j = nlohmann::json::parse(run.out); // throws unless exactly one JSON value
        EXPECT_TRUE(j.is_object());
        if (c.env.find("ORLUNE_DEBUG=1") != std::string::npos && c.file == cut) {
            // The log did speak, on standard error.
            EXPECT_NE(run.err.find("WARNING [AudioDecode]"), std::string::npos) << run.err;
        }
    }
}

// A cut file is analysed as far as it decodes, and says so: "truncated" in the JSON and one line
// on standard error. The whole file says nothing of the kind.
TEST_F(AnalyzeCli, ATruncatedFileIsAnalysedAndSaysSo) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs ffmpeg";
    const fs::path wav = dir / "tone.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 -b 16 '" + wav.string() +
                           "' synth 4 sine 442 vol 0.5 >/dev/null 2>&1")
                              .c_str()),
              0);
    struct Case {
        const char* name;
        std::string encode; // ffmpeg options
    };
    const Case cases[] = {{"tone.flac", "-c:a flac"},
                          {"tone.mp3", "-c:a libmp3lame -b:a 128k"},
                          {"tone.m4a", "-c:a aac -b:a 128k -movflags +faststart"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path whole = dir / c.name;
        ASSERT_EQ(std::system(("ffmpeg -nostdin -y -loglevel error -i '" + wav.string() + "' " +
                               c.encode + " '" + whole.string() + "' >/dev/null 2>&1")
                                  .c_str()),
                  0);
        const std::string bytes = read_text_file(whole);
        const fs::path cut = dir / ("cut_" + std::string(c.name));
        orlune::test::write_text_file(cut, bytes.substr(0, bytes.size() * 6 / 10));

        const CliRun full = analyze({"--analyze", whole.string()});
        ASSERT_EQ(full.exit_code, 0) << full.err;
        const auto f = nlohmann::json::parse(full.out);
        EXPECT_EQ(f["truncated"], false);
        EXPECT_EQ(f["damaged_packets"], 0);
        EXPECT_EQ(full.err.find("incomplete"), std::string::npos) << full.err;

        const CliRun part = analyze({"--analyze", cut.string()});
        ASSERT_EQ(part.exit_code, 0) << part.err;
        const auto p = nlohmann::json::parse(part.out);
        EXPECT_EQ(p["truncated"], true);
        EXPECT_NEAR(p["a4_hz_est"].get<double>(), 442.0, 0.1);
        const double share = p["frames_total"].get<double>() / f["frames_total"].get<double>();
        EXPECT_GT(share, 0.4);
        EXPECT_LT(share, 0.75);
        const std::string line =
            "orlune: warning: '" + cut.string() + "' is incomplete (truncated: ";
        EXPECT_NE(part.err.find(line), std::string::npos) << part.err;
        EXPECT_NE(part.err.find("s of 4.0 s decoded"), std::string::npos) << part.err;
    }
}
