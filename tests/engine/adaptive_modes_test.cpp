// The adaptive modes in the engine: the Tavren automat's note path and activation, the
// consonance modes' retune after note events, and the tonic operations.
#include "engine_fixture.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/json_file.hpp"
#include "tuning/tavren_tables.hpp"
#include "tuning/temperament_library.hpp"

using namespace orlune;
using namespace orlune::test;

namespace {

class RelayPanelSink : public RecordingSink {
public:
    bool has_relay_panel() const override { return true; }
    void update_tavren_relay_status(const RelayStatus& status) override {
        std::lock_guard lk(m);
        statuses.push_back(status);
    }
    std::vector<RelayStatus> all() {
        std::lock_guard lk(m);
        return statuses;
    }

private:
    std::mutex m;
    std::vector<RelayStatus> statuses;
};

class AdaptiveModesTest : public EngineTest {
protected:
    // The bends last sent on each channel.
    std::map<int, MidiMessage> last_bends() const {
        std::map<int, MidiMessage> out;
        for (const auto& m : sent())
            if (m.type() == MidiType::pitchwheel) out[m.channel()] = m;
        return out;
    }
    nlohmann::json saved() {
        engine->prefs().flush_last_tuning();
        return nlohmann::json::parse(read_text_file(dir.path() / "last_tuning.json"));
    }
    // Holds the keys for the settling window, then lets the automat evaluate.
    void settle(double seconds = 0.35) {
        clock.advance(seconds);
        engine->relay_system()->update(clock.now());
    }
    // The relay timing thread: one update every 10 ms for the given time.
    void run_relay_thread(double seconds) {
        for (long ms = 10; ms <= std::lround(seconds * 1000); ms += 10) {
            clock.advance(0.01);
            engine->relay_system()->update(clock.now());
        }
    }
    // What each sounding key sounds at, in cents from 12-TET, from the last bend sent on its
    // channel (A4 440 Hz, so no offset).
    std::map<int, double> sounding_cents() const {
        std::map<int, double> by_channel;
        for (const auto& m : sent())
            if (m.type() == MidiType::pitchwheel)
                by_channel[m.channel()] = m.pitch() * 4800.0 / 8191.0;
        std::map<int, double> out;
        for (const auto& e : engine->active_notes_snapshot())
            out[e.note] = by_channel.at(e.record.channel);
        return out;
    }
    // The interval from key a up to key b as it sounds, in cents.
    static double sounding_interval(const std::map<int, double>& c, int a, int b) {
        return 100.0 * (b - a) + c.at(b) - c.at(a);
    }
    // Ratios 5/4 and 3/2. A sounding interval counts as pure within a cent: two bends of
    // 0.59-cent steps, and the variant table's fifth is 0.24 cents narrow.
    static constexpr double JUST_THIRD = 386.3137;
    static constexpr double JUST_FIFTH = 701.9550;
    static constexpr double WITHIN = 1.0;
};

TEST_F(AdaptiveModesTest, TavrenFirstNotesFollowTheFieldAndTheSelector) {
    make_engine();
    engine->create_glide_manager();
    engine->activate_tavren_auto(&sink);
    EXPECT_EQ(engine->tuning()->mode_name, "Tavren");
    EXPECT_FALSE(engine->tavren_field());
    press(64); // E4: the field becomes "C-dur", E's low variant
    EXPECT_EQ(engine->tavren_field(), PitchField::RF1);
    EXPECT_EQ(sent()[0], bend_cents(2, -13.6862864));
    EXPECT_EQ(sent()[1], MidiMessage::note_on(2, 64, 100));
    press(67); // G4 over E: the middle variant; E is not retuned
    EXPECT_EQ(sent().size(), 4u);
    EXPECT_EQ(sent()[2], bend_cents(3, 1.7107858));
    EXPECT_EQ(engine->cached_variant(7), 1);
    const auto on = sink.of<UiOn>();
    ASSERT_EQ(on.size(), 2u);
    EXPECT_DOUBLE_EQ(on[0].cents, -13.6862864);
    EXPECT_EQ(on[0].variant, 0);
    // A class keeps its variant in the Tavren mode after its last note ends.
    release(64);
    EXPECT_EQ(engine->cached_variant(4), 0);
}

TEST_F(AdaptiveModesTest, TavrenBendsCarryTheReferencePitch) {
    make_engine();
    engine->set_a4_and_shift(442.0, nullptr);
    engine->activate_tavren_auto(nullptr);
    press(64);
    EXPECT_EQ(sent()[0], bend_cents(2, -13.6862864 + 7.8514));
}

TEST_F(AdaptiveModesTest, TavrenActivationClearsOrKeepsTheTonic) {
    make_engine();
    engine->set_current_tonic(2);
    engine->relay_system()->set_tonic_lock(2);
    engine->activate_tavren_auto(&sink);
    EXPECT_FALSE(engine->get_current_tonic());
    EXPECT_EQ(saved()["mode"], "Tavren");
    EXPECT_TRUE(saved()["tonic"].is_null());
    EXPECT_TRUE(engine->glide_enabled());
    EXPECT_TRUE(sink.glide_box);

    engine->set_current_tonic(2);
    engine->activate_tavren_auto(nullptr, /*preserve_tonic=*/true, /*skip_save=*/true);
    EXPECT_EQ(engine->get_current_tonic(), 2);
    EXPECT_TRUE(saved()["tonic"].is_null()); // not saved
}

TEST_F(AdaptiveModesTest, StrictConsonanceSolvesEveryChord) {
    make_engine();
    engine->create_glide_manager();
    engine->activate_strict_consonance(&sink);
    engine->set_glide_enabled(false); // jumps, so the bytes show the solution at once
    EXPECT_EQ(engine->tuning()->mode_name, "Streng Konsonans");
    press(60);
    press(64);
    press(67);
    auto bends = last_bends();
    EXPECT_EQ(bends[2], bend_cents(2, 4.0));
    EXPECT_EQ(bends[3], bend_cents(3, -10.0));
    EXPECT_EQ(bends[4], bend_cents(4, 6.0));
    const auto notes = engine->active_notes_snapshot();
    EXPECT_NEAR(notes.entries[1].record.cents, -10.0, 1e-9);
    const auto updates = sink.of<UiUpdate>();
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back().note, 67);
    // Releasing E leaves the fifth C-G: -1 and +1.
    release(64);
    bends = last_bends();
    EXPECT_EQ(bends[2], bend_cents(2, -1.0));
    EXPECT_EQ(bends[4], bend_cents(4, 1.0));
}

