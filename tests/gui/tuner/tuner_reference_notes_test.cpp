// The tuner's reference notes on member channels shared with the played notes, through the
// engine API's handlers that the open tuner window installs, to the in-memory MIDI output.
#include <QTest>

#include <chrono>
#include <thread>

#include "engine/mpe.hpp"
#include "tuner/tuner_fixture.hpp"

namespace orlune::test {
namespace {

MidiMessage bend(int ch, double cents) {
    return MidiMessage::pitch_bend_wire(ch, pitch_cents_to_bend(cents) + 8192);
}

class TunerReferenceNoteTest : public TunerWindowTest {
protected:
    void SetUp() override {
        TunerWindowTest::SetUp();
        // E4 sounds as note 64 bent down 14 cents.
        flatten_e_by_14_cents();
        open();
        backend->clear_all_sent();
    }
    std::vector<MidiMessage> sent() const { return backend->sent("synth"); }
    // Waits (real time) until the output has at least n messages.
    bool wait_for(std::size_t n, int timeout_ms) const {
        for (int waited = 0; waited < timeout_ms; waited += 5) {
            if (sent().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return sent().size() >= n;
    }
};

TEST_F(TunerReferenceNoteTest, PlayAndStopSendTheExactPairOnTheLowestFreeChannel) {
    window->api().play_reference_note(64, 10000);
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{bend(2, -14.0), MidiMessage::note_on(2, 64, 100)}));
    EXPECT_TRUE(window->api().tuner_reference_note_sounding(64));
    window->api().stop_reference_note(64);
    const std::vector<MidiMessage> expected{bend(2, -14.0), MidiMessage::note_on(2, 64, 100),
                                            MidiMessage::note_off(2, 64), bend(2, 0.0)};
    EXPECT_EQ(sent(), expected);
    // A second stop, and the timer, add nothing.
    window->api().stop_reference_note(64);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sent(), expected);
}

TEST_F(TunerReferenceNoteTest, NoteEndsByItselfAfterItsDurationAndOnlyOnce) {
    // A4 under equal temperament: no bend, out note 69.
    window->api().play_reference_note(69, 60);
    ASSERT_TRUE(wait_for(4, 3000));
    const std::vector<MidiMessage> expected{bend(2, 0.0), MidiMessage::note_on(2, 69, 100),
                                            MidiMessage::note_off(2, 69), bend(2, 0.0)};
    EXPECT_EQ(sent(), expected);
    EXPECT_FALSE(window->api().tuner_reference_note_sounding(69));
    // The piano roll's release after the timer: nothing more.
    window->api().stop_reference_note(69);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sent(), expected);
}

TEST_F(TunerReferenceNoteTest, GraphPlaysThroughTheSamePairAndClosingHandsTheNotesBack) {
    graph->host.play_reference_note(76, 10000); // E5
    graph->host.stop_reference_note(76);
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{bend(2, -14.0), MidiMessage::note_on(2, 76, 100),
                                                MidiMessage::note_off(2, 76), bend(2, 0.0)}));
    window->toggle_tuner();
    backend->clear_all_sent();
    // Closed: the engine's own reference notes play again.
    window->api().play_reference_note(69, 10000);
    EXPECT_TRUE(engine->reference_notes().is_sounding(69));
    EXPECT_FALSE(window->api().tuner_reference_note_sounding(69));
    window->api().stop_reference_note(69);
}

// The tuner's notes take member channels from the pool the played notes use: never one a
// played note holds, each held note a channel of its own, and none at all once every channel
// is taken (the status line says so).
TEST_F(TunerReferenceNoteTest, NotesShareThePlayedNotesChannelsAndAreRefusedWhenNoneIsFree) {
    engine->handle_message(MidiMessage::note_on(1, 60, 100), "kbd", 1); // channel 2
    backend->clear_all_sent();
    window->api().play_reference_note(64, 10000);
    window->api().play_reference_note(69, 10000);
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{bend(3, -14.0), MidiMessage::note_on(3, 64, 100),
                                                bend(4, 0.0), MidiMessage::note_on(4, 69, 100)}));
    for (int n = 70; n < 82; ++n) // channels 5 to 16
        window->api().play_reference_note(n, 10000);
    EXPECT_EQ(engine->channel_pool().free_count(), 0);
    backend->clear_all_sent();
    window->api().play_reference_note(82, 10000);
    EXPECT_FALSE(window->api().tuner_reference_note_sounding(82));
    EXPECT_TRUE(sent().empty());
    drain();
    EXPECT_EQ(status(), "Referansetonen vart ikkje spela: alle 15 kanalane er i bruk");
    // The tuner window goes with the main window, ending its notes: every channel comes back
    // but the played note's.
    engine->attach_window(nullptr);
    window.reset();
    EXPECT_EQ(engine->channel_pool().free_count(), 14);
}

} // namespace
} // namespace orlune::test
