// The MIDI Tuning Standard messages byte for byte, and an MTS output's decisions: which tuning
// messages precede which notes, and what the synthesiser ends up with.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "midi/memory_backend.hpp"
#include "midi/mts.hpp"
#include "midi/tuned_output.hpp"
#include "support/allocation_counter.hpp"
#include "support/mts_synth.hpp"

using namespace orlune;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes single(std::vector<MtsKeyPitch> keys, int device = 0x7F, int program = 0) {
    std::array<std::uint8_t, MTS_SINGLE_NOTE_MAX_BYTES> out{};
    const std::size_t n = mts_single_note_message(keys, device, program, out);
    return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)};
}

} // namespace

TEST(MtsPitch, RoundsTheFractionToNearestAndClampsAtTheEdges) {
    struct Case {
        double semitones;
        int semitone;
        int fraction;
        bool clamped;
    };
    const Case cases[] = {
        {69.0, 69, 0, false},
        {69.5, 69, 8192, false},                    // +50 cents
        {60.0 + 1.0 / 16384.0, 60, 1, false},       // one step, 0.0061 cent
        {60.0 + 0.4 / 16384.0, 60, 0, false},       // under half a step: down
        {60.0 + 0.6 / 16384.0, 60, 1, false},       // over half a step: up
        {60.0 + 16383.7 / 16384.0, 61, 0, false},   // rounds up into the next semitone
        {0.0, 0, 0, false},
        {-0.01, 0, 0, true},                        // below note 0
        {127.0 + 16382.0 / 16384.0, 127, 16382, false},
        {127.0 + 16383.0 / 16384.0, 127, 16382, true}, // 7F 7F 7F would mean "no change"
        {131.0, 127, 16382, true},
        {std::nan(""), 0, 0, true},
    };
    for (const Case& c : cases) {
        bool clamped = !c.clamped;
        const MtsPitch p = mts_pitch(c.semitones, &clamped);
        EXPECT_EQ(p.semitone, c.semitone) << c.semitones;
        EXPECT_EQ(p.fraction, c.fraction) << c.semitones;
        EXPECT_EQ(clamped, c.clamped) << c.semitones;
    }
    EXPECT_NEAR(mts_pitch_semitones(mts_pitch(61.2345678)), 61.2345678, 0.5 / 16384.0);
}