TEST_F(AdaptiveModesTest, StrictConsonanceGlidesWhenGlidesAreOn) {
    make_engine();
    engine->create_glide_manager();
    engine->activate_strict_consonance(nullptr);
    ASSERT_TRUE(engine->glide_enabled());
    press(60);
    press(64);
    GlideManager* glide = engine->glide_manager();
    // The new note started at 12-TET; both glide to the dyad's solution.
    EXPECT_NEAR(glide->current_value(3, clock.now()), 0.0, 1e-9);
    clock.advance(glide->glide_time_s() + 0.01);
    glide->tick();
    EXPECT_NEAR(glide->current_value(2, clock.now()), 7.0, 1e-6);
    EXPECT_NEAR(glide->current_value(3, clock.now()), -7.0, 1e-6);
    EXPECT_EQ(last_bends()[3], bend_cents(3, -7.0));
}

TEST_F(AdaptiveModesTest, MildConsonanceRemembersAndSmooths) {
    make_engine();
    engine->create_glide_manager();
    engine->activate_mild_consonance(nullptr);
    engine->set_glide_enabled(false);
    press(60);
    press(64);
    EXPECT_EQ(last_bends()[2], bend_cents(2, 4.6943));
    EXPECT_EQ(last_bends()[3], bend_cents(3, -4.6943));
    pedal(0); // every pedal message re-solves
    EXPECT_EQ(last_bends()[2], bend_cents(2, 6.2404));
    EXPECT_EQ(last_bends()[3], bend_cents(3, -6.2404));
    // A mode switch and back forgets the memory.
    engine->activate_strict_consonance(nullptr);
    engine->activate_mild_consonance(nullptr);
    engine->set_glide_enabled(false);
    pedal(0);
    EXPECT_EQ(last_bends()[2], bend_cents(2, 4.6943));
}

