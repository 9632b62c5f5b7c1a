// Whatever a player does (a panic included), every note that went out is ended on its own
// channel once all keys and the pedal are up, and every member channel is free again. Also
// with an output that speaks MTS beside the MPE one, where notes keep their keys and channels
// and more notes sound than there are member channels.
#include "engine_fixture.hpp"

#include "support/mts_synth.hpp"

#include <map>
#include <random>
#include <set>

#include "tuning/tavren_tables.hpp"
#include "tuning/tuning_tables.hpp"

using namespace orlune;
using namespace orlune::test;

namespace {

// Plays the output stream like an MPE synthesiser would and reports what is wrong with it.
struct SynthModel {
    std::map<int, std::set<int>> sounding; // channel -> out notes
    std::vector<std::string> faults;

    void play(const std::vector<MidiMessage>& stream) {
        for (const auto& m : stream) {
            const int ch = m.channel();
            if (m.type() == MidiType::note_on && m.velocity() > 0) {
                if (ch < 2) faults.push_back("note on the master channel");
                if (!sounding[ch].empty())
                    faults.push_back("second note on channel " + std::to_string(ch));
                sounding[ch].insert(m.note());
            } else if (m.type() == MidiType::note_off ||
                       (m.type() == MidiType::note_on && m.velocity() == 0)) {
                if (!sounding[ch].erase(m.note()))
                    faults.push_back("note-off without note-on on channel " + std::to_string(ch));
            } else if (m.type() == MidiType::control_change &&
                       (m.control() == 120 || m.control() == 123)) {
                // All sound off and all notes off end whatever the channel sounds.
                sounding[ch].clear();
            }
        }
    }
    std::size_t still_sounding() const {
        std::size_t n = 0;
        for (const auto& [ch, notes] : sounding)
            n += notes.size();
        return n;
    }
};

class NoStuckNotes : public EngineTest,
                     public ::testing::WithParamInterface<std::tuple<unsigned, bool>> {};

} // namespace

TEST_P(NoStuckNotes, RandomPlaying) {
    const auto [seed, with_mts] = GetParam();
    std::mt19937 rng(seed);
    make_engine(!with_mts);
    if (with_mts) {
        // "synth" speaks MTS, "synth 2" MPE; the MPE stream checked below is synth 2's.
        engine->set_output_protocol("synth", OutputProtocol::mts);
        engine->ports().connect_output("synth");
        engine->ports().connect_output("synth 2");
    }
    engine->create_glide_manager();
    if (seed % 2) engine->set_snap_back_and_save(true);
    if (seed % 3 == 0) engine->set_current_tonic(static_cast<int>(seed % 12));
    // Targets up to 1.5 semitones off, so out notes differ from the keys.
    std::uniform_real_distribution<double> off(-150.0, 150.0);
    std::array<double, 12> targets{};
    for (int i = 0; i < 12; ++i)
        targets[static_cast<std::size_t>(i)] = 100.0 * i + off(rng);
    set_targets(targets);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

    // Every mode, switched while keys and the pedal are down; tonic and A4 changes between.
    auto switch_mode = [&] {
        switch (pick(6)) {
        case 0: engine->temper_intervals_12tet(&sink); break;
        case 1: engine->select_temperament("Werckmeister III", &sink); break;
        case 2: engine->activate_tavren_auto(&sink); break;
        case 3: engine->activate_mild_consonance(&sink); break;
        case 4: engine->activate_strict_consonance(&sink); break;
        default: engine->apply_custom_intervals(targets, &sink); break;
        }
    };
    auto change_tonic = [&] {
        const std::string name(note_names[static_cast<std::size_t>(pick(12))]);
        switch (pick(3)) {
        case 0:
            engine->set_current_tonic(pitch_class_from_name(name));
            engine->on_tonic_changed_with_pitch_field_update(name, &sink);
            break;
        case 1: try { engine->on_tonic_changed_with_pitch_field_update(std::nullopt, &sink);
            } catch (const std::exception&) {
                // A fixed temperament refuses an absent tonic; the window reports it.
            }
            break;
        default: engine->recalculate_tonal_center(name, &sink); break;
        }
    };
    switch_mode();

    for (int i = 0; i < 3000; ++i) {
        const int key = 40 + pick(30); // a narrow range makes retriggers common
        switch (pick(15)) {
        case 0:
        case 1:
        case 2: press(key, 1 + pick(127)); break;
        case 3:
        case 4: release(key); break;
        case 5: send(MidiMessage::note_on(1 + pick(16), key, 0)); break; // release by velocity 0
        case 6: pedal(pick(128)); break;
        case 7:
            send(MidiMessage::control_change(1, pick(2) ? 74 : 1 + pick(100), pick(128)));
            break;
        case 8: send(MidiMessage::poly_pressure(1, key, pick(128))); break;
        case 9:
            // Time passes: glides move and the automat settles and switches fields.
            clock.advance(0.01 * (1 + pick(60)));
            engine->glide_manager()->tick();
            engine->relay_system()->update(clock.now());
            break;
        case 10:
            if (pick(8) == 0) switch_mode();
            break;
        case 11:
            if (pick(8) == 0) change_tonic();
            break;
        case 12:
            if (pick(10) == 0) engine->set_a4_and_shift(415.0 + pick(60), &sink);
            break;
        case 13:
            // A panic now and then, with keys and the pedal down; they are let go later.
            if (pick(6) == 0) engine->panic();
            break;
        default: {
            // Garbage-like messages of every kind.
            MidiMessage m;
            m.bytes = {static_cast<std::uint8_t>(0x80 | pick(128)),
                       static_cast<std::uint8_t>(pick(128)), static_cast<std::uint8_t>(pick(128))};
            m.size = 3;
            send(m);
        }
        }
        ASSERT_LE(engine->active_notes_snapshot().size(), with_mts ? 128u : 15u);
    }
    for (int n = 0; n < 128; ++n)
        release(n);
    pedal(0);

    SynthModel synth;
    synth.play(with_mts ? backend->sent("synth 2") : sent());
    EXPECT_TRUE(synth.faults.empty()) << synth.faults.front();
    EXPECT_EQ(synth.still_sounding(), 0u) << "seed " << seed;
    if (with_mts) {
        MtsSynth mts;
        mts.play(backend->wire("synth"));
        EXPECT_TRUE(mts.faults.empty()) << mts.faults.front();
        EXPECT_EQ(mts.still_sounding(), 0u) << "seed " << seed;
    }
    EXPECT_TRUE(engine->active_notes_snapshot().empty());
    EXPECT_EQ(engine->channel_pool().free_count(), 15);
    for (int pc = 0; pc < 12; ++pc)
        EXPECT_EQ(engine->active_count(pc), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, NoStuckNotes,
                         ::testing::Combine(::testing::Range(1u, 13u), ::testing::Values(false)));
INSTANTIATE_TEST_SUITE_P(SeedsWithMts, NoStuckNotes,
                         ::testing::Combine(::testing::Range(1u, 7u), ::testing::Values(true)));
