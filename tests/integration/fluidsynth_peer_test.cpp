// A real synthesiser as the peer: what orlune sends for one octave in a temperament and in a
// 19-tone Scala scale, over MPE and over MIDI Tuning Standard messages, is rendered by
// FluidSynth and the pitches are measured. FluidSynth's General MIDI samples are themselves a
// few cents off equal temperament, so each key is also rendered untuned, and the tuning is
// checked as the distance between the two renderings of the same key.
#include "integration/fluidsynth_render.hpp"
#include "support/temperament_values.hpp"

#include <functional>

using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

class FluidSynthPeer : public HeadlessMidi {
protected:
    // Starts orlune on the saved tuning, plays the octave above middle C and has FluidSynth
    // render it: every key must sound `intended(key)` cents from equal temperament.
    void expect_octave_sounds(const std::function<double(int)>& intended);
    // The same with the synthesiser's output set to MTS: notes on their own keys, each key
    // tuned by the table orlune sends.
    void expect_octave_sounds_over_mts(const std::function<double(int)>& intended);
    // Measures each key's two renderings (starting at slots(i): untuned at out_notes[i], tuned)
    // and compares the distance, plus the untuned note's own distance from the key, with
    // intended(key).
    using Slots = std::function<std::pair<double, double>(std::size_t)>;
    void measure(const std::filesystem::path& mid, const std::vector<int>& out_notes,
                 const Slots& slots, const std::function<double(int)>& intended);

    static constexpr double SLOT = 2.0, HOLD = 1.5, START = 0.1;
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
    midi.save(mid);
    std::vector<int> out_notes;
    for (const auto& sent : per_key) out_notes.push_back(sent[1][1]);
    measure(mid, out_notes,
            [](std::size_t i) {
                return std::pair{START + 2 * i * SLOT, START + 2 * i * SLOT + SLOT};
            },
            intended);
}

void FluidSynthPeer::expect_octave_sounds_over_mts(const std::function<double(int)>& intended) {
    for (const char* tool : {FLUIDSYNTH, AUBIOPITCH, SOUND_FONT})
        ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is missing (scripts/deps.sh)";
    auto ports = read_json("midi_ports.json");
    ports["mts_outputs"] = {synth->name()};
    write_json(data_dir() / "midi_ports.json", ports);
    // RPN 4 and 3 on sixteen channels, then the 128 keys in eight messages.
    auto orlune = start(16 * 10 + 8);
    const auto received = synth->received();
    const std::vector<Bytes> setup(received.begin(), received.begin() + 16 * 10 + 8);
    ASSERT_EQ(setup.back()[0], 0xF0);

    // What orlune sends for each key: its tuning (when the key needs one), note-on, note-off.
    std::vector<std::vector<Bytes>> per_key;
    for (int key = 60; key < 72; ++key) {
        synth->clear();
        kbd->note_on(key, 100);
        ASSERT_TRUE(synth->wait_for(note_on(1, key, 100))) << key;
        kbd->note_off(key);
        ASSERT_TRUE(synth->wait_for(note_off(1, key))) << key;
        per_key.push_back(synth->received());
    }
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();

    // Each key twice: first its own sample at the equal-tempered note nearest to the intended
    // pitch (the key set there by a tuning message of the test's own, as MPE's reference is
    // the out note unbent), then orlune's table again and the key as sent. Measuring both
    // near the same pitch keeps the pitch tracker's own bias out of the comparison.
    const std::size_t n = per_key.size();
    const Slots slots = [](std::size_t i) {
        return std::pair{START + 2 * i * SLOT, START + 2 * i * SLOT + SLOT};
    };
    std::vector<int> reference_notes;
    MidiFileWriter midi;
    for (const auto& m : setup)
        midi.at(0, m);
    for (std::uint8_t ch = 0; ch < 16; ++ch)
        midi.at(0, {static_cast<std::uint8_t>(0xC0 | ch), PROGRAM});
    const std::vector<Bytes> table(setup.end() - 8, setup.end());
    for (std::size_t i = 0; i < n; ++i) {
        const auto key = static_cast<std::uint8_t>(60 + i);
        const int nearest = static_cast<int>(std::lround(key + intended(key) / 100.0));
        reference_notes.push_back(nearest);
        const auto [reference, tuned] = slots(i);
        midi.at(reference - 0.05, {0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, key,
                                   static_cast<std::uint8_t>(nearest), 0x00, 0x00, 0xF7});
        midi.at(reference, {0x90, key, 100});
        midi.at(reference + HOLD, {0x80, key, 64});
        for (const auto& m : table)
            midi.at(tuned - 0.05, m);
        for (const auto& m : per_key[i])
            midi.at((m[0] & 0xF0) == 0x80 ? tuned + HOLD : tuned, m);
    }
    const auto mid = home.path() / "octave-mts.mid";
    midi.save(mid);
    measure(mid, reference_notes, slots, intended);
}