TEST_F(AdaptiveModesTest, LockedBassKeepsItsPitch) {
    make_engine();
    engine->toggle_lock_bass_and_save(true);
    engine->activate_strict_consonance(nullptr);
    engine->set_glide_enabled(false);
    engine->set_a4_and_shift(442.0, nullptr);
    press(48);
    press(52);
    press(55);
    const auto bends = last_bends();
    EXPECT_EQ(bends.at(2), bend_cents(2, 7.8514)); // C3 stays where it started
    EXPECT_EQ(bends.at(3), bend_cents(3, -10.0 + 7.8514));
    EXPECT_EQ(bends.at(4), bend_cents(4, 6.0 + 7.8514));
}

TEST_F(AdaptiveModesTest, ConsonanceActivationClearsTonicAndSaves) {
    make_engine();
    engine->set_current_tonic(4);
    engine->activate_mild_consonance(&sink);
    EXPECT_FALSE(engine->get_current_tonic());
    EXPECT_EQ(engine->tuning()->mode, TuningMode::mild_consonance);
    EXPECT_EQ(saved()["mode"], "Mild Konsonans");
    EXPECT_TRUE(saved()["tonic"].is_null());
    // A fixed mode afterwards switches consonance off again.
    engine->temper_intervals_12tet(nullptr);
    EXPECT_EQ(engine->tuning()->mode, TuningMode::fixed);
}

TEST_F(AdaptiveModesTest, TonicChoiceMovesTheTavrenField) {
    make_engine();
    engine->activate_tavren_auto(nullptr);
    press(64);
    press(67);
    ASSERT_EQ(engine->tavren_field(), PitchField::RF1);
    backend->clear_all_sent();
    engine->set_current_tonic(7);
    engine->on_tonic_changed_with_pitch_field_update("G", &sink);
    EXPECT_EQ(engine->tavren_field(), PitchField::RF2);
    EXPECT_EQ(engine->relay_system()->get_active_field(), PitchField::RF2);
    // Locked to G's fields: asking for E's field is refused.
    // The sounding notes were retuned under "G-dur" (E allows 0, 2; G allows 1).
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(saved()["tonic"], "G");

    // The same tonic again: no field change, nothing retuned, but saved again.
    backend->clear_all_sent();
    std::filesystem::remove(dir.path() / "last_tuning.json");
    engine->on_tonic_changed_with_pitch_field_update("G", &sink);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(saved()["tonic"], "G");

    // Clearing: free choice again.
    engine->on_tonic_changed_with_pitch_field_update(std::nullopt, &sink);
    EXPECT_FALSE(engine->tavren_field());
}

TEST_F(AdaptiveModesTest, TonicInAFixedTemperamentMovesNothingSounding) {
    make_engine();
    engine->select_temperament("Pythagorean", nullptr);
    press(64);
    backend->clear_all_sent();
    engine->set_current_tonic(2);
    engine->on_tonic_changed_with_pitch_field_update("D", nullptr);
    EXPECT_TRUE(sent().empty());
    press(62); // D is now step 0: the row's C column
    EXPECT_EQ(sent()[0], bend_cents(3, -5.865));
}

TEST_F(AdaptiveModesTest, RecalculatingTheCentreKeepsEveryPitch) {
    make_engine();
    engine->set_current_tonic(2);
    std::array<double, 12> targets = EQUAL_TARGETS;
    targets[4] = 386.0;
    engine->apply_custom_intervals(targets, nullptr);
    press(66); // F#: 14 cents low
    press(62); // D
    backend->clear_all_sent();
    engine->recalculate_tonal_center("F#", &sink);
    EXPECT_NEAR(engine->get_a4(), 436.4562, 5e-5);
    EXPECT_EQ(engine->get_current_tonic(), 6);
    const double offset = engine->get_global_offset_cents();
    EXPECT_NEAR(offset, -14.0, 1e-9);
    // Same pitches: F# at 0 + (-14), D at 814 - 800 + (-14) = 0.
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{bend_cents(2, -14.0), bend_cents(3, 0.0)}));
    EXPECT_EQ(saved()["tonic"], "F#");
    EXPECT_NEAR(saved()["a4_hz"].get<double>(), 436.4562, 5e-5);
    EXPECT_DOUBLE_EQ(saved()["custom_intervals"][8].get<double>(), 814.0);

    // In the Tavren mode it does nothing.
    engine->activate_tavren_auto(nullptr);
    const double a4 = engine->get_a4();
    engine->recalculate_tonal_center("C", nullptr);
    EXPECT_EQ(engine->get_a4(), a4);
}

