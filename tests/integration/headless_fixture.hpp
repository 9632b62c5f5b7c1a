// The real orlune program on real MIDI ports: a fixture that starts it with --headless on a
// JACK server (the dummy driver, started by the test script), with a keyboard and a
// synthesiser of its own that midi_ports.json names, and helpers for the bytes they exchange.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>

#include <nlohmann/json.hpp>

#include "integration/jack_peer.hpp"
#include "support/child_process.hpp"

namespace orlune::test {

using namespace std::chrono_literals;

// The pitch-bend range set-up on channels 1 to 16, in order.
inline std::vector<Bytes> mpe_setup() {
    std::vector<Bytes> out;
    for (int ch = 0; ch < 16; ++ch) {
        const auto s = static_cast<std::uint8_t>(0xB0 | ch);
        for (auto [c, v] :
             {std::pair{101, 0}, {100, 0}, {6, 48}, {38, 0}, {101, 127}, {100, 127}, {10, 64}})
            out.push_back({s, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(v)});
    }
    return out;
}

inline std::vector<Bytes> all_notes_off() {
    std::vector<Bytes> out;
    for (int ch = 0; ch < 16; ++ch)
        out.push_back({static_cast<std::uint8_t>(0xB0 | ch), 123, 0});
    return out;
}

inline Bytes note_on(int ch, int note, int vel) {
    return {static_cast<std::uint8_t>(0x90 | (ch - 1)), static_cast<std::uint8_t>(note),
            static_cast<std::uint8_t>(vel)};
}
inline Bytes note_off(int ch, int note) {
    return {static_cast<std::uint8_t>(0x80 | (ch - 1)), static_cast<std::uint8_t>(note), 64};
}
inline Bytes bend_wire(int ch, int wire) {
    return {static_cast<std::uint8_t>(0xE0 | (ch - 1)), static_cast<std::uint8_t>(wire & 0x7F),
            static_cast<std::uint8_t>(wire >> 7)};
}

// Wire value of a bend in cents under the ±48-semitone range.
inline int wire_for_cents(double cents) {
    return 8192 + static_cast<int>(std::nearbyint(cents / 4800.0 * 8191.0));
}

class HeadlessMidi : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(data_dir());
        kbd = std::make_unique<JackKeyboard>("orlkbd", "out");
        synth = std::make_unique<JackSynth>("orlsynth", "in");
        write_json(data_dir() / "midi_ports.json", {{"in", kbd->name()},
                                                    {"out", synth->name()},
                                                    {"active_inputs", {kbd->name()}},
                                                    {"active_outputs", {synth->name()}}});
    }

    std::filesystem::path data_dir() const { return home.path() / "data"; }

    static void write_json(const std::filesystem::path& p, const nlohmann::json& j) {
        std::ofstream(p) << j.dump(2);
    }
    // An empty object while the file is not there yet (polled before the first write).
    nlohmann::json read_json(const std::string& name) const {
        auto value = nlohmann::json::parse(read_text_file(data_dir() / name), nullptr, false);
        return value.is_discarded() ? nlohmann::json::object() : value;
    }

    // Starts orlune and waits until it has connected both ports (the set-up arrived: the MPE
    // set-up's 112 messages unless told otherwise).
    std::unique_ptr<ChildProcess> start(std::size_t setup_messages = 112) {
        synth->clear();
        auto p = std::make_unique<ChildProcess>(
            orlune_binary(), std::vector<std::string>{"--headless"},
            std::map<std::string, std::string>{{"HOME", home.path().string()},
                                               {"ORLUNE_HOME", data_dir().string()},
                                               {"ORLUNE_MIDI_API", "jack"},
                                               {"ORLUNE_DEBUG", "0"}},
            home.path() / ("orlune-" + std::to_string(++starts) + ".out"));
        EXPECT_TRUE(synth->wait_for_count(setup_messages)) << p->output();
        // The input is connected before the output; once the set-up arrived, keys are heard.
        return p;
    }

    // Everything that arrives before a marker (a thru controller) was handled before it.
    std::vector<Bytes> until_marker(int value) {
        kbd->cc(1, value);
        std::vector<Bytes> before;
        EXPECT_TRUE(synth->wait_for({0xB0, 1, static_cast<std::uint8_t>(value)}, &before));
        return before;
    }

    // Plays C4 to B4 one at a time: each key must come out on channel 2 after a bend of the
    // row's column for its step above the tonic (cents from 12-TET, C column first), moved by
    // `shift_cents`.
    void expect_octave_follows(const double (&row)[12], int tonic, double shift_cents = 0.0) {
        for (int key = 60; key < 72; ++key) {
            synth->clear();
            kbd->note_on(key, 100);
            ASSERT_TRUE(synth->wait_for_count(2)) << key;
            const int step = (key % 12 - tonic + 12) % 12;
            EXPECT_EQ(synth->received(),
                      (std::vector<Bytes>{bend_wire(2, wire_for_cents(row[step] + shift_cents)),
                                          note_on(2, key, 100)}))
                << "key " << key;
            kbd->note_off(key);
            ASSERT_TRUE(synth->wait_for_count(3)) << key;
        }
    }

    TempDir home;
    std::unique_ptr<JackKeyboard> kbd;
    std::unique_ptr<JackSynth> synth;
    int starts = 0;
};

} // namespace orlune::test
