// The operations the window calls on the tuning: interval targets, retunes, fixed
// temperaments, the reference pitch and the reference frequencies.
#include "engine_fixture.hpp"

#include <cmath>

#include "core/json_file.hpp"
#include "tuning/tavren_tables.hpp"
#include "tuning/temperament_library.hpp"

using namespace orlune;
using namespace orlune::test;

namespace {

class TuningOpsTest : public EngineTest {
protected:
    // Flushes the stored tuning first, so the parsed file reflects every change made so far.
    nlohmann::json saved() {
        engine->prefs().flush_last_tuning();
        return nlohmann::json::parse(read_text_file(dir.path() / "last_tuning.json"));
    }
    bool saved_exists() { return std::filesystem::exists(dir.path() / "last_tuning.json"); }
    // Setting the name alone does not change the mode, so the snapshot's mode is switched too.
    void enter_tavren_mode() {
        engine->set_mode_name("Tavren", nullptr);
        engine->update_tuning([](TuningSnapshot& t) { t.mode = TuningMode::tavren; });
    }
};

TEST_F(TuningOpsTest, ApplyChangesModeAndFileButNotSoundingNotes) {
    make_engine();
    engine->set_current_tonic(2);
    press(61);
    backend->clear_all_sent();
    sink.glide_box = true;
    engine->set_glide_enabled(true);
    const auto values = equal_with(1, 130.0);
    // Applying new targets sends nothing, so the held C# keeps its old bend. It also switches
    // glide off, both in the engine and in the window's glide box.
    engine->apply_custom_intervals(values, &sink);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(engine->tuning()->custom_targets, values);
    EXPECT_EQ(engine->tuning()->mode_name, "Eigendefinert");
    EXPECT_FALSE(engine->glide_enabled());
    EXPECT_FALSE(sink.glide_box);
    EXPECT_EQ(sink.of<UiTonic>().size(), 1u);
    const auto file = saved();
    EXPECT_EQ(file["mode"], "Eigendefinert");
    EXPECT_EQ(file["tonic"], "D");
    EXPECT_EQ(file["custom_intervals"][1], 130.0);
    // No preset name is stored for a custom tuning: the key is either absent or null.
    EXPECT_FALSE(file.contains("preset_name") && !file["preset_name"].is_null());
}

TEST_F(TuningOpsTest, NonFiniteTargetsNeverReachABend) {
    make_engine();
    auto values = EQUAL_TARGETS;
    // NaN goes through the saving path and infinity through the realtime one. Both must be refused
    // and leave the equal targets in place.
    values[4] = NAN;
    engine->apply_custom_intervals(values, &sink);
    values[4] = INFINITY;
    engine->apply_custom_intervals_realtime(values);
    EXPECT_EQ(engine->tuning()->custom_targets, EQUAL_TARGETS);
    press(64);
    // E4 on the first channel, 2, bends by exactly 0, so no non-finite value reached it.
    EXPECT_EQ(sent().front(), bend_cents(2, 0.0));
}

TEST_F(TuningOpsTest, RealtimeApplyThenRetuneMovesSoundingNotes) {
    struct Case {
        const char* what;
        double first_target; // above the key, when it was pressed
        double new_target;
        int out_note;
        double bend;
    } cases[] = {
        {"equal to 130", 0.0, 30.0, 61, 30.0},
        {"out note kept when the target falls", 70.0, 40.0, 62, -60.0},
    };
    for (const auto& c : cases) {
        make_engine();
        set_targets(equal_with(1, 100.0 + c.first_target));
        press(61);
        ASSERT_EQ(sent().back(), MidiMessage::note_on(2, c.out_note, 100)) << c.what;
        backend->clear_all_sent();
        engine->apply_custom_intervals_realtime(equal_with(1, 100.0 + c.new_target));
        EXPECT_TRUE(sent().empty()) << c.what; // moving notes is the retune's job
        engine->retune_active_notes(&sink);
        EXPECT_EQ(sent(), std::vector<MidiMessage>{bend_cents(2, c.bend)}) << c.what;
        EXPECT_DOUBLE_EQ(engine->active_notes_snapshot().entries[0].record.cents, c.new_target);
        EXPECT_EQ(engine->active_notes_snapshot().entries[0].record.out_note, c.out_note);
        // The realtime apply does not save by itself. The retune stores the new target and the
        // mode name.
        EXPECT_EQ(saved()["custom_intervals"][1], 100.0 + c.new_target);
        EXPECT_EQ(saved()["mode"], engine->tuning()->mode_name);
    }
}

TEST_F(TuningOpsTest, RetuneFollowsTonicAndOffsetAndUpdatesTheKeyboard) {
    make_engine();
    sink.keyboard = true;
    engine->set_current_tonic(2);
    engine->set_a4_and_shift(442.0, nullptr);
    press(66); // F#: step 4 above D
    backend->clear_all_sent();
    engine->apply_custom_intervals_realtime(equal_with(4, 386.0));
    engine->retune_active_notes(&sink);
    // 386 against F#'s equal 400 above D gives -14. A4 442 adds 1200·log2(442/440) ≈ 7.8514 cents
    // on the bend.
    EXPECT_EQ(sent(), std::vector<MidiMessage>{bend_cents(2, -14.0 + 7.8514)});
    ASSERT_TRUE(sink.key(66));
    // The keyboard shows the tuning's -14 without the A4 offset.
    EXPECT_DOUBLE_EQ(sink.key(66)->first, -14.0);
}

TEST_F(TuningOpsTest, RetuneWithoutNotesDoesNothing) {
    make_engine();
    engine->retune_active_notes(&sink);
    engine->retune_active_notes_tavren(&sink);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(TuningOpsTest, ResetMovesNotesToJustTargetsAtOnce) {
    make_engine();
    press(64);
    press(67);
    backend->clear_all_sent();
    engine->reset_custom_intervals(&sink);
    EXPECT_EQ(engine->tuning()->custom_targets, JUST_TARGETS);
    // E and G against the just targets above C: -14 on channel 2 and +2 on channel 3, sent at once
    // rather than glided.
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{bend_cents(2, -14.0), bend_cents(3, 2.0)}));
    // Reset neither renames the mode nor saves.
    EXPECT_FALSE(saved_exists());
}

