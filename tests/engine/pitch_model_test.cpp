// One truth about pitch: in every mode, with chords held, what the engine says a key sounds at
// (its reference frequency, as the tuner and the reference notes ask it, and the Scala export)
// is what a synthesiser receives when the key is played: the MPE bend decoded, and the MTS
// output's key table read as a synthesiser reads it.
#include <cmath>
#include <functional>
#include <map>

#include "engine/engine_api.hpp"
#include "engine/scala_export.hpp"
#include "engine_fixture.hpp"
#include "support/mts_synth.hpp"
#include "tuning/scala_file.hpp"
#include "tuning/scale_tuning.hpp"

namespace orlune::test {
namespace {

// A bend step over ±48 semitones: what the MPE wire can resolve.
constexpr double MPE_BEND_STEP_CENTS = 4800.0 / 8192.0;
constexpr double MTS_TOLERANCE_CENTS = 0.01;

// A just major scale on the white keys, A4 of the mapping at 432 Hz; the black keys are silent.
constexpr const char* WHITE_SCL = "! white.scl\nJust major\n 7\n 9/8\n 5/4\n 4/3\n 3/2\n 5/3\n"
                                  " 15/8\n 2/1\n";
constexpr const char* WHITE_KBM = "! white.kbm\n12\n0\n127\n60\n69\n432.0\n7\n"
                                  "0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";

double hz_to_cents(double hz) {
    return 1200.0 * std::log2(hz / 440.0);
}

class PitchModelTest : public EngineTest {
protected:
    // "synth" speaks MPE, "synth 2" MTS; both get the set-ups through the worker.
    void start() {
        mts_ = MtsSynth{};
        make_engine(false);
        engine->set_output_protocol("synth 2", OutputProtocol::mts);
        engine->connect_out("synth");
        engine->connect_out("synth 2");
        engine->run_worker_pass();
    }

    // What the MPE synthesiser hears for the note that sounds on a channel, in cents from 440 Hz
    // equal temperament at key 69: its key plus the channel's last bend.
    double mpe_cents(int channel) const {
        std::map<int, int> bend;
        int key = -1;
        for (const MidiMessage& m : sent()) {
            if (m.channel() != channel) continue;
            if (m.type() == MidiType::pitchwheel) bend[channel] = m.pitch();
            if (m.type() == MidiType::note_on && m.velocity() > 0) key = m.note();
        }
        return 100.0 * (key - 69) + bend[channel] * 4800.0 / 8191.0;
    }

    // Forgets what the outputs were sent; the MTS synthesiser keeps what it heard.
    void clear_sent() {
        mts_.play(backend->wire("synth 2"));
        backend->clear_all_sent();
    }
    MtsSynth mts_now() const {
        MtsSynth synth = mts_;
        synth.play(backend->wire("synth 2"));
        return synth;
    }
    // What the MTS synthesiser plays for the newest note, in the same cents.
    double mts_cents_of_newest() const {
        const MtsSynth synth = mts_now();
        const auto& note = synth.started.back();
        return 100.0 * (synth.key_pitch(note.channel, note.key) - 69.0);
    }
    std::size_t mts_started() const { return mts_now().started.size(); }

    // The channel the engine plays a key on, none when it does not sound.
    std::optional<int> channel_of(int key) const {
        for (const auto& e : engine->active_notes_snapshot())
            if (e.note == key) return e.record.channel;
        return std::nullopt;
    }

