// The analysis measures what a real synthesiser sounds: a chromatic scale played through
// orlune in Werckmeister III at A4 = 442 Hz, rendered by FluidSynth, analysed by
// `orlune --analyze`. FluidSynth's General MIDI samples are a few cents off equal temperament
// each, so the same scale is also rendered with the bends centred (equal temperament at 440 Hz)
// and analysed; the tuning is read as the difference of the two analyses.
#include <cmath>

#include "integration/fluidsynth_render.hpp"
#include "support/temperament_values.hpp"

using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

const char* const CLASS_NAMES[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                     "F#", "G",  "G#", "A",  "A#", "B"};

nlohmann::json analyze(const std::filesystem::path& wav, const std::filesystem::path& home,
                       const std::filesystem::path& log) {
    ChildProcess run(orlune_binary(), {"--analyze", wav.string(), "--tonic", "C"},
                     {{"HOME", home.string()}, {"ORLUNE_HOME", (home / "data").string()}}, log);
    EXPECT_EQ(run.wait(60s), 0) << run.output();
    const std::string out = run.output();
    // Standard output holds the one JSON object; the log may have gone to the same file.
    const auto begin = out.find('{');
    const auto end = out.rfind('}');
    if (begin == std::string::npos || end == std::string::npos) return {};
    return nlohmann::json::parse(out.substr(begin, end - begin + 1), nullptr, false);
}

TEST_F(HeadlessMidi, AnalysisReadsTheTemperamentAFluidSynthRenderingSounds) {
    for (const char* tool : {FLUIDSYNTH, SOUND_FONT})
        ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is missing (scripts/deps.sh)";
    write_json(data_dir() / "last_tuning.json",
               {{"mode", "Werckmeister III"}, {"tonic", "C"}, {"a4_hz", 442.0}});
    auto orlune = start();
    const auto received = synth->received();
    const std::vector<Bytes> setup(received.begin(), received.begin() + 112);

    // What orlune sends for each key of the octave above middle C: bend, note-on, note-off.
    std::vector<std::vector<Bytes>> per_key;
    ASSERT_TRUE(play_octave(*kbd, *synth, per_key));
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();

    // Two files: the scale as sent, and the same scale with every bend centred.
    constexpr double SLOT = 1.2, HOLD = 1.0, START = 0.1;
    MidiFileWriter tuned, plain;
    for (auto* midi : {&tuned, &plain}) {
        for (const auto& m : setup)
            midi->at(0, m);
        for (std::uint8_t ch = 0; ch < 16; ++ch)
            midi->at(0, {static_cast<std::uint8_t>(0xC0 | ch), PROGRAM});
    }
    for (std::size_t i = 0; i < per_key.size(); ++i) {
        const auto& sent = per_key[i];
        ASSERT_EQ(sent.size(), 3u);
        ASSERT_EQ(sent[0][0] & 0xF0, 0xE0);
        const double at = START + static_cast<double>(i) * SLOT;
        tuned.at(at, sent[0]);
        plain.at(at, {sent[0][0], 0, 64});
        for (auto* midi : {&tuned, &plain}) {
            midi->at(at, sent[1]);
            midi->at(at + HOLD, sent[2]);
        }
    }
    const auto dir = home.path();
    tuned.save(dir / "tuned.mid");
    plain.save(dir / "plain.mid");
    ASSERT_TRUE(render_with_fluidsynth(dir / "tuned.mid", dir / "tuned.wav", dir / "fs1.out"));
    ASSERT_TRUE(render_with_fluidsynth(dir / "plain.mid", dir / "plain.wav", dir / "fs2.out"));

    const auto t = analyze(dir / "tuned.wav", dir, dir / "analyze1.out");
    const auto p = analyze(dir / "plain.wav", dir, dir / "analyze2.out");
    ASSERT_TRUE(t.is_object() && p.is_object()) << t.dump() << p.dump();

    // The global offset: the tuned rendering lies about +7.85 cents above the plain one. (Both
    // carry FluidSynth's own sample detuning, a few cents, which the difference removes.)
    const double global = t["global_offset_cents"].get<double>();
    const double plain_global = p["global_offset_cents"].get<double>();
    std::printf("global offset: tuned %+.3f, plain %+.3f cents\n", global, plain_global);
    EXPECT_NEAR(global - plain_global, 1200.0 * std::log2(442.0 / 440.0), 1.5);
    EXPECT_NEAR(t["a4_hz_est"].get<double>() / p["a4_hz_est"].get<double>(), 442.0 / 440.0, 0.001);
    // Each class's distance from equal temperament at 440 Hz in the two renderings; their
    // difference is what orlune added: the A4 shift plus the temperament.
    auto rel = [](const nlohmann::json& profile, int pc) {
        return profile["offsets_by_class"][CLASS_NAMES[pc]].get<double>() +
               profile["global_offset_cents"].get<double>();
    };
    const double a_shift = rel(t, 9) - rel(p, 9);
    EXPECT_NEAR(a_shift, 1200.0 * std::log2(442.0 / 440.0), 1.5);
    for (int pc = 0; pc < 12; ++pc) {
        EXPECT_EQ(t["counts_by_class"][CLASS_NAMES[pc]].get<int>() > 0, true) << CLASS_NAMES[pc];
        const double measured = (rel(t, pc) - rel(p, pc)) - a_shift;
        std::printf("%-2s intended %+.3f, measured %+.3f cents\n", CLASS_NAMES[pc],
                    WERCKMEISTER_III[pc], measured);
        EXPECT_NEAR(measured, WERCKMEISTER_III[pc], 1.5) << CLASS_NAMES[pc];
    }
}

} // namespace