TEST_F(TuningOpsTest, ActivateCustomModeKeepsTargets) {
    make_engine();
    engine->select_temperament("Pythagorean", &sink);
    const auto targets = engine->tuning()->custom_targets;
    // Forces a non-fixed mode so the switch back to the fixed mode can be seen.
    engine->update_tuning([](TuningSnapshot& t) { t.mode = TuningMode::mild_consonance; });
    engine->activate_custom_mode(&sink);
    EXPECT_EQ(engine->tuning()->custom_targets, targets);
    EXPECT_EQ(engine->tuning()->mode, TuningMode::fixed);
    EXPECT_EQ(engine->tuning()->mode_name, "Eigendefinert");
    EXPECT_EQ(saved()["mode"], "Eigendefinert");
}

TEST_F(TuningOpsTest, TavrenRetuneCachesTheVariantClosestToEqual) {
    make_engine();
    engine->create_glide_manager();
    enter_tavren_mode();
    engine->tavren_state().set_field(PitchField::RF1);
    // The cached variant is the one nearer its equal pitch. For C#, +11.98 beats -29.08, so
    // variant 2; for B, +8.55 beats -11.98, so again variant 2.
    press(61); // C#: allowed 0 (-29.08) and 2 (+11.98)
    press(71); // B: allowed 1 (-11.98) and 2 (+8.55)
    engine->set_a4_and_shift(442.0, nullptr);
    // Clears the choices made at note-on, so the retune chooses again.
    engine->reset_variant_cache(); // as a field completion does
    backend->clear_all_sent();
    sink.clear();
    engine->retune_active_notes_tavren(&sink);
    EXPECT_EQ(engine->cached_variant(1), 2);
    EXPECT_EQ(engine->cached_variant(11), 2);
    const double offset = engine->get_global_offset_cents();
    // The bends carry the A4 offset added after the press, while the UI updates and note records
    // keep the variant's cents without it.
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{bend_cents(2, 11.9755006 + offset),
                                                bend_cents(3, 8.553929 + offset)}));
    const auto updates = sink.of<UiUpdate>();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].note, 61);
    EXPECT_DOUBLE_EQ(updates[0].cents, 11.9755006);
    const auto rec = engine->active_notes_snapshot().entries[1].record;
    EXPECT_EQ(rec.variant, 2);
    EXPECT_DOUBLE_EQ(rec.cents, 8.553929);
}

