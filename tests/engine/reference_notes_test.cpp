#include "engine_fixture.hpp"

#include <set>

using namespace orlune;
using namespace orlune::test;

namespace {

constexpr int HOUR_MS = 3600000;

TEST_F(EngineTest, ReferenceNotePitchAndChannel) {
    struct Case {
        const char* what;
        int key;
        double target_above_key;
        int out_note;
        double bend;
    } cases[] = {
        {"equal temperament", 69, 0.0, 69, 0.0},
        {"30 above", 60, 30.0, 60, 30.0},
        {"70 above: next note", 60, 70.0, 61, -30.0},
    };
    for (const auto& c : cases) {
        make_engine();
        set_targets(equal_with(c.key % 12, 100.0 * (c.key % 12) + c.target_above_key));
        engine->play_reference_note(c.key, HOUR_MS);
        const auto out = sent();
        ASSERT_EQ(out.size(), 2u) << c.what;
        // The lowest member channel: never the master channel, whose bend moves every note.
        EXPECT_EQ(out[0], bend_cents(2, c.bend)) << c.what;
        EXPECT_EQ(out[1], MidiMessage::note_on(2, c.out_note, 100)) << c.what;
        EXPECT_FALSE(engine->channel_pool().is_free(2)) << c.what;
        engine->stop_reference_note(c.key);
        EXPECT_EQ(sent()[2], MidiMessage::note_off(2, c.out_note, 64));
        EXPECT_EQ(sent()[3], bend_cents(2, 0.0));
        EXPECT_TRUE(engine->reference_notes().channels_in_use().empty());
        EXPECT_EQ(engine->channel_pool().free_count(), 15);
    }
}

// Played notes and reference notes take their channels from one pool: neither ever lands on a
// channel the other holds, and when all fifteen are taken a reference note is refused and says
// so, as a sixteenth played note is dropped.
TEST_F(EngineTest, ReferenceNotesAndPlayedNotesShareTheMemberChannels) {
    make_engine();
    press(60); // channel 2
    press(62); // channel 3
    engine->play_reference_note(72, HOUR_MS);
    EXPECT_EQ(engine->reference_notes().channels_in_use(), std::set<int>{4});
    press(64); // passes over the reference note's channel
    EXPECT_EQ(engine->active_notes_snapshot().entries[2].record.channel, 5);
    for (int n = 73; n < 84; ++n) // channels 6 to 16
        engine->play_reference_note(n, HOUR_MS);
    EXPECT_EQ(engine->channel_pool().free_count(), 0);
    std::set<int> channels = engine->reference_notes().channels_in_use();
    for (const auto& e : engine->active_notes_snapshot())
        EXPECT_TRUE(channels.insert(e.record.channel).second) << "shared " << e.record.channel;
    EXPECT_EQ(channels.size(), 15u);
    EXPECT_EQ(*channels.begin(), 2);

    backend->clear_all_sent();
    sink.clear();
    EXPECT_FALSE(engine->play_reference_note(84, HOUR_MS)); // a sixteenth tone
    EXPECT_FALSE(engine->reference_notes().is_sounding(84));
    press(65); // and a played one
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(sink.of<UiStatus>().size(), 1u);
    EXPECT_EQ(sink.of<UiStatus>()[0].text,
              "Referansetonen vart ikkje spela: alle 15 kanalane er i bruk");
    // Playing a sounding one again does nothing, and says nothing.
    EXPECT_TRUE(engine->play_reference_note(72, HOUR_MS));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(sink.of<UiStatus>().size(), 1u);

    // A channel given back by either goes to whoever asks next, lowest first.
    release(62); // channel 3
    backend->clear_all_sent();
    engine->play_reference_note(84, HOUR_MS);
    EXPECT_EQ(sent(),
              (std::vector<MidiMessage>{bend_cents(3, 0.0), MidiMessage::note_on(3, 84, 100)}));
    engine->stop_reference_note(72); // channel 4
    backend->clear_all_sent();
    press(62);
    EXPECT_EQ(sent(),
              (std::vector<MidiMessage>{bend_cents(4, 0.0), MidiMessage::note_on(4, 62, 100)}));
    // Ending a reference note touches only its own channel: the played notes keep their bends.
    backend->clear_all_sent();
    engine->stop_reference_note(73); // channel 6
    EXPECT_EQ(sent(),
              (std::vector<MidiMessage>{MidiMessage::note_off(6, 73, 64), bend_cents(6, 0.0)}));
}

TEST_F(EngineTest, ReferenceNoteEndsByItselfAndRestartsInFull) {
    make_engine();
    engine->play_reference_note(60, 150);
    ASSERT_TRUE(wait_until([&] { return !engine->reference_notes().is_sounding(60); }));
    auto out = sent();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[2], MidiMessage::note_off(2, 60, 64));
    EXPECT_EQ(out[3], bend_cents(2, 0.0));
    EXPECT_EQ(engine->channel_pool().free_count(), 15);

