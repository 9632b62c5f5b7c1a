// The tuner's reference notes on MPE member channel 15, through the engine API's handlers that
// the open tuner window installs, to the in-memory MIDI output.
#include <QTest>

#include <chrono>
#include <thread>

#include "engine/mpe.hpp"
#include "tuner_fixture.hpp"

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

TEST_F(TunerReferenceNoteTest, PlayAndStopSendTheExactPairOnChannel15) {
    window->api().play_reference_note(64, 10000);
    EXPECT_EQ(sent(),
              (std::vector<MidiMessage>{bend(15, -14.0), MidiMessage::note_on(15, 64, 100)}));
    EXPECT_TRUE(tuner->reference_notes().is_playing(64));
    window->api().stop_reference_note(64);
    const std::vector<MidiMessage> expected{bend(15, -14.0), MidiMessage::note_on(15, 64, 100),
                                            MidiMessage::note_off(15, 64), bend(15, 0.0)};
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
    const std::vector<MidiMessage> expected{bend(15, 0.0), MidiMessage::note_on(15, 69, 100),
                                            MidiMessage::note_off(15, 69), bend(15, 0.0)};
    EXPECT_EQ(sent(), expected);
    EXPECT_FALSE(tuner->reference_notes().is_playing(69));
    // The piano roll's release after the timer: nothing more.
    window->api().stop_reference_note(69);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sent(), expected);
}

TEST_F(TunerReferenceNoteTest, GraphPlaysThroughTheSamePairAndClosingHandsTheNotesBack) {
    graph->host.play_reference_note(76, 10000); // E5
    graph->host.stop_reference_note(76);
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{bend(15, -14.0), MidiMessage::note_on(15, 76, 100),
                                                MidiMessage::note_off(15, 76), bend(15, 0.0)}));
    window->toggle_tuner();
    backend->clear_all_sent();
    // Closed: the engine's own reference notes, which take channels from 1 up.
    window->api().play_reference_note(69, 10000);
    ASSERT_FALSE(sent().empty());
    EXPECT_NE(sent().front().channel(), 15);
    window->api().stop_reference_note(69);
}

} // namespace
} // namespace orlune::test