    MtsSynth mts_;
};

TEST_F(PitchModelTest, EveryAnswerAboutPitchIsWhatTheSynthesiserPlays) {
    struct Mode {
        const char* name;
        std::function<void(Engine&)> enter;
        bool fixed; // the export holds every key, not only the octave above the tonic
    };
    const Mode modes[] = {
        {"temperament with tonic D",
         [](Engine& e) {
             e.select_temperament("Werckmeister III (1691)", nullptr);
             e.set_current_tonic(2);
             e.on_tonic_changed_with_pitch_field_update("D", nullptr);
         },
         true},
        {"world tuning with its tonal centre moved to E",
         [](Engine& e) {
             e.select_world_temperament("1/4-komma Meantone (1500-tal)", nullptr);
             e.recalculate_tonal_center("E", nullptr);
         },
         true},
        {"scale with a mapping",
         [](Engine& e) {
             e.load_scale(make_scale_tuning(parse_scl(WHITE_SCL, "white.scl"),
                                            parse_kbm(WHITE_KBM, "white.kbm"), "white.scl",
                                            "white.kbm", e.get_a4()),
                          nullptr, true);
         },
         true},
        {"Tavren without a tonic", [](Engine& e) { e.activate_tavren_auto(nullptr); }, false},
        {"Tavren with tonic A",
         [](Engine& e) {
             e.activate_tavren_auto(nullptr);
             e.set_current_tonic(9);
             e.on_tonic_changed_with_pitch_field_update("A", nullptr);
         },
         false},
        {"mild consonance", [](Engine& e) { e.activate_mild_consonance(nullptr); }, false},
        {"strict consonance", [](Engine& e) { e.activate_strict_consonance(nullptr); }, false},
    };
    const std::vector<std::vector<int>> chords = {{}, {48, 55, 64}, {50, 57, 65, 72}};

    for (const Mode& mode : modes) {
        for (const auto& chord : chords) {
            SCOPED_TRACE(std::string(mode.name) + ", " + std::to_string(chord.size()) + " held");
            start();
            mode.enter(*engine);
            engine->set_a4_and_shift(443.0, nullptr);
            // Bends go straight to the outputs: the comparison is with where a note arrives.
            engine->set_glide_enabled(false);
            EngineApi api(*engine, nullptr);
            for (int key : chord)
                press(key);
            // Keys struck together are tuned together; the keys asked about come later.
            clock.advance(1.0);

            // The keys held: what the model says is what sounds on both outputs.
            for (int key : chord) {
                const auto ch = channel_of(key);
                ASSERT_TRUE(ch) << key;
                EXPECT_NEAR(mpe_cents(*ch), hz_to_cents(engine->ref_freq_for_midi(key)),
                            MPE_BEND_STEP_CENTS / 2 + 1e-9)
                    << "held key " << key;
            }

            // The export, read back as another program reads it.
            const ScalaFiles files = scala_export(*engine);
            const KeyFrequencies exported = key_frequencies(parse_scl(files.scl, "x.scl"),
                                                            parse_kbm(files.kbm, "x.kbm"), 440.0);
            const int tonic = engine->get_current_tonic().value_or(0);
            // An automatic mode's export is one octave from the tonic, repeated.
            for (int key = 0; key < 128; ++key) {
                const auto hz = exported[static_cast<std::size_t>(key)];
                const bool in_exported_octave = key >= 60 + tonic && key < 72 + tonic;
                if (hz && (mode.fixed || in_exported_octave))
                    EXPECT_NEAR(hz_to_cents(*hz), hz_to_cents(engine->ref_freq_for_midi(key)),
                                0.001)
                        << "export, key " << key;
            }

            for (int key = 36; key <= 96; ++key) {
                if (channel_of(key)) continue; // held
                const double model = hz_to_cents(engine->ref_freq_for_midi(key));
                EXPECT_DOUBLE_EQ(api.get_ref_freq_for_midi(key), engine->ref_freq_for_midi(key));

                // A reference note on the key.
                clear_sent();
                const std::size_t mts_before = mts_started();
                if (engine->play_reference_note(key, 500)) {
                    EXPECT_NEAR(hz_to_cents(played_hz(sent())), model, MPE_BEND_STEP_CENTS / 2 + 1e-9)
                        << "reference note, key " << key;
                    engine->stop_reference_note(key);
                }

                // The key played.
                clear_sent();
                press(key);
                const auto ch = channel_of(key);
                if (!ch) {
                    // Only a silent key of the scale plays nothing.
                    EXPECT_EQ(engine->get_temperament_cents_for_midi(key), 0.0) << key;
                } else {
                    EXPECT_NEAR(mpe_cents(*ch), model, MPE_BEND_STEP_CENTS / 2 + 1e-9)
                        << "MPE, key " << key;
                    ASSERT_GT(mts_started(), mts_before);
                    EXPECT_NEAR(mts_cents_of_newest(), model, MTS_TOLERANCE_CENTS)
                        << "MTS, key " << key;
                    // The keyboard view's colour: the same pitch as a deviation from A4's grid.
                    EXPECT_NEAR(engine->get_temperament_cents_for_midi(key),
                                model - 100.0 * (key - 69) - engine->get_global_offset_cents(),
                                1e-6)
                        << key;
                }
                release(key);
                clock.advance(1.0);
            }
            engine.reset();
        }
    }
}

} // namespace
} // namespace orlune::test