TEST(MtsMessages, ExactBytes) {
    // A4 +50 cents: fraction 0x2000 is MSB 0x40, LSB 0x00.
    EXPECT_EQ(single({{69, {69, 8192}}}),
              (Bytes{0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x01, 69, 69, 0x40, 0x00, 0xF7}));
    // Device and program as set; fraction 0x3FFE split 7 bits by 7 bits.
    EXPECT_EQ(single({{0, {0, 0}}, {127, {127, 16382}}}, 0x10, 5),
              (Bytes{0xF0, 0x7F, 0x10, 0x08, 0x02, 0x05, 0x02, 0, 0, 0, 0, 127, 127, 0x7F, 0x7E,
                     0xF7}));

    // A batch of sixteen keys, and no more in one message.
    std::vector<MtsKeyPitch> keys;
    for (int k = 0; k < 17; ++k)
        keys.push_back({static_cast<std::uint8_t>(k), {static_cast<std::uint8_t>(k), 0}});
    const Bytes batch = single(keys);
    ASSERT_EQ(batch.size(), 7u + 16 * 4 + 1);
    EXPECT_EQ(batch[6], 16);
    EXPECT_EQ(batch[7 + 15 * 4], 15); // the last key is the sixteenth
    EXPECT_EQ(batch.back(), 0xF7);

    // The 2-byte octave form: the channel mask's three bytes, then C..B.
    auto octave = [](std::array<double, 12> cents, std::uint16_t mask) {
        std::array<std::uint8_t, MTS_OCTAVE_2BYTE_BYTES> out{};
        const std::size_t n = mts_octave_2byte_message(cents, mask, 0x7F, out);
        return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    };
    std::array<double, 12> cents{};
    cents[1] = -100.0; // 0x0000
    cents[2] = 50.0;   // 0x3000
    cents[3] = 150.0;  // clamped to 0x3FFF
    cents[4] = -12.5;  // 0x2000 - 1024 = 0x1C00
    const Bytes all = octave(cents, 0xFFFF);
    ASSERT_EQ(all.size(), 33u);
    EXPECT_EQ((Bytes(all.begin(), all.begin() + 8)),
              (Bytes{0xF0, 0x7F, 0x7F, 0x08, 0x09, 0x03, 0x7F, 0x7F}));
    EXPECT_EQ((Bytes(all.begin() + 8, all.begin() + 18)),
              (Bytes{0x40, 0x00, 0x00, 0x00, 0x60, 0x00, 0x7F, 0x7F, 0x38, 0x00}));
    EXPECT_EQ(all.back(), 0xF7);
    // Channel 1 is bit 0 of the last mask byte, channel 8 bit 0 of the middle one, channel 16
    // bit 1 of the first.
    const Bytes ch1 = octave({}, 0x0001);
    EXPECT_EQ((Bytes(ch1.begin() + 5, ch1.begin() + 8)), (Bytes{0x00, 0x00, 0x01}));
    const Bytes ch8_16 = octave({}, (1u << 7) | (1u << 15));
    EXPECT_EQ((Bytes(ch8_16.begin() + 5, ch8_16.begin() + 8)), (Bytes{0x02, 0x01, 0x00}));

    // RPN 4 (bank) then RPN 3 (program), each closed with the null parameter number.
    std::vector<Bytes> select;
    for (const MidiMessage& m : mts_select_messages(3, 1, 9))
        select.emplace_back(m.bytes.begin(), m.bytes.begin() + m.size);
    EXPECT_EQ(select, (std::vector<Bytes>{{0xB2, 101, 0}, {0xB2, 100, 4}, {0xB2, 6, 1},
                                          {0xB2, 101, 127}, {0xB2, 100, 127}, {0xB2, 101, 0},
                                          {0xB2, 100, 3}, {0xB2, 6, 9}, {0xB2, 101, 127},
                                          {0xB2, 100, 127}}));

    EXPECT_EQ(parse_protocol("MTS"), OutputProtocol::mts);
    EXPECT_EQ(parse_protocol("mpe"), OutputProtocol::mpe);
    EXPECT_EQ(parse_protocol("midi"), std::nullopt);
}

namespace {

class MtsOutput : public ::testing::Test {
protected:
    void SetUp() override { backend.add_output("synth"); }

    TunedOutPort& open(OutputProtocol protocol, MtsSettings settings = {}) {
        port = std::make_unique<TunedOutPort>(backend.open_output("synth"), "synth", protocol,
                                              settings);
        return *port;
    }
    std::vector<Bytes> wire() const { return backend.wire("synth"); }
    test::MtsSynth synth_of_wire() const {
        test::MtsSynth s;
        s.play(wire());
        return s;
    }
    static bool is_sysex(const Bytes& m) { return !m.empty() && m[0] == 0xF0; }

    MemoryMidiBackend backend;
    std::unique_ptr<TunedOutPort> port;
};

// A table 30 cents sharp on every key but F#, which is 20 cents flat.
KeyTable bent_table() {
    KeyTable t = KeyTable::equal(30.0);
    for (int k = 6; k < 128; k += 12) t.semitones[static_cast<std::size_t>(k)] = k - 0.2;
    return t;
}

} // namespace

TEST_F(MtsOutput, SetUpSelectsTheProgramOnEveryChannelThenSendsEveryKey) {
    open(OutputProtocol::mts, {2, 7, 0x7F, false}).mts_setup(bent_table());
    const auto sent = wire();
    ASSERT_EQ(sent.size(), 16u * 10 + 8);
    for (std::size_t i = 0; i < 160; ++i) EXPECT_FALSE(is_sysex(sent[i]));
    for (std::size_t i = 160; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].size(), 72u);
        EXPECT_EQ(sent[i][5], 7); // the program
    }
    const test::MtsSynth synth = synth_of_wire();
    for (int ch = 1; ch <= 16; ++ch) {
        EXPECT_EQ(synth.program(ch), 7);
        EXPECT_EQ(synth.bank(ch), 2);
    }
    for (int k = 0; k < 128; ++k)
        EXPECT_NEAR(synth.key_pitch(1, k), bent_table().semitones[static_cast<std::size_t>(k)],
                    0.5 / 16384 + 1e-9); // half a step of the 14-bit fraction
    EXPECT_TRUE(synth.faults.empty());
}