// Every world tuning, from every tonic to every other and back, with all twelve keys held: each
// key keeps its pitch, also where two steps share one target, and a key struck afterwards sounds
// where it did before.
TEST_F(AdaptiveModesTest, MovingTheCentreKeepsEverySoundingKeyInEveryWorldTuning) {
    make_engine();
    const double bend_step = MIDI_PB_RANGE_SEMITONES * 100.0 / 8192.0;
    // Key -> its pitch in cents from the key's equal-tempered pitch at 440 Hz, as it sounds.
    auto pitches = [&] {
        std::map<int, double> p;
        const double offset = engine->get_global_offset_cents();
        for (const auto& e : engine->active_notes_snapshot())
            p[e.note] = e.record.cents + offset;
        return p;
    };
    int moves = 0;
    ASSERT_EQ(WORLD_TEMPERAMENTS.size(), 12u);
    for (const auto& [name, targets] : WORLD_TEMPERAMENTS) {
        for (int from = 0; from < 12; ++from) {
            // The tuning's targets as its selection sets them, but without the saved record
            // that would make every move below write the file.
            set_targets(targets);
            engine->set_current_tonic(from);
            for (int key = 60; key < 72; ++key)
                press(key);
            const auto before = pitches();
            ASSERT_EQ(before.size(), 12u);
            for (int to = 0; to < 12; ++to) {
                for (int centre : {to, from}) {
                    const std::string where = name + ", " + std::string(note_names[from]) + " -> " +
                                              std::string(note_names[to]) +
                                              (centre == from ? " and back" : "");
                    backend->clear_all_sent();
                    engine->recalculate_tonal_center(std::string(note_names[centre]), nullptr);
                    ++moves;
                    ASSERT_EQ(engine->get_current_tonic(), centre) << where;
                    const auto after = pitches();
                    const auto bends = last_bends();
                    ASSERT_EQ(bends.size(), 12u) << where;
                    for (const auto& e : engine->active_notes_snapshot()) {
                        const double pitch = before.at(e.note);
                        EXPECT_NEAR(after.at(e.note), pitch, 0.01) << where << ", key " << e.note;
                        // The bend sent puts the key there, to within one bend step.
                        const double sent_pitch = 100.0 * (e.record.out_note - e.note) +
                                                  bends.at(e.record.channel).pitch() * bend_step;
                        EXPECT_NEAR(sent_pitch, pitch, bend_step) << where << ", key " << e.note;
                    }
                    // A key struck now sounds where its octave below was struck before.
                    for (int key = 72; key < 84; ++key) {
                        press(key);
                        EXPECT_NEAR(pitches().at(key), before.at(key - 12), 0.01)
                            << where << ", new key " << key;
                        release(key);
                    }
                }
            }
            for (int key = 60; key < 72; ++key)
                release(key);
        }
    }
    EXPECT_EQ(moves, 12 * 12 * 12 * 2);
}

TEST_F(AdaptiveModesTest, RelayPanelGetsTheAutomatStatus) {
    RelayPanelSink panel;
    make_engine();
    engine->attach_window(&panel);
    engine->activate_tavren_auto(&panel);
    press(64);
    const auto statuses = panel.all();
    ASSERT_FALSE(statuses.empty());
    const auto& s = statuses.back();
    EXPECT_EQ(s.active_field, 1);
    EXPECT_EQ(s.active_notes, std::set<int>{4});
    EXPECT_EQ(s.sm_notes, (std::set<int>{1, 4, 5, 9, 10}));
    EXPECT_EQ(s.active_notes_with_variants[4], 0);
}