    // Stopped by hand and played again: the new note keeps its whole new duration.
    engine->play_reference_note(62, 300);
    engine->stop_reference_note(62);
    engine->play_reference_note(62, 1500);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(engine->reference_notes().is_sounding(62));
    engine->stop_reference_note(62);
}

TEST_F(EngineTest, ReferenceNotesFollowTheTargets) {
    make_engine();
    engine->play_reference_note(60, HOUR_MS);
    engine->play_reference_note(64, HOUR_MS);
    backend->clear_all_sent();
    auto targets = equal_with(0, 20.0);
    targets[4] = 470.0; // E moves up past the half-tone
    set_targets(targets);
    engine->update_reference_pitches();
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{
                          bend_cents(2, 20.0),
                          MidiMessage::note_off(3, 64, 64),
                          bend_cents(3, -30.0),
                          MidiMessage::note_on(3, 65, 100),
                      }));
    backend->clear_all_sent();
    engine->stop_reference_note(64);
    EXPECT_EQ(sent()[0], MidiMessage::note_off(3, 65, 64));
}

// The main window and the tuner play on one timer and one pool but keep their own notes: the
// same key may sound for both, a repeated press strikes only the tuner's note again, and the
// tuner closing ends only its own notes.
TEST_F(EngineTest, TheTunersReferenceNotesAreItsOwn) {
    using Owner = ReferenceNoteOwner;
    make_engine();
    engine->play_reference_note(60, HOUR_MS, Owner::main_window); // channel 2
    engine->play_reference_note(60, HOUR_MS, Owner::tuner);       // channel 3
    backend->clear_all_sent();
    engine->play_reference_note(60, HOUR_MS, Owner::main_window); // already sounds: nothing
    EXPECT_TRUE(sent().empty());
    engine->play_reference_note(60, HOUR_MS, Owner::tuner); // struck again, on the freed channel
    EXPECT_EQ(sent(),
              (std::vector<MidiMessage>{MidiMessage::note_off(3, 60, 64), bend_cents(3, 0.0),
                                        bend_cents(3, 0.0), MidiMessage::note_on(3, 60, 100)}));
    // Only the main window's notes follow a change of tuning (the tuner plays a fixed key).
    backend->clear_all_sent();
    set_targets(equal_with(0, 20.0));
    engine->update_reference_pitches();
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{bend_cents(2, 20.0)}));

    engine->play_reference_note(62, HOUR_MS, Owner::tuner); // channel 4
    backend->clear_all_sent();
    engine->stop_reference_notes(Owner::tuner);
    EXPECT_EQ(sent(),
              (std::vector<MidiMessage>{MidiMessage::note_off(3, 60, 64), bend_cents(3, 0.0),
                                        MidiMessage::note_off(4, 62, 64), bend_cents(4, 0.0)}));
    EXPECT_TRUE(engine->reference_notes().is_sounding(60, Owner::main_window));
    EXPECT_FALSE(engine->reference_notes().is_sounding(60, Owner::tuner));
    EXPECT_EQ(engine->reference_notes().channels_in_use(), std::set<int>{2});
}

TEST_F(EngineTest, ShutdownEndsReferenceNotes) {
    make_engine();
    engine->play_reference_note(60, HOUR_MS);
    engine->shutdown();
    EXPECT_FALSE(engine->reference_notes().is_sounding(60));
    engine->play_reference_note(61, HOUR_MS); // refused after shutdown
    EXPECT_FALSE(engine->reference_notes().is_sounding(61));
}

} // namespace
