// An output speaking the MIDI Tuning Standard: a whole note-on and note-off through the engine
// when every note needs its key tuned first (the Tavren mode) and when the table already holds
// it (a fixed temperament), and one whole 128-key table (eight messages) when the tuning changes.
#include <benchmark/benchmark.h>

#include "bench_temp_folder.hpp"

#include "engine/engine.hpp"
#include "midi/memory_backend.hpp"
#include "midi/tuned_output.hpp"

using namespace orlune;

namespace {

struct MtsRig {
    bench::TempFolder folder{"mts"};
    std::shared_ptr<MemoryMidiBackend> backend = std::make_shared<MemoryMidiBackend>();
    std::unique_ptr<Engine> engine;
    MtsRig() {
        backend->add_output("synth");
        backend->set_recording(false);
        EngineConfig config;
        config.data_dir = folder.path;
        config.backend = backend;
        config.start_glide_ticker = false;
        engine = std::make_unique<Engine>(config);
        engine->create_relay_system();
        engine->restore_last_mode(nullptr);
        engine->set_output_protocol("synth", OutputProtocol::mts);
        engine->ports().connect_output("synth");
    }
};

// Arg 1: the Tavren mode (a single-note change before each note-on); arg 0: Valotti.
void BM_MtsNoteOnOff(benchmark::State& state) {
    MtsRig rig;
    if (state.range(0) == 1)
        rig.engine->activate_tavren_auto(nullptr, false, true);
    else
        rig.engine->select_temperament("Valotti (1754)", nullptr);
    int note = 0;
    for (auto _ : state) {
        const int key = 40 + (note++ & 31);
        rig.engine->handle_message(MidiMessage::note_on(1, key, 100), "kbd", 1);
        rig.engine->handle_message(MidiMessage::note_off(1, key, 0), "kbd", 1);
    }
}
BENCHMARK(BM_MtsNoteOnOff)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The full table after a tuning change: 128 keys encoded and sent in eight messages.
void BM_MtsFullTable(benchmark::State& state) {
    MemoryMidiBackend backend;
    backend.add_output("synth");
    backend.set_recording(false);
    TunedOutPort port(backend.open_output("synth"), "synth", OutputProtocol::mts, MtsSettings{});
    const KeyTable tables[2] = {KeyTable::equal(3.0), KeyTable::equal(-3.0)};
    int i = 0;
    for (auto _ : state) port.mts_set_table(tables[i++ & 1]);
}
BENCHMARK(BM_MtsFullTable)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