TEST_F(TuningOpsTest, SelectTemperamentByRowOrAlternativeName) {
    make_engine();
    engine->set_current_tonic(2);
    engine->select_temperament("Werckmeister III (1691)", &sink);
    const auto alt = engine->tuning()->custom_targets;
    // The short alternative name finds the same library row.
    EXPECT_EQ(alt, *find_temperament("Werckmeister III"));
    EXPECT_EQ(engine->tuning()->mode_name, "Werckmeister III (1691)");
    EXPECT_EQ(saved()["mode"], "Werckmeister III (1691)");
    EXPECT_EQ(saved()["tonic"], "D");
    EXPECT_DOUBLE_EQ(saved()["custom_intervals"][1].get<double>(), alt[1]);
    // With tonic D, the row's C column serves D.
    press(62);
    press(63);
    EXPECT_EQ(sent()[0], bend_cents(2, alt[0]));
    EXPECT_EQ(sent()[2], bend_cents(3, alt[1] - 100.0));
}

TEST_F(TuningOpsTest, SelectionsThatDoNothing) {
    make_engine();
    engine->update_tuning([](TuningSnapshot& t) { t.mode = TuningMode::mild_consonance; });
    const auto before = engine->tuning()->custom_targets;
    // Each of these four selections is ignored: an empty name, a world tuning by the library call,
    // a library row by the world call, and an unknown name. The mode, the targets, the events and
    // the file stay untouched.
    engine->select_temperament("", &sink);
    engine->select_temperament("Slendro (indonesisk, 5-tonar)", &sink); // a world tuning
    engine->select_world_temperament("Pythagorean", &sink);             // a library row
    engine->select_temperament("No such temperament", &sink);
    EXPECT_EQ(engine->tuning()->mode, TuningMode::mild_consonance);
    EXPECT_EQ(engine->tuning()->custom_targets, before);
    EXPECT_TRUE(sink.events().empty());
    EXPECT_FALSE(saved_exists());

    engine->select_world_temperament("Slendro (indonesisk, 5-tonar)", &sink);
    EXPECT_EQ(engine->tuning()->mode, TuningMode::world);
    EXPECT_EQ(engine->tuning()->mode_name, "Slendro (indonesisk, 5-tonar)");
    // In this five-note world tuning, C# is played on note 60 with a 0 bend.
    press(61); // C# sounds as C
    EXPECT_EQ(sent()[0], bend_cents(2, 0.0));
    EXPECT_EQ(sent()[1], MidiMessage::note_on(2, 60, 100));
}

TEST_F(TuningOpsTest, EqualTemperamentIsNotSaved) {
    make_engine();
    engine->set_glide_enabled(true);
    engine->temper_intervals_12tet(&sink);
    EXPECT_EQ(engine->tuning()->custom_targets, EQUAL_TARGETS);
    EXPECT_EQ(engine->tuning()->mode_name, "12TET (temperert)");
    EXPECT_FALSE(engine->glide_enabled());
    // Equal temperament switches glide off and reports the tonic once, but writes no saved tuning.
    EXPECT_EQ(sink.of<UiTonic>().size(), 1u);
    EXPECT_FALSE(saved_exists());
}

