// Engine-added latency: a note-on handed to an input port until its bend and note-on have been
// sent to the output, in process (in-memory MIDI system), with the MIDI worker woken by input,
// the glide ticker running and fifteen channels gliding. Also the time to handle a burst of
// 1,000 messages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "midi/memory_backend.hpp"

using namespace orlune;
using WallClock = std::chrono::steady_clock;

namespace {

struct Rig {
    std::filesystem::path dir;
    std::shared_ptr<MemoryMidiBackend> backend = std::make_shared<MemoryMidiBackend>();
    std::unique_ptr<Engine> engine;
    std::atomic<std::int64_t> note_on_at{0};
    std::atomic<std::int64_t> note_off_at{0};
    std::atomic<int> controllers{0};

    Rig() {
        dir =
            std::filesystem::temp_directory_path() / ("orlune-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        backend->add_input("kbd");
        backend->add_output("synth");
        backend->set_recording(false);
        backend->set_send_observer([this](const std::string&, const MidiMessage& m) {
            const auto now = WallClock::now().time_since_epoch().count();
            if (m.type() == MidiType::note_on)
                note_on_at.store(now);
            else if (m.type() == MidiType::note_off)
                note_off_at.store(now);
            else if (m.type() == MidiType::control_change && m.control() == 1)
                ++controllers;
        });
        EngineConfig config;
        config.data_dir = dir;
        config.backend = backend;
        engine = std::make_unique<Engine>(config);
        engine->restore_last_mode(nullptr);
        engine->start_worker(nullptr);
        engine->create_glide_manager();
        engine->connect_in("kbd");
        engine->connect_out("synth");
        while (engine->get_active_midi_outputs().empty() ||
               engine->get_active_midi_inputs().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Fifteen channels gliding for the whole run: the ticker sends 15 bends per tick.
        GlideManager* glide = engine->glide_manager();
        glide->set_time(600000.0);
        for (int ch = 2; ch <= 16; ++ch)
            glide->set_target(ch, 50.0 + ch);
    }
    ~Rig() {
        engine->shutdown();
        engine.reset();
        std::filesystem::remove_all(dir);
    }
};

template <class F> std::int64_t wait_for_stamp(std::atomic<std::int64_t>& stamp, F&& inject) {
    stamp.store(0);
    const auto start = WallClock::now().time_since_epoch().count();
    inject();
    std::int64_t t;
    while ((t = stamp.load()) == 0) {
    }
    return t - start;
}

void BM_NoteOnLatency(benchmark::State& state) {
    Rig rig;
    std::vector<double> us;
    us.reserve(100000);
    int note = 40;
    for (auto _ : state) {
        note = note == 80 ? 40 : note + 1;
        const auto ns = wait_for_stamp(rig.note_on_at, [&] {
            rig.backend->inject("kbd", MidiMessage::note_on(1, note, 100));
        });
        state.SetIterationTime(static_cast<double>(ns) * 1e-9);
        us.push_back(static_cast<double>(ns) / 1000.0);
        wait_for_stamp(rig.note_off_at,
                       [&] { rig.backend->inject("kbd", MidiMessage::note_off(1, note, 0)); });
        // Players do not press keys back to back at full speed; let the worker go to sleep so
        // that every measured note pays for the wake-up.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::sort(us.begin(), us.end());
    auto pct = [&](double p) { return us[static_cast<std::size_t>(p * (us.size() - 1))]; };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["max_us"] = us.back();
}
BENCHMARK(BM_NoteOnLatency)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_Burst1000(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        rig.controllers.store(0);
        const auto start = WallClock::now();
        for (int i = 0; i < 1000; ++i)
            rig.backend->inject("kbd", MidiMessage::control_change(1, 1, i % 128));
        while (rig.controllers.load() < 1000) {
        }
        state.SetIterationTime(std::chrono::duration<double>(WallClock::now() - start).count());
    }
    state.counters["messages"] = 1000;
}
BENCHMARK(BM_Burst1000)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