void FluidSynthPeer::measure(const std::filesystem::path& mid, const std::vector<int>& out_notes,
                             const Slots& slots, const std::function<double(int)>& intended) {
    const auto wav = std::filesystem::path(mid).replace_extension(".wav");
    ASSERT_TRUE(render_with_fluidsynth(mid, wav, home.path() / "fluidsynth.out"));
    ChildProcess pitch(AUBIOPITCH,
                       {"-i", wav.string(), "-p", "yin", "-u", "midi", "-B", "4096", "-H", "512"},
                       {}, home.path() / "aubiopitch.out");
    ASSERT_EQ(pitch.wait(60s), 0) << pitch.output();
    const auto track = read_pitch_track(pitch.output());
    ASSERT_FALSE(track.empty()) << pitch.output();

    for (std::size_t i = 0; i < out_notes.size(); ++i) {
        const int key = 60 + static_cast<int>(i);
        const auto [reference, tuned_at] = slots(i);
        // The steady middle of each note, away from attack and release.
        const double plain = median_pitch(track, reference + 0.4, reference + 1.4);
        const double tuned = median_pitch(track, tuned_at + 0.4, tuned_at + 1.4);
        ASSERT_GT(plain, 0.0) << key;
        ASSERT_GT(tuned, 0.0) << key;
        // The note the untuned rendering sounded: MPE's out note, MTS's nearest note.
        const int out_note = out_notes[i];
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

TEST_F(FluidSynthPeer, SoundsTheTemperamentsPitchesOverMts) {
    write_json(data_dir() / "last_tuning.json", {{"mode", "Valotti (1754)"}, {"a4_hz", 440.0}});
    expect_octave_sounds_over_mts([](int key) { return VALOTTI[key % 12]; });
}

// 19 equal steps from middle C (no mapping): keys move up to half a semitone and more away
// from their own note, so the out note differs from the key.
void save_nineteen_tone_scale(const std::filesystem::path& last_tuning) {
    std::string scl = "! 19-edo.scl\n19 equal steps\n19\n";
    for (int i = 1; i < 19; ++i)
        scl += std::to_string(1200.0 * i / 19) + "\n";
    scl += "2/1\n";
    std::ofstream(last_tuning) << nlohmann::json{
        {"mode", "19 equal steps"},
        {"a4_hz", 440.0},
        {"scala",
         {{"scl_name", "19-edo.scl"}, {"scl", scl}, {"kbm_name", nullptr}, {"kbm", nullptr},
          {"load_a4_hz", 440.0}}}}.dump();
}

double nineteen_tone_cents(int key) {
    return 1200.0 * (key - 60) / 19 - 100.0 * (key - 60);
}

TEST_F(FluidSynthPeer, SoundsTheNineteenToneScalesPitches) {
    save_nineteen_tone_scale(data_dir() / "last_tuning.json");
    expect_octave_sounds(nineteen_tone_cents);
}

TEST_F(FluidSynthPeer, SoundsTheNineteenToneScalesPitchesOverMts) {
    save_nineteen_tone_scale(data_dir() / "last_tuning.json");
    expect_octave_sounds_over_mts(nineteen_tone_cents);
}

} // namespace
