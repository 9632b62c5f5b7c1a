// Whole note-ons in the adaptive modes, in process on the in-memory MIDI system: the Tavren
// note-on (relay system told and advanced, variant chosen, bend and note sent) and the
// consonance note-on including the re-solve and retune of all fifteen sounding notes. Only the
// note-on is timed; the matching note-off runs outside the timed region.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "engine/engine.hpp"
#include "midi/memory_backend.hpp"
#include "tuning/tavren_tables.hpp"

using namespace orlune;

namespace {

struct Rig {
    std::filesystem::path dir;
    std::shared_ptr<MemoryMidiBackend> backend = std::make_shared<MemoryMidiBackend>();
    std::unique_ptr<Engine> engine;
    Rig() {
        dir = std::filesystem::temp_directory_path() /
              ("orlune-adaptive-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        backend->add_output("synth");
        backend->set_recording(false);
        EngineConfig config;
        config.data_dir = dir;
        config.backend = backend;
        engine = std::make_unique<Engine>(config);
        engine->create_relay_system();
        engine->restore_last_mode(nullptr);
        engine->create_glide_manager();
        engine->ports().connect_output("synth");
    }
    ~Rig() {
        engine.reset();
        std::filesystem::remove_all(dir);
    }
    void on(int n) { engine->handle_message(MidiMessage::note_on(1, n, 90), "kbd", 1); }
    void off(int n) { engine->handle_message(MidiMessage::note_off(1, n, 0), "kbd", 1); }
};

template <class Setup> void time_note_on(benchmark::State& state, Setup setup, int sounding) {
    Rig rig;
    setup(*rig.engine);
    for (int i = 0; i < sounding; ++i)
        rig.on(36 + 3 * i);
    int k = 0;
    for (auto _ : state) {
        const int n = 90 + (k++ % 12);
        const auto t0 = std::chrono::steady_clock::now();
        rig.on(n);
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        rig.off(n);
    }
}

void BM_TavrenNoteOn(benchmark::State& state) {
    time_note_on(
        state, [](Engine& e) { e.activate_tavren_auto(nullptr, false, true); },
        static_cast<int>(state.range(0)));
}
BENCHMARK(BM_TavrenNoteOn)->Arg(0)->Arg(5)->Arg(14)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_StrictConsonanceNoteOn(benchmark::State& state) {
    time_note_on(
        state, [](Engine& e) { e.activate_strict_consonance(nullptr, true); },
        static_cast<int>(state.range(0)));
}
BENCHMARK(BM_StrictConsonanceNoteOn)
    ->Arg(1)
    ->Arg(7)
    ->Arg(14)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_MildConsonanceNoteOn(benchmark::State& state) {
    time_note_on(
        state, [](Engine& e) { e.activate_mild_consonance(nullptr, true); },
        static_cast<int>(state.range(0)));
}
BENCHMARK(BM_MildConsonanceNoteOn)->Arg(14)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