TEST_F(MtsOutput, NotesKeepTheirKeyAndChannelAndRetuneTheirKeyOnlyWhenNeeded) {
    TunedOutPort& p = open(OutputProtocol::mts);
    p.mts_setup(KeyTable::equal());
    backend.clear_sent("synth");

    // Fixed tuning: the key is already at the note's pitch, so only the note goes out.
    p.mts_bend(2, 0.0);
    p.mts_note_on(2, 60, 100, 60, 5);
    EXPECT_EQ(wire(), (std::vector<Bytes>{{0x94, 60, 100}}));

    // A note 14 cents flat on out note 64 for key 64 (channel 3): its key first.
    backend.clear_sent("synth");
    p.mts_bend(3, -14.0);
    p.mts_note_on(3, 64, 90, 64, 3);
    auto sent = wire();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(is_sysex(sent[0]));
    EXPECT_EQ(sent[1], (Bytes{0x92, 64, 90}));
    test::MtsSynth synth;
    synth.play(sent);
    EXPECT_NEAR(synth.key_pitch(3, 64), 63.86, 1e-4);

    // A bend of a sounding voice moves its key; a pressure reaches it as polyphonic aftertouch.
    backend.clear_sent("synth");
    p.mts_bend(3, 10.0);
    p.mts_pressure(3, 77);
    sent = wire();
    ASSERT_EQ(sent.size(), 2u);
    synth.play(sent);
    EXPECT_NEAR(synth.key_pitch(3, 64), 64.10, 1e-4);
    EXPECT_EQ(sent[1], (Bytes{0xA2, 64, 77}));

    // The note-off goes to the key and channel the note came in on; the key keeps its pitch
    // through the release (no message but the note-off).
    backend.clear_sent("synth");
    p.mts_note_off(3, {64});
    EXPECT_EQ(wire(), (std::vector<Bytes>{{0x82, 64, 64}}));
    p.mts_note_off(3, {64}); // twice: nothing
    EXPECT_EQ(wire().size(), 1u);
}

TEST_F(MtsOutput, TheNewestNoteOnAKeyOwnsItsPitch) {
    TunedOutPort& p = open(OutputProtocol::mts);
    p.mts_setup(KeyTable::equal());
    p.mts_bend(2, 20.0);
    p.mts_note_on(2, 60, 100, 60, 1);
    p.mts_bend(3, -20.0);
    p.mts_note_on(3, 60, 100, 60, 2); // the same key from another channel
    backend.clear_sent("synth");
    p.mts_bend(2, 25.0); // the older note's glide: the key stays the newer note's
    EXPECT_TRUE(wire().empty());
    p.mts_bend(3, -5.0);
    test::MtsSynth synth;
    synth.play(wire());
    ASSERT_EQ(synth.single_note_messages, 1);
    EXPECT_EQ(p.mts_sent_pitch(60)->packed(), mts_pitch(59.95).packed());
}

TEST_F(MtsOutput, ANewTableGoesOutWholeOnlyWhenAKeyChanges) {
    TunedOutPort& p = open(OutputProtocol::mts);
    p.mts_setup(KeyTable::equal());
    backend.clear_sent("synth");
    p.mts_set_table(KeyTable::equal(0.001)); // below a step of 0.0061 cent: unchanged
    EXPECT_TRUE(wire().empty());
    p.mts_set_table(bent_table());
    EXPECT_EQ(wire().size(), 8u);
    test::MtsSynth synth;
    synth.play(wire());
    EXPECT_NEAR(synth.key_pitch(1, 66), 65.8, 1e-4);

    // A sounding key keeps its note's pitch in a new table.
    p.mts_bend(4, 40.0);
    p.mts_note_on(4, 61, 100, 61, 1);
    p.mts_set_table(KeyTable::equal());
    EXPECT_EQ(p.mts_sent_pitch(61)->packed(), mts_pitch(61.4).packed());
    EXPECT_EQ(p.mts_sent_pitch(62)->packed(), mts_pitch(62.0).packed());
}

