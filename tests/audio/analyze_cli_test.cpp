// orlune --analyze on real files: the built program, with HOME and ORLUNE_HOME in a fresh
// folder each.
#include <cstdlib>
#include <filesystem>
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

    CliRun analyze(const std::vector<std::string>& args) {
        std::string command = "HOME='" + home.string() + "' ORLUNE_HOME='" + data.string() + "' '" +
                              orlune::test::orlune_binary() + "'";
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
              "frames_used", "frames_total", "most_used_tone", "custom_targets"})
            EXPECT_TRUE(j.contains(key)) << key;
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
