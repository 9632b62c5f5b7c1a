// Bindings are outside input: random binding maps (actions of every shape and type) and random
// MIDI messages through the worker's lookup and apply. Nothing may throw out of the message
// handling, and the engine must still play afterwards.
#include "engine_fixture.hpp"

#include <random>

using namespace orlune;
using namespace orlune::test;

namespace {

// Declared ahead because random_value and random_action call each other.
nlohmann::ordered_json random_action(std::mt19937& rng, int depth);

nlohmann::ordered_json random_value(std::mt19937& rng, int depth) {
    // rng() % 7 picks 0–6, where 5 builds arrays and 6 (default) builds actions. Past depth 2 only
    // the scalar cases 0–4 remain, which ends the recursion.
    switch (rng() % (depth > 2 ? 5 : 7)) {
    case 0: return nullptr;
    // Integers from -1000 to 999.
    case 1: return static_cast<int>(rng() % 2000) - 1000;
    case 2: return (rng() % 2) == 0;
    case 3: {
        static const char* words[] = {"Tavren",
                                      " mild konsonans ",
                                      "ABSOLUTT",
                                      "12tet",
                                      "custom",
                                      "Pythagorean",
                                      "Werckmeister III",
                                      "Slendro (indonesisk, 5-tonar)",
                                      "D",
                                      "-",
                                      "H",
                                      "",
                                      "../../etc/passwd",
                                      "kbd",
                                      "synth",
                                      "synth 2",
                                      "x.json"};
        return words[rng() % (sizeof words / sizeof *words)];
    }
    // (rng() % 3) - 1.0 is -1, 0 or 1, giving -1e308, 0 or +1e308.
    case 4: return 1e308 * ((rng() % 3) - 1.0);
    case 5: {
        auto a = nlohmann::ordered_json::array();
        // Arrays of 0 to 5 elements, each one random again.
        for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i)
            a.push_back(random_value(rng, depth + 1));
        return a;
    }
    default: return nlohmann::ordered_json(random_action(rng, depth + 1));
    }
}

nlohmann::ordered_json random_action(std::mt19937& rng, int depth) {
    static const char* members[] = {"temper",      "tonic",        "out_bus", "temper_local",
                                    "midi_inputs", "midi_outputs", "other",   "panic"};
    nlohmann::ordered_json a = nlohmann::ordered_json::object();
    // One to three members are drawn. A repeated name overwrites the earlier value, so an action
    // may end up with fewer members.
    for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n; ++i)
        a[members[rng() % 8]] = random_value(rng, depth + 1);
    return a;
}

TEST_F(EngineTest, RandomBindingsAndMessagesNeverEscapeTheWorker) {
    make_engine();
    backend->set_recording(false);
    // A fixed seed gives the same bindings and messages on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(2024);
    static const char* types[] = {"note_on",    "control_change", "program_change",
                                  "pitchwheel", "polytouch",      "aftertouch"};
    for (int round = 0; round < 40; ++round) {
        nlohmann::ordered_json map = nlohmann::ordered_json::object();
        for (int i = 0; i < 30; ++i) {
            // Keys take the form source|type:channel:number, with source "kbd" or "*", channel 1
            // or 2, and number 0–127.
            const std::string key = std::string(rng() % 2 ? "kbd" : "*") + "|" + types[rng() % 6] +
                                    ":" + std::to_string(1 + rng() % 2) + ":" +
                                    std::to_string(rng() % 128);
            // Three quarters of the bindings are action objects; the rest are arbitrary values,
            // which may not be objects at all.
            map[key] = rng() % 4 ? random_action(rng, 0) : random_value(rng, 0);
        }
        engine->bindings().set_map(map);
        for (int i = 0; i < 100; ++i) {
            MidiMessage m;
            // Status bytes run from 0x80 to 0xEF, covering every channel-voice message type on
            // every channel. The data bytes stay within 0–127.
            m.bytes = {static_cast<std::uint8_t>(0x80 | (rng() % 0x70)),
                       static_cast<std::uint8_t>(rng() % 128),
                       static_cast<std::uint8_t>(rng() % 128)};
            m.size = 3;
            // The port name alternates between "kbd" and the empty string.
            ASSERT_NO_THROW(engine->handle_message(m, rng() % 2 ? "kbd" : "", 1));
        }
    }
    // Still playing, with no bindings left in the way.
    engine->bindings().set_map(nlohmann::ordered_json::object());
    // Random actions may have changed the tuning, so 12-TET is restored without a UI sink.
    engine->temper_intervals_12tet(nullptr);
    // Releasing all notes and lifting the pedal clears anything left sounding by the random
    // note-ons.
    for (int n = 0; n < 128; ++n)
        release(n);
    pedal(0);
    engine->ports().connect_output("synth"); // an action may have closed it
    backend->set_recording(true);
    backend->clear_all_sent();
    press(60);
    // The final message of the press must be the plain note-on for key 60 at velocity 100.
    EXPECT_EQ(sent().back(), MidiMessage::note_on(2, 60, 100));
}

} // namespace
