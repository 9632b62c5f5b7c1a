// A soak through real ports: `orlune --headless` between a keyboard and a synthesiser on JACK,
// fed a seeded stream of random MIDI events, and everything that comes out checked.
//
//   bench_soak [--events N] [--seed S] [--per-period K] [--orlune PATH]
//
// The stream (one JACK event each): note-ons and note-offs (as 0x8n and as 0x9n with velocity
// 0), two messages in one event by running status, real-time bytes inside a message, a note
// after a SysEx in the same event, the sustain pedal, controllers, program changes, pressure
// (channel and polyphonic) and bends; SysEx; garbage (undefined status bytes with stray data,
// SysEx without its end, a message cut short at the end of its event, lone real-time and end
// bytes); and now and then a controller on channel 1 bound to a mode: three fixed temperaments
// (one that moves keys to a neighbouring key number), "Tavren", "Mild Konsonans" and
// "Streng Konsonans", and tonic changes. At the end the pedal goes up and every key is released.
//
// Every event starts with a status byte, so what a garbage event means does not depend on the
// running status an earlier event left. The generator keeps the state a receiver must have:
// which keys sound, which are held by the pedal, and at most 15 notes sounding or held (the
// member channels); it never strikes a key that is still sounding or held. So each note-on it
// sends must come out as exactly one note-on, and each release as exactly one note-off.
//
// Matching (notes come out on member channels and maybe on another key number, the target's
// nearest key). One worker handles the input in order and every output keeps order, so the
// n-th note-on out belongs to the n-th note-on in: its key must be within two of the input key
// (a lost or doubled note-on shifts the sequence, and keys are random). That note-on opens a
// voice on its (channel, out key); the voice's first note-off closes it. The voice belongs to
// the m-th strike of its input key, so it must end with that key's m-th release: the note-off
// itself, or the pedal-up after it when the pedal held it. Counted as faults: a note-on more or
// fewer than sent, a key mismatch, a note-on on an open voice, a note-off without an open voice
// or for a strike never released, a note-off before the event that releases it, and any voice
// still open after the release (a stuck note; checked before orlune is stopped, whose
// shutdown sends all-notes-off). An all-notes-off or all-sound-off on a channel closes its
// voices.
//
// Latency. The keyboard writes every event at the start of its period (frame time F of that
// cycle). Orlune's JACK client reads it in that cycle and wakes its worker; the answer goes out
// when Orlune's client next writes its output port, at offset 0, and the synthesiser, later in
// the same graph, reads it with that cycle's frame time. The answer can make the same cycle
// only when the worker beats Orlune's own callback from its input port to its output port (a
// few microseconds); otherwise the next cycle, F + P (P = period), is the earliest. So JACK's
// own share of the round trip is one period, and the engine-added latency of a message is
// (frame out - frame in - P): 0 when the answer made the next cycle (negative, shown as "same
// cycle", when it made this one), one period more for each cycle it missed. For a note-off held
// by the pedal, "in" is the pedal-up. The resolution is one period; the histogram shows how
// many answers came in which cycle.
//
// Pacing: at most K events per period (default 128; measured on a loaded two-core machine,
// 256 and more made a quarter of the answers a period late or more). A missed cycle (xrun, reported
// by the server to both clients) loses messages inside JACK itself, so a run with one is reported
// as such (exit code 3) and must be repeated, not counted. RSS and CPU time (utime + stime) of the
// orlune process are read from /proc at every hundred thousand events; the first and the last
// hundred thousand are compared.
//
// Exit code: 0 all checks passed, 1 a check failed, 2 the run could not be made, 3 xruns.
#include "integration/jack_timed_peer.hpp"
#include "support/child_process.hpp"
#include "support/test_support.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