TEST_F(AdaptiveModesTest, SavedAdaptiveModesAreRestored) {
    struct Case {
        const char* mode;
        TuningMode kind;
        bool consonance;
    } cases[] = {{"Tavren", TuningMode::tavren, false},
                 {"Mild Konsonans", TuningMode::mild_consonance, true},
                 {"Streng Konsonans", TuningMode::strict_consonance, true}};
    for (const auto& c : cases) {
        write_text_file(dir.path() / "last_tuning.json",
                        std::string(R"({"mode": ")") + c.mode + R"(", "tonic": "D"})");
        make_engine();
        EXPECT_EQ(engine->tuning()->mode_name, c.mode);
        EXPECT_EQ(engine->tuning()->mode, c.kind) << c.mode;
        // The Tavren mode keeps the saved tonic; the consonance modes ignore it.
        EXPECT_EQ(engine->get_current_tonic().has_value(), !c.consonance) << c.mode;
    }
}

TEST_F(AdaptiveModesTest, FieldChangeRetunesSoundingNotesAtTheNextKey) {
    make_engine();
    engine->create_glide_manager();
    engine->activate_tavren_auto(nullptr);
    press(66); // F#4 under "C-dur": its only allowed variant, the high one
    EXPECT_EQ(sent()[0], bend_cents(2, 10.2647148));
    clock.advance(0.05);
    press(73); // C#5
    clock.advance(0.05);
    release(73);
    // F# alone no longer fits RF1: the automat compensates to the nearest field of F#'s
    // r-group (RF11 before RF7) and completes the change after the switch delay.
    for (int i = 0; i < 10; ++i) {
        clock.advance(0.01);
        engine->relay_system()->update(clock.now());
    }
    EXPECT_EQ(engine->relay_system()->get_active_field(), PitchField::RF11);
    EXPECT_EQ(engine->tavren_field(), PitchField::RF1); // the note path has not seen it yet
    backend->clear_all_sent();
    press(74); // D5: first F#4 moves to its variant under "A#-dur", then D5 sounds
    EXPECT_EQ(engine->tavren_field(), PitchField::RF11);
    const auto out = sent();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], bend_cents(2, -10.2647148));
    EXPECT_EQ(out[1].type(), MidiType::pitchwheel);
    EXPECT_EQ(out[1].channel(), 3);
    EXPECT_EQ(out[2], MidiMessage::note_on(3, 74, 100));
}

// Sixty D major triads, each held 1.5 s with a short gap, in the Tavren mode without a tonic.
// The relay system keeps RF1 ("C-dur") under plain chords, and that field has a pure D major (D
// and F# and A all at their high variant). Before the struck chord was tuned as a whole, D took
// its lowest allowed variant as the first key and kept it: 407-cent thirds and 722-cent fifths.
TEST_F(AdaptiveModesTest, TavrenPlainDMajorTriadsSoundPureWithoutATonic) {
    make_engine();
    engine->create_glide_manager();
    engine->activate_tavren_auto(nullptr);
    for (int chord = 0; chord < 60; ++chord) {
        SCOPED_TRACE("chord " + std::to_string(chord));
        for (int key : {62, 66, 69})
            press(key);
        run_relay_thread(1.5);
        const auto c = sounding_cents();
        EXPECT_NEAR(sounding_interval(c, 62, 66), JUST_THIRD, WITHIN);
        EXPECT_NEAR(sounding_interval(c, 62, 69), JUST_FIFTH, WITHIN);
        EXPECT_EQ(engine->relay_system()->get_active_field(), PitchField::RF1);
        EXPECT_EQ(engine->tavren_field(), PitchField::RF1);
        for (int key : {62, 66, 69})
            release(key);
        run_relay_thread(0.2);
    }
    // One bend before every note-on, and one more: D's move to its high variant when F# joined
    // it in the first chord. Later chords find every class at its variant already.
    const auto out = sent();
    const auto bends = std::count_if(out.begin(), out.end(), [](const MidiMessage& m) {
        return m.type() == MidiType::pitchwheel;
    });
    EXPECT_EQ(bends, 60 * 3 + 1);
    EXPECT_EQ(engine->cached_variant(2), 2);
}