TEST_F(MtsOutput, TheOctaveFormCarriesOctaveRepeatingFixedTablesNearEqualTemperament) {
    TunedOutPort& p = open(OutputProtocol::mts, {0, 0, 0x7F, true});
    p.mts_setup(bent_table());
    auto sent = wire();
    ASSERT_EQ(sent.size(), 160u + 1);
    EXPECT_EQ(sent.back()[4], 0x09);
    test::MtsSynth synth;
    synth.play(sent);
    for (int k = 0; k < 128; ++k)
        EXPECT_NEAR(synth.key_pitch(9, k), bent_table().semitones[static_cast<std::size_t>(k)],
                    0.013 / 100);

    // Beyond +-100 cents, or not octave-repeating, or an automatic mode's table: key by key.
    backend.clear_sent("synth");
    p.mts_set_table(KeyTable::equal(130.0));
    EXPECT_EQ(wire().size(), 8u);
    backend.clear_sent("synth");
    KeyTable stretched = KeyTable::equal();
    stretched.semitones[100] += 0.05;
    p.mts_set_table(stretched);
    EXPECT_EQ(wire().size(), 8u);
    backend.clear_sent("synth");
    KeyTable automatic = bent_table();
    automatic.fixed = false;
    p.mts_set_table(automatic);
    EXPECT_EQ(wire().size(), 8u);
}

TEST_F(MtsOutput, AnMpeOutputPassesTheEngineStreamAndRemembersTheTableForASwitch) {
    TunedOutPort& p = open(OutputProtocol::mpe);
    p.mts_set_table(bent_table());
    p.mts_bend(2, 30.0);
    p.mts_note_on(2, 60, 100, 60, 1);
    p.mts_note_off(2, {0});
    EXPECT_TRUE(wire().empty()); // the engine's own MPE messages are sent by the caller
    p.set_protocol(OutputProtocol::mts);
    p.mts_setup();
    const test::MtsSynth synth = synth_of_wire();
    EXPECT_NEAR(synth.key_pitch(1, 66), 65.8, 1e-4);
}

TEST_F(MtsOutput, ClampedKeysStayInRange) {
    TunedOutPort& p = open(OutputProtocol::mts);
    KeyTable far = KeyTable::equal(-150.0); // key 0 would be note -1.5
    p.mts_setup(far);
    EXPECT_EQ(p.mts_sent_pitch(0)->packed(), 0u);
    EXPECT_EQ(p.mts_sent_pitch(1)->packed(), 0u);
    EXPECT_EQ(p.mts_sent_pitch(2)->packed(), mts_pitch(0.5).packed());
    const test::MtsSynth synth = synth_of_wire();
    EXPECT_TRUE(synth.faults.empty());
}

TEST_F(MtsOutput, TheNotePathAndTheTableAllocateNothing) {
    TunedOutPort& p = open(OutputProtocol::mts);
    p.mts_setup(KeyTable::equal());
    backend.set_recording(false);
    const KeyTable tables[2] = {bent_table(), KeyTable::equal(7.0)};
    const long before = test::allocation_count();
    for (int i = 0; i < 200; ++i) {
        const int voice = 2 + i % 15, key = 30 + i % 60;
        p.mts_bend(voice, -30.0 + i % 60);
        p.mts_note_on(voice, key, 100, key, 1 + i % 16);
        p.mts_bend(voice, 12.5);
        p.mts_pressure(voice, i % 128);
        p.mts_note_off(voice, {64});
        if (i % 50 == 0) p.mts_set_table(tables[(i / 50) % 2]);
    }
    EXPECT_EQ(test::allocation_count(), before);
}

