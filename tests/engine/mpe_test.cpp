/*
 * Checks the MPE message helpers and the member channel pool against the exact messages they
 * produce. A Recorder port stands in for a synthesiser and keeps every message in order, so tests
 * can index or compare whole sequences. Pitch bend is checked both as a cents-to-value mapping and
 * as wire values. The set-up and range helpers are checked as per-channel control change runs, and
 * the pool as lowest-first allocation over channels 2 to 16.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/channel_pool.hpp"
#include "engine/mpe.hpp"
#include "midi/memory_backend.hpp"

using namespace orlune;

namespace {

// Output port that never reports closed and keeps each sent message, in order, in sent.
struct Recorder : MidiOutPort {
    std::vector<MidiMessage> sent;
    void send(const MidiMessage& m) override { sent.push_back(m); }
    bool is_closed() const noexcept override { return false; }
    void close() noexcept override {}
};

} // namespace

TEST(PitchBend, CentsToBendValues) {
    struct Case {
        double cents;
        int bend;
    } cases[] = {
        {0.0, 0},         {100.0, 171},     {-100.0, -171}, {4800.0, 8191},
        {9999.0, 8191},   {-4800.0, -8191}, {-1e9, -8191},  {2400.0, 4096}, // 4095.5 rounds to even
        {-2400.0, -4096}, {50.0, 85},       {1.0, 2},       {0.29, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pitch_cents_to_bend(c.cents), c.bend) << c.cents;
    // The second argument is the bend range in semitones: 100 cents of 200 is half of 8191,
    // 4095.5, which rounds to even 4096.
    EXPECT_EQ(pitch_cents_to_bend(100.0, 2), 4096); // 4095.5 under a 2-semitone range
    EXPECT_EQ(pitch_cents_to_bend(std::nan("")), 0);

    Recorder r;
    mpe_pitchbend(&r, 3, 0.0);
    mpe_pitchbend(&r, 3, 4800.0);
    mpe_pitchbend(&r, 3, -4800.0);
    mpe_pitchbend(&r, 3, 100.0);
    // The wire value is the signed bend plus 8192: 0 gives 8192, 8191 gives 16383, -8191 gives 1,
    // 171 gives 8363.
    EXPECT_EQ(r.sent[0], MidiMessage::pitch_bend_wire(3, 8192));
    EXPECT_EQ(r.sent[1], MidiMessage::pitch_bend_wire(3, 16383));
    EXPECT_EQ(r.sent[2], MidiMessage::pitch_bend_wire(3, 1));
    EXPECT_EQ(r.sent[3], MidiMessage::pitch_bend_wire(3, 8363));
    EXPECT_EQ(r.sent[3].bytes[1], 8363 & 0x7F); // low 7 bits first
}

TEST(MpeMessages, ExactSequences) {
    Recorder r;
    mpe_init(&r);
    // 112 is 16 channels times 7 control changes each.
    ASSERT_EQ(r.sent.size(), 112u);
    // Per channel: RPN 0,0 selected, data entry 48 and 0, then the null RPN 127,127, then CC 10 at
    // 64.
    const int first_seven[][2] = {{101, 0},   {100, 0},   {6, 48}, {38, 0},
                                  {101, 127}, {100, 127}, {10, 64}};
    for (int ch = 1; ch <= 16; ++ch)
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(r.sent[(ch - 1) * 7 + i],
                      MidiMessage::control_change(ch, first_seven[i][0], first_seven[i][1]));

    struct RangeCase {
        double semis;
        int sent;
    } ranges[] = {{120, 96}, {-3, 0}, {48, 48}, {2.9, 2}};
    for (const auto& c : ranges) {
        r.sent.clear();
        send_rpn_pitchbend_range(&r, 5, c.semis);
        ASSERT_EQ(r.sent.size(), 7u);
        EXPECT_EQ(r.sent[2], MidiMessage::control_change(5, 6, c.sent)) << c.semis;
    }

    r.sent.clear();
    mpe_ch_pressure(&r, 4, 300);
    mpe_ch_pressure(&r, 4, -2);
    mpe_cc74(&r, 1, 128);
    mpe_cc74(&r, 1, -1);
    mpe_note_on(&r, 2, 60, 100);
    mpe_note_off(&r, 2, 60);
    // Pressure and CC 74 clamp to 0..127, and a note-off goes out with velocity 64.
    EXPECT_EQ(r.sent,
              (std::vector<MidiMessage>{
                  MidiMessage::channel_pressure(4, 127), MidiMessage::channel_pressure(4, 0),
                  MidiMessage::control_change(1, 74, 127), MidiMessage::control_change(1, 74, 0),
                  MidiMessage::note_on(2, 60, 100), MidiMessage::note_off(2, 60, 64)}));

    r.sent.clear();
    mpe_all_notes_off(&r);
    ASSERT_EQ(r.sent.size(), 16u);
    for (int ch = 1; ch <= 16; ++ch)
        EXPECT_EQ(r.sent[ch - 1], MidiMessage::control_change(ch, 123, 0));

    // An absent port gets nothing and raises nothing.
    mpe_init(nullptr);
    mpe_note_on(nullptr, 2, 60, 100);
    mpe_all_notes_off(nullptr);
}

TEST(MemberChannelPool, LowestFirstAndOnlyMemberChannels) {
    MemberChannelPool pool;
    for (int expected = 2; expected <= 16; ++expected) {
        auto ch = pool.get_free_member_channel();
        ASSERT_EQ(ch, expected);
        // Reserving the returned channel is what makes the next call return the following one.
        pool.reserve_member_channel(*ch);
    }
    EXPECT_EQ(pool.get_free_member_channel(), std::nullopt);
    pool.release_member_channel(12);
    pool.release_member_channel(7);
    EXPECT_EQ(pool.get_free_member_channel(), 7);
    pool.release_member_channel(7); // releasing a free channel changes nothing
    EXPECT_EQ(pool.free_count(), 2);
    // Channels outside 2..16 are ignored by both release and reserve, so the free count stays 2.
    for (int ch : {0, 1, 17, -3}) {
        pool.release_member_channel(ch);
        pool.reserve_member_channel(ch);
    }
    EXPECT_EQ(pool.free_count(), 2);
    EXPECT_FALSE(pool.is_free(1));
}