// Keys of one chord arrive in whatever order the keyboard scans them, and a chord may be
// inverted or doubled: every such D major sounds pure in "C-dur".
TEST_F(AdaptiveModesTest, TavrenStruckChordIsPureInAnyOrderAndVoicing) {
    const std::vector<std::vector<int>> chords = {
        {62, 66, 69}, {62, 69, 66}, {66, 62, 69}, {66, 69, 62},     {69, 62, 66},
        {69, 66, 62}, {66, 69, 74}, {69, 74, 78}, {50, 66, 69, 74},
    };
    for (const auto& keys : chords) {
        SCOPED_TRACE(::testing::PrintToString(keys));
        make_engine();
        engine->activate_tavren_auto(nullptr);
        for (int key : keys) {
            press(key);
            clock.advance(0.01); // a hand's spread, well inside the window
        }
        const auto c = sounding_cents();
        int root = 127;
        for (int key : keys)
            if (key % 12 == 2) root = std::min(root, key);
        // Every key against the lowest D, octaves taken out.
        for (int key : keys) {
            const int octaves = static_cast<int>(std::floor((key - root) / 12.0));
            const double interval = sounding_interval(c, root, key) - 1200.0 * octaves;
            const int step = key - root - 12 * octaves; // 0, 4 or 7
            const double pure = step == 4 ? JUST_THIRD : step == 7 ? JUST_FIFTH : 0.0;
            EXPECT_NEAR(interval, pure, WITHIN) << key;
        }
        backend->clear_all_sent();
    }
}

// Only keys struck together are tuned together: a key pressed into notes that already sound
// (an arpeggio, a melody over a chord) never moves them, so nothing jumps under the fingers.
TEST_F(AdaptiveModesTest, TavrenLaterKeyNeverMovesSoundingNotes) {
    make_engine();
    engine->activate_tavren_auto(nullptr);
    press(62);
    clock.advance(0.2);
    press(66);
    clock.advance(0.2);
    press(69);
    const auto out = sent();
    // One bend per note, each before its note-on, and none after.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], bend_cents(2, 3.4215716));
    EXPECT_EQ(out[2], bend_cents(3, 10.2647148));
    EXPECT_EQ(out[4], bend_cents(4, 25.661787));
    EXPECT_EQ(out[5], MidiMessage::note_on(4, 69, 100));
}

// A legato D major scale up and down from RF1, each key held 0.5 s and overlapping the next by
// 50 ms, without a tonic. Each key-up leaves one key down, and the automat moves to the field
// of that key's r-group nearest to the active one; the note path takes the new field at the
// next key. So the line passes through eight fields, and the top D sounds 20.53 cents (one
// variant step) above the octave of the bottom D.
TEST_F(AdaptiveModesTest, TavrenLegatoScaleFollowsTheHeldKeysFields) {
    make_engine();
    engine->activate_tavren_auto(nullptr);
    const int scale[] = {62, 64, 66, 67, 69, 71, 73, 74, 73, 71, 69, 67, 66, 64, 62};
    std::vector<int> fields;
    std::vector<double> cents;
    int previous = -1;
    for (int key : scale) {
        press(key);
        cents.push_back(engine->active_notes_snapshot().entries[previous < 0 ? 0 : 1].record.cents);
        run_relay_thread(0.05);
        if (previous >= 0) release(previous);
        run_relay_thread(0.45);
        fields.push_back(pitch_field_number(*engine->relay_system()->get_active_field()));
        previous = key;
    }
    EXPECT_EQ(fields, (std::vector<int>{1, 1, 11, 12, 1, 2, 7, 3, 7, 6, 4, 2, 11, 1, 12}));
    EXPECT_EQ(std::set<int>(fields.begin(), fields.end()).size(), 8u);
    // D4, then D5: variant 1 under "C-dur", variant 2 under "F#-dur".
    EXPECT_DOUBLE_EQ(cents.front(), 3.4215716);
    EXPECT_DOUBLE_EQ(cents[7], 23.9510012);
    EXPECT_NEAR(1200.0 + cents[7] - cents.front(), 1220.5294296, 1e-6);
}