TEST_F(MtsOutput, TheNoteEndsAsItsKeyWasLetGo) {
    struct Case {
        const char* what;
        NoteRelease release;
        Bytes expected;
    } cases[] = {
        {"a note-off keeps its release velocity", {0x30, false}, {0x84, 62, 0x30}},
        {"no velocity sensed", {}, {0x84, 62, 64}},
        {"a note-on with velocity 0 stays one", {0, true}, {0x94, 62, 0}},
    };
    TunedOutPort& p = open(OutputProtocol::mts);
    p.mts_setup(KeyTable::equal());
    for (const Case& c : cases) {
        p.mts_bend(6, 0.0);
        p.mts_note_on(6, 62, 100, 62, 5);
        backend.clear_sent("synth");
        p.mts_note_off(6, c.release);
        EXPECT_EQ(wire(), std::vector<Bytes>{c.expected}) << c.what;
    }
}

// Orlune lets go of the synthesiser: every key back at its equal-tempered pitch at 440 Hz, in
// the program and form it was tuned with, and then nothing more.
TEST_F(MtsOutput, LettingGoGivesEveryKeyEqualTemperamentBack) {
    struct Case {
        const char* what;
        OutputProtocol protocol;
        MtsSettings settings;
        bool set_up;
        std::size_t messages; // what the letting go sends
    } cases[] = {
        {"keys told one by one", OutputProtocol::mts, {2, 7, 0x10, false}, true, 8},
        {"the octave form first gets an equal octave",
         OutputProtocol::mts,
         {0, 0, 0x7F, true},
         true,
         1 + 8},
        {"never told a pitch", OutputProtocol::mts, {}, false, 0},
        {"an MPE output", OutputProtocol::mpe, {}, true, 0},
    };
    for (const Case& c : cases) {
        backend.clear_sent("synth");
        TunedOutPort& p = open(c.protocol, c.settings);
        if (c.set_up) p.mts_setup(bent_table());
        if (c.set_up && c.protocol == OutputProtocol::mts) {
            // A key moved by a note as well: it goes back like the others.
            p.mts_bend(2, 33.0);
            p.mts_note_on(2, 70, 100, 70, 1);
            p.mts_note_off(2, {});
        }
        const auto before = wire();
        p.mts_restore_equal();
        const auto all = wire();
        const std::vector<Bytes> sent(all.begin() + static_cast<std::ptrdiff_t>(before.size()),
                                      all.end());
        ASSERT_EQ(sent.size(), c.messages) << c.what;
        if (c.messages == 0) continue;
        if (c.settings.octave_form) {
            Bytes equal_octave{0xF0, 0x7F, 0x7F, 0x08, 0x09, 0x03, 0x7F, 0x7F};
            for (int pc = 0; pc < 12; ++pc)
                equal_octave.insert(equal_octave.end(), {0x40, 0x00});
            equal_octave.push_back(0xF7);
            EXPECT_EQ(sent.front(), equal_octave) << c.what;
        }
        // Eight single-note changes of sixteen keys each, key k at note k exactly.
        for (std::size_t m = 0; m < 8; ++m) {
            const Bytes& msg = sent[sent.size() - 8 + m];
            ASSERT_EQ(msg.size(), 72u) << c.what;
            EXPECT_EQ((Bytes(msg.begin(), msg.begin() + 7)),
                      (Bytes{0xF0, 0x7F, static_cast<std::uint8_t>(c.settings.device), 0x08, 0x02,
                             static_cast<std::uint8_t>(c.settings.program), 16}))
                << c.what;
            for (std::size_t i = 0; i < 16; ++i) {
                const auto key = static_cast<std::uint8_t>(m * 16 + i);
                EXPECT_EQ((Bytes(msg.begin() + 7 + 4 * static_cast<std::ptrdiff_t>(i),
                                 msg.begin() + 11 + 4 * static_cast<std::ptrdiff_t>(i))),
                          (Bytes{key, key, 0, 0}))
                    << c.what << " key " << int{key};
            }
        }
        // What a synthesiser made of the whole stream: every key equal on every channel.
        const test::MtsSynth synth = synth_of_wire();
        for (int ch : {1, 9, 16})
            for (int k = 0; k < 128; ++k)
                EXPECT_EQ(synth.key_pitch(ch, k), k) << c.what;
        EXPECT_TRUE(synth.faults.empty()) << c.what;
        // Told nothing since: a second letting go sends nothing.
        p.mts_restore_equal();
        EXPECT_EQ(wire().size(), all.size()) << c.what;
    }
}
