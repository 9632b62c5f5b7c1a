// The panic with fifteen notes sounding and the pedal down, in process on the in-memory MIDI
// system: the engine's own time (the worker's call, every output silenced and set up again,
// the state forgotten), for one and for two open outputs, with glides running and the Tavren
// automat holding the keys. And the time from a request on another thread (the window's menu,
// SIGUSR1) until the last set-up message has gone out, the worker's wake-up included.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/engine.hpp"
#include "midi/memory_backend.hpp"
#include "tuning/tavren_tables.hpp"

using namespace orlune;
using WallClock = std::chrono::steady_clock;

namespace {

struct Rig {
    std::filesystem::path dir;
    std::shared_ptr<MemoryMidiBackend> backend = std::make_shared<MemoryMidiBackend>();
    std::unique_ptr<Engine> engine;
    std::atomic<std::int64_t> setup_done_at{0};
    std::atomic<int> notes_on{0};

    explicit Rig(int outputs) {
        dir = std::filesystem::temp_directory_path() /
              ("orlune-panic-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        backend->add_input("kbd");
        for (int i = 0; i < outputs; ++i)
            backend->add_output("synth " + std::to_string(i + 1));
        backend->set_recording(false);
        backend->set_send_observer([this](const std::string&, const MidiMessage& m) {
            if (m.type() == MidiType::note_on && m.velocity() > 0) ++notes_on;
            // The set-up's last message: channel 16's centred pan.
            if (m.type() == MidiType::control_change && m.channel() == 16 && m.control() == 10)
                setup_done_at.store(WallClock::now().time_since_epoch().count());
        });
        EngineConfig config;
        config.data_dir = dir;
        config.backend = backend;
        engine = std::make_unique<Engine>(config);
        engine->create_relay_system();
        engine->restore_last_mode(nullptr);
        engine->create_glide_manager();
        engine->activate_tavren_auto(nullptr, false, /*skip_save=*/true);
        engine->glide_manager()->set_time(600000.0);
        for (int i = 0; i < outputs; ++i)
            engine->ports().connect_output("synth " + std::to_string(i + 1));
    }
    ~Rig() {
        engine->shutdown();
        engine.reset();
        std::filesystem::remove_all(dir);
    }
    void send(const MidiMessage& m) { engine->handle_message(m, "kbd", 1); }
    // Fifteen keys and the pedal down, every channel gliding.
    void fill() {
        for (int i = 0; i < 15; ++i)
            send(MidiMessage::note_on(1, 40 + 2 * i, 90));
        send(MidiMessage::control_change(1, 64, 127));
        for (int ch = 2; ch <= 16; ++ch)
            engine->glide_manager()->set_target(ch, 30.0 + ch);
    }
};

void BM_Panic15Notes(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rig.fill();
        if (rig.engine->active_notes_snapshot().size() != 15) state.SkipWithError("not 15 notes");
        const auto t0 = WallClock::now();
        rig.engine->panic();
        const auto t1 = WallClock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        // The keys and the pedal let go, as a player does after a panic.
        for (int i = 0; i < 15; ++i)
            rig.send(MidiMessage::note_off(1, 40 + 2 * i, 0));
        rig.send(MidiMessage::control_change(1, 64, 0));
    }
    state.counters["outputs"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Panic15Notes)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

void BM_PanicRequestToSilence(benchmark::State& state) {
    Rig rig(1);
    rig.engine->start_worker(nullptr);
    rig.engine->connect_in("kbd");
    while (rig.engine->get_active_midi_inputs().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto _ : state) {
        rig.notes_on.store(0);
        for (int i = 0; i < 15; ++i)
            rig.backend->inject("kbd", MidiMessage::note_on(1, 40 + 2 * i, 90));
        rig.backend->inject("kbd", MidiMessage::control_change(1, 64, 127));
        while (rig.notes_on.load() < 15 || !rig.engine->sustain_down()) {
        }
        // Let the worker go to sleep, so that the request pays for the wake-up.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        rig.setup_done_at.store(0);
        const auto start = WallClock::now().time_since_epoch().count();
        rig.engine->request_panic();
        std::int64_t done;
        while ((done = rig.setup_done_at.load()) == 0) {
        }
        state.SetIterationTime(static_cast<double>(done - start) * 1e-9);
        for (int i = 0; i < 15; ++i)
            rig.backend->inject("kbd", MidiMessage::note_off(1, 40 + 2 * i, 0));
        rig.backend->inject("kbd", MidiMessage::control_change(1, 64, 0));
    }
}
BENCHMARK(BM_PanicRequestToSilence)
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