// The comma pump C-Am-Dm-G in root position, each chord struck together and held, four times
// round. "C-dur" (RF1), where the automat stays with or without the tonic C, has a pure C, A minor
// and G but no pure D minor: its allowed variants give D a 9/8 and A a 5/3 above C, and D minor
// sounds D +3.42, F +18.82, A -15.40 every time, a fifth 20.8 cents narrow. Plain triads never let
// the field move, so that is what a player hears for as long as the chord is held. "F-dur"
// (RF12), the tonic F's field, allows D minor pure (D -17.11, F -1.71, A -15.40) and gets it.
TEST_F(AdaptiveModesTest, TavrenCommaPumpDMinorIsPureWhereItsFieldAllowsIt) {
    constexpr double JUST_MINOR_THIRD = 315.6413;
    // Half a bend step: a bend carries the table's value to within this.
    const double half_step = MIDI_PB_RANGE_SEMITONES * 100.0 / 8191.0 / 2.0;
    struct Case {
        std::optional<int> tonic;
        double hold; // seconds
        PitchField field;
        std::array<int, 3> d_minor; // variants of D, F and A
    };
    const Case cases[] = {
        {std::nullopt, 0.6, PitchField::RF1, {1, 2, 0}},
        {std::nullopt, 2.5, PitchField::RF1, {1, 2, 0}},
        {0, 0.6, PitchField::RF1, {1, 2, 0}},
        {0, 2.5, PitchField::RF1, {1, 2, 0}},
        {5, 0.6, PitchField::RF12, {0, 1, 0}},
        {5, 2.5, PitchField::RF12, {0, 1, 0}},
    };
    // Root, third and fifth of each chord, and the size of its third.
    struct Chord {
        std::array<int, 3> keys;
        double third;
    };
    const Chord c_major{{60, 64, 67}, JUST_THIRD}, a_minor{{57, 60, 64}, JUST_MINOR_THIRD},
        d_minor{{62, 65, 69}, JUST_MINOR_THIRD}, g_major{{55, 59, 62}, JUST_THIRD};
    for (const Case& k : cases) {
        SCOPED_TRACE("tonic " + (k.tonic ? std::string(note_names[*k.tonic]) : "none") + ", held " +
                     std::to_string(k.hold) + " s");
        make_engine();
        engine->create_glide_manager();
        engine->activate_tavren_auto(nullptr);
        if (k.tonic) {
            engine->set_current_tonic(*k.tonic);
            engine->on_tonic_changed_with_pitch_field_update(std::string(note_names[*k.tonic]),
                                                             nullptr);
        }
        for (int round = 0; round < 4; ++round)
            for (const Chord* chord : {&c_major, &a_minor, &d_minor, &g_major}) {
                const auto [root, third, fifth] = chord->keys;
                SCOPED_TRACE("round " + std::to_string(round) + ", chord on " +
                             std::string(note_names[static_cast<std::size_t>(root % 12)]));
                for (int key : chord->keys)
                    press(key);
                run_relay_thread(k.hold);
                EXPECT_EQ(engine->relay_system()->get_active_field(), k.field);
                const auto c = sounding_cents();
                if (chord == &d_minor) {
                    for (std::size_t i = 0; i < 3; ++i)
                        EXPECT_NEAR(c.at(chord->keys[i]),
                                    tavren_tuning[static_cast<std::size_t>(chord->keys[i] % 12)]
                                                 [k.d_minor[i]],
                                    half_step)
                            << "key " << chord->keys[i];
                } else {
                    EXPECT_NEAR(sounding_interval(c, root, third), chord->third, WITHIN);
                    EXPECT_NEAR(sounding_interval(c, root, fifth), JUST_FIFTH, WITHIN);
                }
                for (int key : chord->keys)
                    release(key);
                run_relay_thread(0.05);
            }
        engine.reset();
    }
}

} // namespace
