// A real synthesiser as the peer: what orlune sends for one octave in a temperament and in a
// 19-tone Scala scale is rendered by FluidSynth and the pitches are measured. FluidSynth's General MIDI samples are
// themselves a few cents off equal temperament, so each key is also rendered without a bend,
// and the tuning is checked as the distance between the two renderings of the same key.
#include "integration/fluidsynth_render.hpp"

#include <functional>

using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

// The published row of Valotti (1754), cents from 12-TET for C..B.
constexpr double VALOTTI[12] = {5.865,  0,    1.955, 3.91, -1.955, 7.82,
                                -1.955, 3.91, 1.955, 0,    5.865,  -3.91};

class FluidSynthPeer : public HeadlessMidi {
protected:
    // Starts orlune on the saved tuning, plays the octave above middle C and has FluidSynth
    // render it: every key must sound `intended(key)` cents from equal temperament.
    void expect_octave_sounds(const std::function<double(int)>& intended);
};

void FluidSynthPeer::expect_octave_sounds(const std::function<double(int)>& intended) {
    for (const char* tool : {FLUIDSYNTH, AUBIOPITCH, SOUND_FONT})
        ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is missing (scripts/deps.sh)";
    auto orlune = start();
    const auto received = synth->received();
    const std::vector<Bytes> setup(received.begin(), received.begin() + 112);

    // What orlune sends for each key of the octave above middle C: bend, note-on, note-off.
    std::vector<std::vector<Bytes>> per_key;
    ASSERT_TRUE(play_octave(*kbd, *synth, per_key));
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();

    // Each key twice, 2 s apart: first unbent on the out note orlune chose, then as sent.
    constexpr double SLOT = 2.0, HOLD = 1.5, START = 0.1;
    MidiFileWriter midi;
    for (const auto& m : setup)
        midi.at(0, m);
    for (std::uint8_t ch = 0; ch < 16; ++ch)
        midi.at(0, {static_cast<std::uint8_t>(0xC0 | ch), PROGRAM});
    for (std::size_t i = 0; i < per_key.size(); ++i) {
        const auto& sent = per_key[i];
        ASSERT_EQ(sent.size(), 3u);
        const Bytes& bend = sent[0];
        const Bytes& on = sent[1];
        const Bytes& off = sent[2];
        ASSERT_EQ(bend[0] & 0xF0, 0xE0);
        ASSERT_EQ(on[0] & 0xF0, 0x90);
        const std::uint8_t status_ch = on[0] & 0x0F;
        const double reference = START + 2 * i * SLOT;
        midi.at(reference, {static_cast<std::uint8_t>(0xE0 | status_ch), 0, 64});
        midi.at(reference, on);
        midi.at(reference + HOLD, {static_cast<std::uint8_t>(0x80 | status_ch), on[1], 64});
        const double tuned = reference + SLOT;
        midi.at(tuned, bend);
        midi.at(tuned, on);
        midi.at(tuned + HOLD, off);
    }
    const auto mid = home.path() / "octave.mid";
    const auto wav = home.path() / "octave.wav";
    midi.save(mid);

    ASSERT_TRUE(render_with_fluidsynth(mid, wav, home.path() / "fluidsynth.out"));
    ChildProcess measure(AUBIOPITCH,
                         {"-i", wav.string(), "-p", "yin", "-u", "midi", "-B", "4096", "-H", "512"},
                         {}, home.path() / "aubiopitch.out");
    ASSERT_EQ(measure.wait(60s), 0) << measure.output();
    const auto track = read_pitch_track(measure.output());
    ASSERT_FALSE(track.empty()) << measure.output();

    for (std::size_t i = 0; i < per_key.size(); ++i) {
        const int key = 60 + static_cast<int>(i);
        const double reference = START + 2 * i * SLOT;
        // The steady middle of each note, away from attack and release.
        const double plain = median_pitch(track, reference + 0.4, reference + 1.4);
        const double tuned = median_pitch(track, reference + SLOT + 0.4, reference + SLOT + 1.4);
        ASSERT_GT(plain, 0.0) << key;
        ASSERT_GT(tuned, 0.0) << key;
        const int out_note = per_key[i][1][1];
        const double sounding_cents = (tuned - plain) * 100.0 + (out_note - key) * 100.0;
        std::printf("key %d: intended %+.3f, sounding %+.3f cents\n", key, intended(key),
                    sounding_cents);
        EXPECT_NEAR(sounding_cents, intended(key), 1.5)
            << "key " << key << ": the synthesiser sounds " << sounding_cents
            << " cents from equal temperament";
    }
}

TEST_F(FluidSynthPeer, SoundsTheTemperamentsPitches) {
    write_json(data_dir() / "last_tuning.json", {{"mode", "Valotti (1754)"}, {"a4_hz", 440.0}});
    expect_octave_sounds([](int key) { return VALOTTI[key % 12]; });
}

// 19 equal steps from middle C (no mapping): keys move up to half a semitone and more away
// from their own note, so the out note differs from the key.
TEST_F(FluidSynthPeer, SoundsTheNineteenToneScalesPitches) {
    std::string scl = "! 19-edo.scl\n19 equal steps\n19\n";
    for (int i = 1; i < 19; ++i)
        scl += std::to_string(1200.0 * i / 19) + "\n";
    scl += "2/1\n";
    write_json(data_dir() / "last_tuning.json",
               {{"mode", "19 equal steps"},
                {"a4_hz", 440.0},
                {"scala",
                 {{"scl_name", "19-edo.scl"}, {"scl", scl}, {"kbm_name", nullptr},
                  {"kbm", nullptr}, {"load_a4_hz", 440.0}}}});
    expect_octave_sounds([](int key) { return 1200.0 * (key - 60) / 19 - 100.0 * (key - 60); });
}

} // namespace