TEST_F(TuningOpsTest, ReferencePitchClampsShowsAndSaves) {
    make_engine();
    struct Case {
        double typed;
        double in_force;
        double offset;
    } cases[] = {{442.0, 442.0, 7.85},
                 {432.0, 432.0, -31.77},
                 {600.0, 500.0, 221.31},
                 {100.0, 300.0, -663.05},
                 {440.0, 440.0, 0.0}};
    for (const auto& c : cases) {
        engine->set_a4_and_shift(c.typed, &sink);
        EXPECT_DOUBLE_EQ(engine->get_a4(), c.in_force);
        EXPECT_NEAR(engine->get_global_offset_cents(), c.offset, 0.005);
        EXPECT_EQ(sink.shown_a4.load(), c.in_force);
        EXPECT_EQ(saved()["a4_hz"], c.in_force);
        EXPECT_EQ(saved()["mode"], "Eigendefinert");
    }
    // The cases ran on one engine and ended at 440. A NaN leaves A4 there and sounds nothing.
    engine->set_a4_and_shift(NAN, &sink);
    EXPECT_DOUBLE_EQ(engine->get_a4(), 440.0);
    EXPECT_TRUE(sent().empty()); // no note sounded
    EXPECT_DOUBLE_EQ(engine->ref_freq_for_midi(69), 440.0);
}

TEST_F(TuningOpsTest, ReferencePitchKeepsTheSavedTuning) {
    make_engine();
    engine->set_current_tonic(7);
    engine->select_temperament("Pythagorean", nullptr);
    engine->set_a4_and_shift(415.3, nullptr);
    EXPECT_EQ(saved()["mode"], "Pythagorean");
    EXPECT_EQ(saved()["tonic"], "G");
    // Changing A4 rewrites the record but keeps the temperament, the tonic G and its intervals.
    EXPECT_DOUBLE_EQ(saved()["custom_intervals"][0].get<double>(), -5.865);
    EXPECT_EQ(saved()["a4_hz"], 415.3);
}

TEST_F(TuningOpsTest, ReferencePitchGlidesSoundingNotesInTheFixedMode) {
    make_engine();
    engine->create_glide_manager();
    sink.keyboard = true;
    // With D at 214 above C, D4 plays at +14 and E4 at 0.
    set_targets(equal_with(2, 214.0));
    press(64); // E at 0
    press(62); // D at +14
    backend->clear_all_sent();
    engine->set_a4_and_shift(442.0, &sink);
    // The A4 change is spread by the glide manager's ticker. Halfway, channel 2 is at half of
    // 7.8514, and at the end both channels carry the full offset.
    EXPECT_TRUE(sent().empty()); // the ticker sends, over the glide time
    GlideManager* glides = engine->glide_manager();
    const double t0 = clock.now();
    const double glide = glides->glide_time_s();
    EXPECT_NEAR(glides->current_value(2, t0), 0.0, 1e-9);
    EXPECT_NEAR(glides->current_value(3, t0), 14.0, 1e-9);
    EXPECT_NEAR(glides->current_value(2, t0 + glide / 2), 7.8514 / 2, 1e-3);
    clock.advance(glide + 0.01);
    glides->tick();
    EXPECT_NEAR(glides->current_value(2, clock.now()), 7.8514, 1e-3);
    EXPECT_NEAR(glides->current_value(3, clock.now()), 21.8514, 1e-3);
    const auto out = sent();
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(std::find(out.begin(), out.end(), bend_cents(3, 21.8514)) != out.end());
    // Keys keep showing the tuning's own cents, without the offset.
    EXPECT_DOUBLE_EQ(sink.key(62)->first, 14.0);
    EXPECT_DOUBLE_EQ(sink.key(64)->first, 0.0);
    // A retune afterwards is not undone by the finished glide.
    backend->clear_all_sent();
    engine->retune_active_notes(nullptr);
    glides->tick();
    // The retune sends one bend per held note. The tick after it sends nothing more, so the
    // finished glide does not move them back.
    EXPECT_EQ(sent().size(), 2u);
}