constexpr int MAX_VOICES = 15;
constexpr std::size_t SAMPLE_EVERY = 100000;
const std::vector<std::pair<int, std::string>> MODE_CCS = {
    {20, "Werckmeister III"}, {21, "Pythagorean"},    {22, "Slendro (indonesisk, 5-tonar)"},
    {23, "Tavren"},           {24, "Mild Konsonans"}, {25, "Streng Konsonans"},
};
constexpr int CC_TONIC_D = 26, CC_NO_TONIC = 27;
// Controllers the stream sends freely: none bound, no pedal, no channel mode message.
const std::array<int, 12> FREE_CCS = {1, 2, 5, 7, 10, 11, 71, 72, 73, 74, 91, 93};

using Bytes = std::vector<std::uint8_t>;
std::uint8_t u8(int v) {
    return static_cast<std::uint8_t>(v);
}

// What the stream asks of Orlune, built with it.
struct Expectation {
    std::vector<int> on_key;              // per note-on sent, in order: its key
    std::vector<std::uint32_t> on_event;  // the event that carried it
    std::vector<std::uint32_t> on_strike; // which strike of its key it is (0, 1, ...)
    std::array<std::vector<std::uint32_t>, 128> release_event{}; // per key, per strike
    std::size_t released() const {
        std::size_t n = 0;
        for (const auto& r : release_event)
            n += r.size();
        return n;
    }
};

class StreamGenerator {
public:
    explicit StreamGenerator(std::uint64_t seed) : rng_(seed) {}

    void generate(std::size_t count, MidiEventList& out, Expectation& expect) {
        while (out.size() < count)
            add_one(out, expect);
    }

    // Leaves notes both sounding and held by the pedal, then lifts the pedal and releases
    // every key, so the release always has something to end.
    void release_all(MidiEventList& out, Expectation& expect) {
        if (!pedal_) set_pedal(true, out, expect);
        for (int i = 0; i < 6 && sounding_ + held_ < MAX_VOICES; ++i) {
            const int k = free_key();
            if (k < 0) break;
            const int ch = pick(0, 15);
            strike(k, ch, static_cast<std::uint32_t>(out.size()), expect);
            out.add({u8(0x90 | ch), u8(k), u8(pick(1, 127))});
        }
        for (int i = 0; i < 3 && sounding_ > 0; ++i) { // held by the pedal
            const int k = sounding_key();
            release(k, static_cast<std::uint32_t>(out.size()), expect);
            out.add({u8(0x80 | channel_[k]), u8(k), 0});
        }
        set_pedal(false, out, expect);
        for (int k = 0; k < 128; ++k)
            if (state_[k] == KeyState::on) {
                const auto e = static_cast<std::uint32_t>(out.size());
                out.add({u8(0x80 | channel_[k]), u8(k), 0});
                release(k, e, expect);
            }
    }

    std::size_t mode_switches() const { return mode_switches_; }

private:
    enum class KeyState { off, on, held };

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

    int free_key() {
        for (int tries = 0; tries < 50; ++tries) {
            const int k = pick(24, 103);
            if (state_[k] == KeyState::off) return k;
        }
        return -1;
    }
    int sounding_key() {
        if (sounding_ == 0) return -1;
        int skip = pick(0, sounding_ - 1);
        for (int k = 0; k < 128; ++k)
            if (state_[k] == KeyState::on && skip-- == 0) return k;
        return -1;
    }

    // Bookkeeping of one note-on the stream sends (event e).
    void strike(int k, int ch, std::uint32_t e, Expectation& expect) {
        expect.on_key.push_back(k);
        expect.on_event.push_back(e);
        expect.on_strike.push_back(strikes_[k]++);
        state_[k] = KeyState::on;
        channel_[k] = ch;
        ++sounding_;
    }
    // A key let go (event e): ends now, or at the pedal-up.
    void release(int k, std::uint32_t e, Expectation& expect) {
        --sounding_;
        if (pedal_) {
            state_[k] = KeyState::held;
            ++held_;
        } else {
            state_[k] = KeyState::off;
            expect.release_event[k].push_back(e);
        }
    }
    void set_pedal(bool down, MidiEventList& out, Expectation& expect) {
        const auto e = static_cast<std::uint32_t>(out.size());
        out.add({0xB0, 64, u8(down ? pick(64, 127) : pick(0, 63))});
        pedal_ = down;
        if (!down) {
            for (int k = 0; k < 128; ++k)
                if (state_[k] == KeyState::held) {
                    state_[k] = KeyState::off;
                    expect.release_event[k].push_back(e);
                }
            held_ = 0;
        }
    }

