// Rendering what orlune sends with FluidSynth: a Standard MIDI File writer, the render and
// aubiopitch's pitch track.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "integration/headless_fixture.hpp"

namespace orlune::test {

const char* const FLUIDSYNTH = "/usr/bin/fluidsynth";
const char* const AUBIOPITCH = "/usr/bin/aubiopitch";
const char* const SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
// General MIDI recorder: steady, nearly pure, no vibrato.
constexpr std::uint8_t PROGRAM = 74;

// A type-0 Standard MIDI File at the default tempo: 480 ticks per quarter, 960 per second.
class MidiFileWriter {
public:
    static constexpr int TICKS_PER_SECOND = 960;
    void at(double seconds, const Bytes& message) {
        events_.push_back(
            {static_cast<std::uint32_t>(seconds * TICKS_PER_SECOND), order_++, message});
    }
    void save(const std::filesystem::path& path) {
        std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
        });
        std::string track;
        std::uint32_t last = 0;
        for (const auto& e : events_) {
            vlq(track, e.tick - last);
            last = e.tick;
            if (!e.bytes.empty() && e.bytes[0] == 0xF0) {
                // A system-exclusive event: F0, the length of the rest, the rest (F7 included).
                track += static_cast<char>(0xF0);
                vlq(track, static_cast<std::uint32_t>(e.bytes.size() - 1));
                track.append(e.bytes.begin() + 1, e.bytes.end());
                continue;
            }
            track.append(e.bytes.begin(), e.bytes.end());
        }
        track += std::string("\x00\xFF\x2F\x00", 4);
        std::string file("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0", 14);
        file += "MTrk";
        for (int shift : {24, 16, 8, 0})
            file += static_cast<char>((track.size() >> shift) & 0xFF);
        file += track;
        std::ofstream(path, std::ios::binary) << file;
    }

private:
    struct Event {
        std::uint32_t tick;
        int order;
        Bytes bytes;
    };
    static void vlq(std::string& out, std::uint32_t v) {
        char buf[5];
        int n = 0;
        buf[n++] = static_cast<char>(v & 0x7F);
        while (v >>= 7)
            buf[n++] = static_cast<char>((v & 0x7F) | 0x80);
        while (n)
            out += buf[--n];
    }
    std::vector<Event> events_;
    int order_ = 0;
};

// (time, fractional MIDI note) pairs of aubiopitch's output.
inline std::vector<std::pair<double, double>> read_pitch_track(const std::string& text) {
    std::vector<std::pair<double, double>> track;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double t = 0, m = 0;
        if (fields >> t >> m) track.push_back({t, m});
    }
    return track;
}

inline double median_pitch(const std::vector<std::pair<double, double>>& track, double from,
                           double to) {
    std::vector<double> values;
    for (auto [t, m] : track)
        if (t > from && t < to && m > 0) values.push_back(m);
    if (values.empty()) return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Renders the MIDI file to a 44.1 kHz WAV file with the General MIDI sound font.
inline ::testing::AssertionResult render_with_fluidsynth(const std::filesystem::path& mid,
                                                         const std::filesystem::path& wav,
                                                         const std::filesystem::path& log) {
    ChildProcess render(FLUIDSYNTH,
                        {"-ni", "-g", "0.5", "-R", "0", "-C", "0", "-r", "44100", "-F",
                         wav.string(), SOUND_FONT, mid.string()},
                        {}, log);
    if (render.wait(std::chrono::seconds(60)) != 0)
        return ::testing::AssertionFailure() << "fluidsynth failed: " << render.output();
    return ::testing::AssertionSuccess();
}

// Plays the twelve keys from middle C one at a time and records what reaches the synthesiser
// for each.
inline ::testing::AssertionResult play_octave(JackKeyboard& kbd, JackSynth& synth,
                                              std::vector<std::vector<Bytes>>& per_key) {
    for (int key = 60; key < 72; ++key) {
        synth.clear();
        kbd.note_on(key, 100);
        if (!synth.wait_for_count(2)) return ::testing::AssertionFailure() << "no note " << key;
        kbd.note_off(key);
        if (!synth.wait_for_count(3)) return ::testing::AssertionFailure() << "no note-off " << key;
        per_key.push_back(synth.received());
    }
    return ::testing::AssertionSuccess();
}

} // namespace orlune::test