// A key struck again while an A4 change still glides its channel: the fixed mode sets the new
// note's bend directly, and the old note's glide must neither pull it towards the old note's
// pitch nor be where the next A4 change starts from.
TEST_F(TuningOpsTest, RetriggerInTheFixedModeLeavesTheOldGlideBehind) {
    make_engine();
    engine->create_glide_manager();
    GlideManager* glides = engine->glide_manager();
    const double glide = glides->glide_time_s();
    const double offset = global_offset_for_a4(442.0);
    press(61);                                // C# at 0 on channel 2
    engine->set_a4_and_shift(442.0, nullptr); // channel 2 glides from 0 to +7.85
    clock.advance(glide / 2);
    glides->tick();
    // Key 61's target becomes 86, i.e. -14 against its equal 100. The held note keeps sounding as
    // it was.
    set_targets(equal_with(1, 86.0)); // a new temperament: the sounding note is not retuned
    backend->clear_all_sent();
    press(61);
    // Striking the key again on the same channel ends the old note, sets -14 plus the full 442
    // offset directly, and starts the new note.
    const std::vector<MidiMessage> retrigger{MidiMessage::note_off(2, 61, 64),
                                             bend_cents(2, -14.0 + offset),
                                             MidiMessage::note_on(2, 61, 100)};
    EXPECT_EQ(sent(), retrigger);
    for (int i = 0; i < 4; ++i) {
        clock.advance(glide / 4);
        glides->tick();
    }
    EXPECT_EQ(sent(), retrigger); // nothing pulls channel 2 on towards +7.85
    // Back to 440 Hz: the note glides from where it sounds to -14 cents.
    engine->set_a4_and_shift(440.0, nullptr);
    clock.advance(glide / 2);
    glides->tick();
    // The glide back starts at the retriggered -14 + offset, not at the old glide's midpoint.
    // Halfway it is at -14 + offset/2.
    EXPECT_EQ(sent().back(), bend_cents(2, -14.0 + offset / 2));
    clock.advance(glide);
    glides->tick();
    EXPECT_EQ(sent().back(), bend_cents(2, -14.0));
}

TEST_F(TuningOpsTest, ReferencePitchContinuesAGlideInProgress) {
    make_engine();
    engine->create_glide_manager();
    enter_tavren_mode();
    GlideManager* glides = engine->glide_manager();
    press(60);
    const int ch = engine->active_notes_snapshot().entries[0].record.channel;
    glides->set_now(ch, 0.0);
    // Simulates a Tavren glide from 0 to 20 cents, halfway done when A4 changes.
    glides->set_target(ch, 20.0); // moving towards a new variant
    const double glide = glides->glide_time_s();
    clock.advance(glide / 2);
    engine->set_a4_and_shift(442.0, nullptr);
    // It goes on from where it is (10) and still arrives on its variant, moved by the change.
    EXPECT_NEAR(glides->current_value(ch, clock.now()), 10.0, 1e-6);
    clock.advance(glide);
    // The target moved by the 442 offset: 20 + 7.8514.
    EXPECT_NEAR(glides->current_value(ch, clock.now()), 27.8514, 1e-3);
}