    Bytes random_data(int n) {
        Bytes b;
        for (int i = 0; i < n; ++i)
            b.push_back(u8(pick(0, 127)));
        return b;
    }

    void add_one(MidiEventList& out, Expectation& expect) {
        const auto e = static_cast<std::uint32_t>(out.size());
        const int roll = pick(0, 999);
        const bool room = sounding_ + held_ < MAX_VOICES;
        if (roll < 230 && room) { // note-on
            const int k = free_key();
            if (k < 0) return;
            const int ch = pick(0, 15);
            const auto status = u8(0x90 | ch);
            const auto vel = u8(pick(1, 127));
            Bytes b;
            switch (pick(0, 9)) {
            case 0: b = {status, u8(k), 0xF8, vel}; break; // clock inside the message
            case 1: {                                      // SysEx, then the note
                b = {0xF0, 0x7D};
                const Bytes d = random_data(pick(0, 20));
                b.insert(b.end(), d.begin(), d.end());
                b.insert(b.end(), {0xF7, status, u8(k), vel});
                break;
            }
            default: b = {status, u8(k), vel};
            }
            strike(k, ch, e, expect);
            // Running status: a second note in the same event, struck or released.
            if (chance(0.2)) {
                const int other = sounding_key();
                if (other >= 0 && other != k && channel_[other] == ch && chance(0.5)) {
                    b.insert(b.end(), {u8(other), 0});
                    release(other, e, expect);
                } else if (sounding_ + held_ < MAX_VOICES) {
                    const int k2 = free_key();
                    if (k2 >= 0) {
                        b.insert(b.end(), {u8(k2), u8(pick(1, 127))});
                        strike(k2, ch, e, expect);
                    }
                }
            }
            out.add(b);
        } else if (roll < 460 && sounding_ > 0) { // note-off
            const int k = sounding_key();
            const int ch = channel_[k];
            if (chance(0.5))
                out.add({u8(0x80 | ch), u8(k), u8(pick(0, 127))});
            else
                out.add({u8(0x90 | ch), u8(k), 0});
            release(k, e, expect);
        } else if (roll < 480) { // pedal
            set_pedal(!pedal_, out, expect);
        } else if (roll < 481) { // mode or tonic
            const int which = pick(0, static_cast<int>(MODE_CCS.size()) + 1);
            const int cc = which < static_cast<int>(MODE_CCS.size())    ? MODE_CCS[which].first
                           : which == static_cast<int>(MODE_CCS.size()) ? CC_TONIC_D
                                                                        : CC_NO_TONIC;
            out.add({0xB0, u8(cc), 127});
            ++mode_switches_;
        } else if (roll < 720) { // other valid messages
            const int ch = pick(0, 15);
            switch (pick(0, 5)) {
            case 0: {
                const int cc = FREE_CCS[pick(0, FREE_CCS.size() - 1)];
                out.add({u8(0xB0 | ch), u8(cc), u8(pick(0, 127))});
                break;
            }
            case 1: { // two controllers by running status
                const int a = FREE_CCS[pick(0, FREE_CCS.size() - 1)];
                const int b = FREE_CCS[pick(0, FREE_CCS.size() - 1)];
                out.add({u8(0xB0 | ch), u8(a), u8(pick(0, 127)), u8(b), u8(pick(0, 127))});
                break;
            }
            case 2: out.add({u8(0xC0 | ch), u8(pick(0, 127))}); break;
            case 3: out.add({u8(0xD0 | ch), u8(pick(0, 127))}); break;
            case 4: {
                const int k = sounding_ > 0 && chance(0.7) ? sounding_key() : pick(0, 127);
                out.add({u8(0xA0 | ch), u8(k), u8(pick(0, 127))});
                break;
            }
            default: out.add({u8(0xE0 | ch), u8(pick(0, 127)), u8(pick(0, 127))});
            }
        } else if (roll < 920) { // garbage
            Bytes b;
            switch (pick(0, 5)) {
            case 0: b = {u8(chance(0.5) ? 0xF4 : 0xF5)}; break;
            case 1: b = {0xF0}; break; // SysEx that never ends
            case 2:                    // a message cut short by the end of its event
                b = {u8((chance(0.5) ? 0x90 : 0xB0) | pick(0, 15))};
                break;
            case 3: b = {u8(chance(0.5) ? 0xF9 : 0xFD)}; break;
            case 4: b = {u8(chance(0.5) ? 0xF8 : 0xFE)}; break;
            default: b = {0xF7}; break;
            }
            // Stray data only where a receiver must drop it: after an undefined system common
            // byte or a SysEx start (both end running status), or as a message cut short.
            // After a real-time byte or a lone end byte, data would continue the running status
            // of the event before: valid notes, not garbage.
            const int n = b[0] == 0xF0   ? pick(1, 40)
                          : b[0] < 0xF0  ? 1
                          : b[0] <= 0xF5 ? pick(0, 8)
                                         : 0;
            const Bytes d = random_data(n);
            b.insert(b.end(), d.begin(), d.end());
            out.add(b);
        } else { // SysEx
            Bytes b = {0xF0, 0x7D};
            const Bytes d = random_data(pick(0, 60));
            b.insert(b.end(), d.begin(), d.end());
            b.push_back(0xF7);
            out.add(b);
        }
    }

