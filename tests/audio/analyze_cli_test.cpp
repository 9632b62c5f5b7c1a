// orlune --analyze on real files: the built program, with HOME and ORLUNE_HOME in a fresh
// folder each.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/test_support.hpp"

using orlune::test::read_text_file;
using orlune::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A 16-bit mono PCM WAV file declaring `rate`, around `pcm`.
std::string wav_pcm16(std::uint32_t rate, const std::string& pcm) {
    std::string h = "RIFF";
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](std::uint16_t v) {
        h.push_back(static_cast<char>(v & 0xff));
        h.push_back(static_cast<char>(v >> 8));
    };
    u32(static_cast<std::uint32_t>(36 + pcm.size()));
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    h += "data";
    u32(static_cast<std::uint32_t>(pcm.size()));
    return h + pcm;
}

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

    // `env` is put before the command as it is ("ORLUNE_DEBUG=1 ..."). The program runs in
    // `cwd` when one is given, with standard input from `input` (else the test's own), and is
    // stopped after a generous minute so that a hang fails instead of blocking the suite.
    CliRun analyze(const std::vector<std::string>& args, const std::string& env = "",
                   const fs::path& cwd = {}, const fs::path& input = {}) {
        std::string command = cwd.empty() ? "" : "cd '" + cwd.string() + "' && ";
        command += env + " HOME='" + home.string() + "' ORLUNE_HOME='" + data.string() +
                   "' timeout 60 '" + orlune::test::orlune_binary() + "'";
        for (const auto& a : args)
            command += " '" + a + "'";
        if (!input.empty()) command += " <'" + input.string() + "'";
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
    // 15 KB that a 1 Hz header would stretch into two hours at 44.1 kHz.
    const fs::path one_hz = dir / "one_hz.wav";
    orlune::test::write_text_file(one_hz, wav_pcm16(1, std::string(15000, '\x10')));
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--analyze", text.string()}, 1, "not_audio.wav"},
        {{"--analyze", (dir / "missing.flac").string()}, 1, "missing.flac"},
        // The command line speaks English, also where the window speaks the interface language.
        {{"--analyze", empty.string()},
         1,
         "orlune: cannot analyse '" + empty.string() + "': the file is empty or contains no audio"},
        {{"--analyze", silence.string()},
         1,
         "orlune: cannot analyse '" + silence.string() +
             "': no reliable pitch was found in the recording (level too low or sound too "
             "polyphonic?)"},
        {{"--analyze", one_hz.string()}, 1, "implausible sample rate 1 Hz"},
        {{"--analyze", silence.string(), "--tonic", "H"}, 2, "--tonic"},
        {{"--analyze"}, 2, "--analyze"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CliRun run = analyze(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.find("Tom/"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Fann "), std::string::npos) << run.err;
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

// The file argument is a path to a local file, whatever it looks like: a file named like FFmpeg's
// standard-input protocol is read as that file (standard input holds another tone), a concat
// list that names a real recording is no recording, and a named pipe is refused without waiting
// for a writer.
TEST_F(AnalyzeCli, TheFileArgumentIsAlwaysALocalFile) {
    const fs::path a442 = dir / "a442.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 -b 16 '" + a442.string() +
                           "' synth 2 sine 442 vol 0.5 >/dev/null 2>&1")
                              .c_str()),
              0);
    // E4 at 330 Hz, in a file literally named "pipe:0".
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 -b 16 -t wav '" + (dir / "pipe:0").string() +
                           "' synth 2 sine 330 vol 0.5 >/dev/null 2>&1")
                              .c_str()),
              0);
    orlune::test::write_text_file(dir / "list.ffconcat", "ffconcat version 1.0\nfile 'a442.wav'\n");
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);

    struct Case {
        const char* arg; // relative to the temporary folder, where the program runs
        int exit_code;
        std::string expect; // the most used tone on success, else a part of the error
    };
    const Case cases[] = {
        {"pipe:0", 0, "E"},
        {"list.ffconcat", 1, "'list.ffconcat': not a readable audio file (format 'concat'"},
        {"fifo.wav", 1, "'fifo.wav': not a readable audio file (a named pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        const CliRun run = analyze({"--analyze", c.arg}, "", dir.path(), a442);
        ASSERT_EQ(run.exit_code, c.exit_code) << run.err;
        if (c.exit_code == 0) {
            const auto j = nlohmann::json::parse(run.out);
            EXPECT_EQ(j["most_used_tone"], c.expect);
            EXPECT_NEAR(j["a4_hz_est"].get<double>(), 440.0 * 330.0 / 329.6276, 0.1);
        } else {
            EXPECT_NE(run.err.find(c.expect), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
        }
    }
}