TEST_F(TuningOpsTest, ReferenceFrequencies) {
    make_engine();
    engine->set_current_tonic(2);
    set_targets(equal_with(4, 386.0));
    const double f66 = 440.0 * std::exp2((66 - 69) / 12.0);
    // F# is step 4 above D, tuned to 386, so 14 cents below its equal frequency. E4 is step 2 and
    // stays at 0.
    EXPECT_NEAR(engine->ref_freq_for_midi(66), f66 * std::exp2(-14.0 / 1200.0), 1e-9);
    EXPECT_DOUBLE_EQ(engine->get_temperament_cents_for_midi(66), -14.0);
    EXPECT_DOUBLE_EQ(engine->get_temperament_cents_for_midi(64), 0.0);
    engine->set_a4_and_shift(442.0, nullptr);
    // A is step 7 above D with an equal target, so key 69 sits exactly on the new A4.
    EXPECT_NEAR(engine->ref_freq_for_midi(69), 442.0, 1e-9);
    // In the Tavren mode a key's reference is the variant its note-on plays, before and after.
    enter_tavren_mode();
    const double f64 = 442.0 * std::exp2((64 - 69) / 12.0);
    const double deviation = engine->get_temperament_cents_for_midi(64);
    EXPECT_NEAR(engine->ref_freq_for_midi(64), f64 * std::exp2(deviation / 1200.0), 1e-9);
    backend->clear_all_sent();
    press(64);
    ASSERT_FALSE(sent().empty());
    EXPECT_EQ(sent()[0], bend_cents(2, deviation + engine->get_global_offset_cents()));
    EXPECT_DOUBLE_EQ(engine->get_temperament_cents_for_midi(64), deviation);
}

TEST_F(TuningOpsTest, SavedTemperamentNameWithoutIntervalsIsRestored) {
    // The record has a temperament name but no intervals, so the intervals are filled in from the
    // library row of that name.
    write_text_file(dir.path() / "last_tuning.json",
                    R"J({"mode": "Valotti (1754)", "tonic": null, "a4_hz": 440.0})J");
    make_engine();
    EXPECT_EQ(engine->tuning()->mode_name, "Valotti (1754)");
    EXPECT_EQ(engine->tuning()->custom_targets, *find_temperament("Valotti (1754)"));
}

TEST_F(TuningOpsTest, DamagedSavedIntervalsFallBackToEqualTemperament) {
    const char* damaged[] = {
        R"({"mode": "Pythagorean", "custom_intervals": [0, 100, 200]})",
        R"({"mode": "Pythagorean", "custom_intervals": "0 100 200"})",
        R"({"mode": "Pythagorean", "custom_intervals": [0,100,200,300,400,500,600,700,800,900,1000,"x"]})",
        R"({"mode": "Pythagorean", "custom_intervals": [0,100,200,300,400,500,600,700,800,900,1000,1e400]})",
        R"({"mode": "Pythagorean", "custom_intervals": [0,100,200,300,400,500,600,700,800,900,1000,NaN]})",
        R"({"mode": "Pythagorean", "custom_intervals": [0,100,200,300,400,500,600,700,800,900,1000,1e12]})",
    };
    for (const char* text : damaged) {
        write_text_file(dir.path() / "last_tuning.json", text);
        make_engine();
        EXPECT_EQ(engine->tuning()->custom_targets, EQUAL_TARGETS) << text;
        EXPECT_EQ(engine->tuning()->mode_name, "Eigendefinert") << text;
        press(64);
        EXPECT_EQ(sent().front(), bend_cents(2, 0.0)) << text;
    }
}

TEST_F(TuningOpsTest, VariantCacheResetIsSeenByTheNotePath) {
    make_engine();
    engine->tavren_state().set_field(PitchField::RF1);
    press(60);
    press(64);
    // Class 0's note chose variant 1, and class 4 counts one sounding note.
    ASSERT_EQ(engine->cached_variant(0), 1);
    ASSERT_EQ(engine->active_count(4), 1);
    engine->reset_variant_cache();
    for (int c = 0; c < 12; ++c) {
        EXPECT_FALSE(engine->cached_variant(c)) << c;
        EXPECT_EQ(engine->active_count(c), 0) << c;
    }
    // The note path works on the same maps: a release after the reset stays at zero, and a
    // new note of the class is counted and chooses again.
    release(64);
    // Releasing a note pressed before the reset leaves the count at zero instead of going below
    // it.
    EXPECT_EQ(engine->active_count(4), 0);
    press(67);
    EXPECT_EQ(engine->active_count(7), 1);
    EXPECT_TRUE(engine->cached_variant(7));
}

} // namespace