    std::mt19937_64 rng_;
    std::array<KeyState, 128> state_{};
    std::array<int, 128> channel_{};
    std::array<std::uint32_t, 128> strikes_{};
    int sounding_ = 0;
    int held_ = 0;
    bool pedal_ = false;
    std::size_t mode_switches_ = 0;
};

struct ProcSample {
    std::size_t events = 0;
    double cpu_s = 0;
    long rss_kb = 0;
    double wall_s = 0;
};

double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Engine-added latency: frames beyond one period, binned as answered in the same cycle (the
// worker beat Orlune's own process callback to its output port), in the next cycle (0 periods
// late), and 1, 2, 3 or more periods late.
struct LatencyStats {
    std::array<std::size_t, 5> histogram{};
    long worst_frames = 0;
    long early = 0; // out before its input went in: a fault
    void add(long frames, long period) {
        if (frames < -period) {
            ++early;
            return;
        }
        worst_frames = std::max(worst_frames, frames);
        ++histogram[frames < 0 ? 0
                               : 1 + static_cast<std::size_t>(std::min<long>(frames / period, 3))];
    }
};

struct Checks {
    std::size_t ons_out = 0, extra_ons = 0, key_mismatches = 0, ons_on_open_voice = 0;
    std::size_t offs_matched = 0, offs_without_voice = 0, offs_never_released = 0;
    std::size_t all_off_messages = 0, stuck = 0;
    LatencyStats on_latency, off_latency;
    std::vector<std::string> first_faults;
    void fault(const std::string& what) {
        if (first_faults.size() < 10) first_faults.push_back(what);
    }
};

Checks analyse(const std::vector<TimedEvent>& received, std::size_t setup_end,
               const Expectation& expect, const JackTimedKeyboard& kbd, long period) {
    Checks c;
    std::array<std::array<long, 128>, 16> voice;
    for (auto& row : voice)
        row.fill(-1);
    auto frames_after = [&](jack_nframes_t out, std::uint32_t event) {
        return static_cast<long>(static_cast<std::int32_t>(out - kbd.frame_of(event))) - period;
    };
    for (std::size_t i = setup_end; i < received.size(); ++i) {
        const TimedEvent& ev = received[i];
        if (ev.size < 3) continue;
        const int status = ev.bytes[0] & 0xF0, ch = ev.bytes[0] & 0x0F, n = ev.bytes[1];
        if (status == 0x90 && ev.bytes[2] > 0) {
            if (voice[ch][n] >= 0) {
                ++c.ons_on_open_voice;
                c.fault("note-on on a sounding voice ch " + std::to_string(ch + 1) + " key " +
                        std::to_string(n));
            }
            if (c.ons_out >= expect.on_key.size()) {
                ++c.extra_ons;
                c.fault("a note-on more than were sent, key " + std::to_string(n));
                continue;
            }
            const std::size_t j = c.ons_out++;
            if (std::abs(n - expect.on_key[j]) > 2) {
                ++c.key_mismatches;
                c.fault("note-on #" + std::to_string(j) + " out on key " + std::to_string(n) +
                        ", sent on key " + std::to_string(expect.on_key[j]));
            }
            voice[ch][n] = static_cast<long>(j);
            const long late = frames_after(ev.frame, expect.on_event[j]);
            if (late < -period)
                c.fault("note-on #" + std::to_string(j) + " (event " +
                        std::to_string(expect.on_event[j]) + ") out " + std::to_string(-late) +
                        " frames before its input");
            c.on_latency.add(late, period);
        } else if (status == 0x80 || status == 0x90) {
            const long j = voice[ch][n];
            if (j < 0) {
                ++c.offs_without_voice;
                c.fault("note-off without a note ch " + std::to_string(ch + 1) + " key " +
                        std::to_string(n));
                continue;
            }
            voice[ch][n] = -1;
            const int key = expect.on_key[static_cast<std::size_t>(j)];
            const std::uint32_t strike = expect.on_strike[static_cast<std::size_t>(j)];
            const auto& releases = expect.release_event[static_cast<std::size_t>(key)];
            if (strike >= releases.size()) {
                ++c.offs_never_released;
                c.fault("note-off for key " + std::to_string(key) + " never released");
                continue;
            }
            ++c.offs_matched;
            c.off_latency.add(frames_after(ev.frame, releases[strike]), period);
        } else if (status == 0xB0 && (n == 123 || n == 120)) {
            ++c.all_off_messages;
            for (auto& v : voice[ch])
                v = -1;
        }
    }
    for (int ch = 0; ch < 16; ++ch)
        for (int n = 0; n < 128; ++n)
            if (voice[ch][n] >= 0) {
                ++c.stuck;
                c.fault("stuck: ch " + std::to_string(ch + 1) + " key " + std::to_string(n));
            }
    return c;
}

void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p) << text;
}

