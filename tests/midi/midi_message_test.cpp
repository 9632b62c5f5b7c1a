/*
 * These tests cover MidiMessage's accessors and factories, and how InputQueue splits raw input
 * events into messages. Events go in through push_event and messages come out in order through
 * pop. They also cover the queue's fixed capacity, whose last RESERVE places take only messages
 * that end a sound, and should_thru, which decides which messages pass straight on. The parser
 * tests push several events into one queue, so state such as running status carries from one event
 * to the next.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "midi/input_queue.hpp"
#include "midi/midi_parser.hpp"
#include "midi/midi_thru.hpp"

using namespace orlune;

namespace {

// All events go into one queue before any message is popped, so running status and unfinished
// SysEx carry across events as they would from a port.
std::vector<MidiMessage> parse_events(const std::vector<std::vector<std::uint8_t>>& events) {
    InputQueue q;
    for (const auto& e : events)
        q.push_event(e.data(), e.size());
    std::vector<MidiMessage> out;
    MidiMessage m;
    while (q.pop(m))
        out.push_back(m);
    return out;
}

// size is set to the number of bytes given, which lets a row describe a 1-, 2- or 3-byte message.
MidiMessage msg(std::initializer_list<std::uint8_t> bytes) {
    MidiMessage m;
    std::size_t i = 0;
    for (auto b : bytes)
        m.bytes[i++] = b;
    m.size = static_cast<std::uint8_t>(bytes.size());
    return m;
}

} // namespace

// A note_off made without a velocity reports 64. A message without a channel reports channel 0
// here, while key parts use channel 1.
TEST(MidiMessage, TypesChannelsAndFields) {
    struct Case {
        MidiMessage m;
        MidiType type;
        int channel;
        int value;
    } cases[] = {
        {MidiMessage::note_on(2, 60, 100), MidiType::note_on, 2, 100},
        {MidiMessage::note_off(16, 60), MidiType::note_off, 16, 64},
        {MidiMessage::control_change(1, 64, 127), MidiType::control_change, 1, 127},
        {MidiMessage::program_change(3, 5), MidiType::program_change, 3, 5},
        {MidiMessage::channel_pressure(4, 90), MidiType::aftertouch, 4, 90},
        {MidiMessage::poly_pressure(5, 61, 33), MidiType::polytouch, 5, 33},
        {msg({0xF8}), MidiType::other, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.m.type(), c.type) << midi_type_name(c.type);
        EXPECT_EQ(c.m.channel(), c.channel);
        EXPECT_EQ(c.m.value(), c.value);
    }
    // The wire value 8192 is centre, so pitch() runs from -8192 at wire value 0 to 8191 at wire
    // value 16383.
    EXPECT_EQ(MidiMessage::pitch_bend_wire(1, 8192).pitch(), 0);
    EXPECT_EQ(MidiMessage::pitch_bend_wire(1, 16383).pitch(), 8191);
    EXPECT_EQ(MidiMessage::pitch_bend_wire(1, 0).pitch(), -8192);
    // Factories keep data and channels in range.
    EXPECT_EQ(MidiMessage::control_change(0, 200, -5), msg({0xB0, 127, 0}));
    // with_channel rewrites only the low nibble of the status: 0x92 on channel 3 becomes 0x99 on
    // channel 10.
    EXPECT_EQ(MidiMessage::note_on(3, 60, 1).with_channel(10), msg({0x99, 60, 1}));
}

// The second event in the lone end of SysEx row shows the rule. 61 is an unfinished message when
// 0xF7 arrives, so it is dropped. 0xF7 clears running status, so 62 90 become stray data bytes,
// and only the first note_on survives.
TEST(MidiParser, SplitsStreamsTheWayAReceiverDoes) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> events;
        std::vector<MidiMessage> expected;
    } cases[] = {
        {"plain messages",
         {{0x90, 60, 100}, {0x80, 60, 0}},
         {msg({0x90, 60, 100}), msg({0x80, 60, 0})}},
        {"running status inside one event",
         {{0x90, 60, 100, 62, 90, 64, 0}},
         {msg({0x90, 60, 100}), msg({0x90, 62, 90}), msg({0x90, 64, 0})}},
        {"running status across events",
         {{0xB0, 1, 10}, {1, 20}},
         {msg({0xB0, 1, 10}), msg({0xB0, 1, 20})}},
        {"two-byte messages", {{0xC0, 5, 6}}, {msg({0xC0, 5}), msg({0xC0, 6})}},
        {"truncated message dropped, next intact",
         {{0x90, 60}, {0x80, 60, 0}},
         {msg({0x80, 60, 0})}},
        {"sysex skipped", {{0xF0, 1, 2, 3, 0xF7}, {0x90, 1, 2}}, {msg({0x90, 1, 2})}},
        {"unterminated sysex ends at the event", {{0xF0, 1, 2}, {0x90, 1, 2}}, {msg({0x90, 1, 2})}},
        {"stray data bytes dropped", {{0x3C, 0x40}, {0x90, 1, 2}}, {msg({0x90, 1, 2})}},
        {"real-time inside a message ignored",
         {{0x90, 0xF8, 60, 0xFE, 100}},
         {msg({0x90, 60, 100})}},
        {"system common clears running status",
         {{0x90, 60, 100, 0xF2, 1, 2, 60, 0}},
         {msg({0x90, 60, 100})}},
        {"a lone end of SysEx clears running status",
         {{0x90, 60, 100, 0xF7, 62, 90}, {0x90, 60, 100, 61, 0xF7, 62, 90}},
         {msg({0x90, 60, 100}), msg({0x90, 60, 100})}},
        {"undefined status bytes", {{0xF4, 0xF5, 0xF9, 0xFD}, {0x90, 1, 2}}, {msg({0x90, 1, 2})}},
        {"empty event", {{}}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_events(c.events), c.expected) << c.what;
    }
}

// Whatever bytes arrive, each message popped has 1 to 3 bytes, a status byte of at least 0x80 and
// data bytes below 0x80.
TEST(MidiParser, SurvivesRandomGarbage) {
    std::mt19937 rng(7);
    InputQueue q;
    std::size_t parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::vector<std::uint8_t> event(rng() % 8);
        for (auto& b : event)
            b = static_cast<std::uint8_t>(rng());
        q.push_event(event.data(), event.size());
        MidiMessage m;
        while (q.pop(m)) {
            ++parsed;
            ASSERT_GE(m.size, 1);
            ASSERT_LE(m.size, 3);
            ASSERT_GE(m.bytes[0], 0x80);
            for (int k = 1; k < m.size; ++k)
                ASSERT_LT(m.bytes[k], 0x80);
        }
    }
    EXPECT_GT(parsed, 0u);
}

// CAPACITY + 10 controller pushes leave CAPACITY - RESERVE taken, so (CAPACITY + 10) - (CAPACITY -
// RESERVE) = RESERVE + 10 are counted as overflow. Reading the count resets it to zero.
TEST(InputQueue, KeepsOrderAndCountsOverflowButKeepsRoomForNoteOffs) {
    InputQueue q;
    // A flood of controllers fills all but the reserve...
    std::size_t taken = 0;
    for (std::size_t i = 0; i < InputQueue::CAPACITY + 10; ++i)
        if (q.push(MidiMessage::control_change(1, 1, static_cast<int>(i % 128)))) ++taken;
    EXPECT_EQ(taken, InputQueue::CAPACITY - InputQueue::RESERVE);
    EXPECT_EQ(q.take_overflow_count(), InputQueue::RESERVE + 10);
    EXPECT_EQ(q.take_overflow_count(), 0u);
    // ...which still takes what ends a sound, until the queue is full.
    const MidiMessage enders[] = {MidiMessage::note_off(2, 60, 0), MidiMessage::note_on(2, 61, 0),
                                  MidiMessage::control_change(1, 64, 0),
                                  MidiMessage::control_change(1, 123, 0),
                                  MidiMessage::control_change(1, 120, 0)};
    // The reserve takes note_offs, velocity-0 note_ons, pedal release (controller 64 at 0) and
    // controllers 123 and 120.
    for (std::size_t i = 0; i < InputQueue::RESERVE; ++i)
        ASSERT_TRUE(q.push(enders[i % std::size(enders)]));
    // Once every place is used, even a note_off is refused, and each refusal adds one to the
    // overflow count.
    EXPECT_FALSE(q.push(MidiMessage::note_off(2, 60, 0)));
    EXPECT_FALSE(q.push(MidiMessage::control_change(1, 64, 127))); // a pedal press is not one
    EXPECT_EQ(q.take_overflow_count(), 2u);
    MidiMessage m;
    // Messages come out in the order they were taken: the controller flood first, then the enders.
    for (std::size_t i = 0; i < taken; ++i) {
        ASSERT_TRUE(q.pop(m));
        ASSERT_EQ(m.value(), static_cast<int>(i % 128));
    }
    for (std::size_t i = 0; i < InputQueue::RESERVE; ++i) {
        ASSERT_TRUE(q.pop(m));
        ASSERT_EQ(m, enders[i % std::size(enders)]);
    }
    EXPECT_FALSE(q.pop(m));
}

// Controllers pass, except controller 74, and so do program changes and both kinds of pressure.
// Notes, pitch bend and clock do not pass.
TEST(MidiThru, PassesWhatTheEngineDoesNotRewrite) {
    struct Case {
        MidiMessage m;
        bool passes;
    } cases[] = {
        {MidiMessage::control_change(3, 1, 64), true},   // modulation
        {MidiMessage::control_change(1, 64, 127), true}, // sustain
        {MidiMessage::control_change(1, 20, 5), true},   // not listed, still passes
        {MidiMessage::control_change(1, 74, 5), false},  // the engine sends its own
        {MidiMessage::program_change(1, 3), true},
        {MidiMessage::channel_pressure(1, 3), true},
        {MidiMessage::poly_pressure(1, 60, 3), true},
        {MidiMessage::note_on(1, 60, 100), false},
        {MidiMessage::note_off(1, 60), false},
        {MidiMessage::pitch_bend_wire(1, 9000), false},
        {msg({0xF8}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(should_thru(c.m), c.passes) << int(c.m.bytes[0]);
}