int run(int argc, char** argv) {
    std::size_t events = 1000000, per_period = 128;
    std::uint64_t seed = 1;
    std::string binary = std::getenv("ORLUNE_BINARY") ? std::getenv("ORLUNE_BINARY") : "";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i], value = argv[i + 1];
        if (opt == "--events")
            events = std::stoull(value);
        else if (opt == "--seed")
            seed = std::stoull(value);
        else if (opt == "--per-period")
            per_period = std::stoull(value);
        else if (opt == "--orlune")
            binary = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    if (binary.empty()) binary = "build/src/orlune";

    StreamGenerator generator(seed);
    MidiEventList stream;
    Expectation expect;
    generator.generate(events, stream, expect);
    // The release ends the same list: pedal up, then every key still down.
    generator.release_all(stream, expect);
    const std::size_t total = stream.size();

    JackTimedKeyboard kbd("soakkbd", "out");
    JackTimedSynth synth("soaksynth", "in");
    const long period = kbd.period();
    const double rate = kbd.rate();

    TempDir home;
    const auto data = home.path() / "data";
    std::filesystem::create_directories(data / "midi_binding_presets");
    write_file(data / "midi_ports.json", nlohmann::json{{"in", kbd.name()},
                                                        {"out", synth.name()},
                                                        {"active_inputs", {kbd.name()}},
                                                        {"active_outputs", {synth.name()}}}
                                             .dump(2));
    nlohmann::ordered_json bindings = nlohmann::ordered_json::object();
    for (const auto& [cc, mode] : MODE_CCS)
        bindings["*|control_change:1:" + std::to_string(cc)] = {{"temper", mode}};
    bindings["*|control_change:1:" + std::to_string(CC_TONIC_D)] = {{"tonic", "D"}};
    bindings["*|control_change:1:" + std::to_string(CC_NO_TONIC)] = {{"tonic", "-"}};
    write_file(data / "midi_binding_presets" / "current.json", bindings.dump(2));

    ChildProcess orlune(binary, {"--headless"},
                        {{"HOME", home.path().string()},
                         {"ORLUNE_HOME", data.string()},
                         {"ORLUNE_MIDI_API", "jack"},
                         {"ORLUNE_DEBUG", "0"}},
                        home.path() / "orlune.out");
    std::vector<TimedEvent> received;
    received.reserve(total * 2);
    if (!wait_until(
            [&] {
                synth.drain(received);
                return received.size() >= 112; // the MPE set-up: both ports are open
            },
            20s)) {
        std::fprintf(stderr, "orlune did not connect:\n%s\n", orlune.output().c_str());
        return 2;
    }
    const std::size_t setup_end = received.size();

    std::printf("soak: %zu events and %zu to release (seed %llu), %zu per period of %ld frames "
                "at %.0f Hz; %zu note-ons, %zu mode or tonic switches, %zu bytes\n",
                events, total - events, static_cast<unsigned long long>(seed), per_period, period,
                rate, expect.on_key.size(), generator.mode_switches(), stream.byte_count());
    std::fflush(stdout);

    std::vector<ProcSample> samples;
    const auto t0 = std::chrono::steady_clock::now();
    const auto wall = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const std::uint64_t xruns_before = std::max(kbd.xruns(), synth.xruns());
    samples.push_back({0, cpu_seconds(orlune.pid()), rss_kb(orlune.pid()), 0});
    kbd.play(&stream, per_period);
    // A sample at every hundred thousand events and at the end of the stream.
    std::size_t next_sample = std::min(SAMPLE_EVERY, events);
    while (!kbd.done()) {
        std::this_thread::sleep_for(2ms);
        synth.drain(received);
        if (kbd.played() >= next_sample && next_sample <= events) {
            samples.push_back(
                {kbd.played(), cpu_seconds(orlune.pid()), rss_kb(orlune.pid()), wall()});
            next_sample =
                next_sample == events ? events + 1 : std::min(next_sample + SAMPLE_EVERY, events);
        }
        if (!orlune.running()) {
            std::fprintf(stderr, "orlune ended during the run:\n%s\n", orlune.output().c_str());
            return 1;
        }
    }
    const double duration = wall();
    // Quiet: nothing new for a second (glides end within it too).
    for (std::size_t last = 0, quiet = 0; quiet < 50; std::this_thread::sleep_for(20ms)) {
        synth.drain(received);
        quiet = received.size() == last ? quiet + 1 : 0;
        last = received.size();
    }
    const std::uint64_t xruns = std::max(kbd.xruns(), synth.xruns()) - xruns_before;

    const Checks c = analyse(received, setup_end, expect, kbd, period);
    const bool alive = orlune.running();
    orlune.signal(SIGTERM);
    const auto exit_code = orlune.wait(20s);

    const double ms_per_period = 1000.0 * static_cast<double>(period) / rate;
    std::printf("duration %.1f s for %zu events (%.0f events/s, %.1f per period), %zu events "
                "out, keyboard buffer full in %llu periods, recorder overflow %zu\n",
                duration, total, static_cast<double>(total) / duration,
                static_cast<double>(total) / (duration * 1000.0 / ms_per_period),
                received.size() - setup_end, static_cast<unsigned long long>(kbd.full_buffers()),
                synth.overflow());
    std::printf("missed cycles (xruns) reported by the server: %llu\n",
                static_cast<unsigned long long>(xruns));
    std::printf("note-ons: %zu sent, %zu out; key mismatches %zu, extra %zu, on a sounding "
                "voice %zu\n",
                expect.on_key.size(), c.ons_out, c.key_mismatches, c.extra_ons,
                c.ons_on_open_voice);
    std::printf("note-offs: %zu releases sent, %zu out matched; without a note %zu, for a key "
                "never released %zu; all-notes-off messages %zu\n",
                expect.released(), c.offs_matched, c.offs_without_voice, c.offs_never_released,
                c.all_off_messages);
    std::printf("stuck notes after the release: %zu\n", c.stuck);
    for (const auto* which : {&c.on_latency, &c.off_latency}) {
        const auto& h = which->histogram;
        std::printf("engine-added latency, %s: worst %ld frames (%.2f ms); answers in the same "
                    "cycle %zu, in the next %zu, late by 1 / 2 / 3+ periods %zu / %zu / %zu; "
                    "before their input %ld\n",
                    which == &c.on_latency ? "note-on" : "note-off", which->worst_frames,
                    1000.0 * static_cast<double>(which->worst_frames) / rate, h[0], h[1], h[2],
                    h[3], h[4], which->early);
    }
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const auto& a = samples[i - 1];
        const auto& b = samples[i];
        std::printf("  events %7zu-%7zu: CPU %.2f us/event, RSS %ld kB, %.1f s\n", a.events,
                    b.events, 1e6 * (b.cpu_s - a.cpu_s) / static_cast<double>(b.events - a.events),
                    b.rss_kb, b.wall_s);
    }
    if (samples.size() >= 3) {
        const auto& f0 = samples[0];
        const auto& f1 = samples[1];
        const auto& l0 = samples[samples.size() - 2];
        const auto& l1 = samples.back();
        std::printf("first vs last window: CPU %.2f vs %.2f us/event, RSS %ld vs %ld kB\n",
                    1e6 * (f1.cpu_s - f0.cpu_s) / static_cast<double>(f1.events - f0.events),
                    1e6 * (l1.cpu_s - l0.cpu_s) / static_cast<double>(l1.events - l0.events),
                    f1.rss_kb, l1.rss_kb);
    }
    for (const auto& f : c.first_faults)
        std::printf("fault: %s\n", f.c_str());
    std::printf("orlune %s, exit code after SIGTERM %s\n", alive ? "alive" : "GONE",
                exit_code ? std::to_string(*exit_code).c_str() : "none");
    std::fflush(stdout);

    if (xruns > 0) {
        std::printf("RESULT: %llu missed cycles; JACK itself may have lost messages, repeat "
                    "the run\n",
                    static_cast<unsigned long long>(xruns));
        return 3;
    }
    const bool ok = alive && exit_code == 0 && c.ons_out == expect.on_key.size() &&
                    c.offs_matched == expect.released() && c.key_mismatches == 0 &&
                    c.extra_ons == 0 && c.ons_on_open_voice == 0 && c.offs_without_voice == 0 &&
                    c.offs_never_released == 0 && c.stuck == 0 && c.on_latency.early == 0 &&
                    c.off_latency.early == 0 && synth.overflow() == 0;
    std::printf("RESULT: %s\n", ok ? "all checks passed" : "FAILED");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soak: %s\n", e.what());
        return 2;
    }
}
