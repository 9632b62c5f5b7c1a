// Reference frequencies, the scale mode's key lookup and note path, and the slider drag: the
// pitch model's answer for a MIDI note in each kind of mode, and one step of a slider drag
// (real-time apply, then retune of fifteen sounding notes) with the last-tuning file write measured
// on its own.
#include <benchmark/benchmark.h>

#include "bench_temp_folder.hpp"

#include <filesystem>

#include "core/prefs.hpp"
#include "engine/engine.hpp"
#include "midi/memory_backend.hpp"
#include "tuning/scala_file.hpp"
#include "tuning/tavren_tables.hpp"

using namespace orlune;

namespace {

struct EngineRig {
    bench::TempFolder folder{"tuning"};
    std::shared_ptr<MemoryMidiBackend> backend = std::make_shared<MemoryMidiBackend>();
    std::unique_ptr<Engine> engine;
    explicit EngineRig(int sounding) {
        backend->add_output("synth");
        backend->set_recording(false);
        EngineConfig config;
        config.data_dir = folder.path;
        config.backend = backend;
        config.start_glide_ticker = false;
        engine = std::make_unique<Engine>(config);
        engine->restore_last_mode(nullptr);
        engine->ports().connect_output("synth");
        engine->set_current_tonic(2);
        for (int i = 0; i < sounding; ++i)
            engine->handle_message(MidiMessage::note_on(1, 48 + 2 * i, 100), "kbd", 1);
    }
};

void BM_EngineRefFreq_Custom(benchmark::State& state) {
    EngineRig rig(0);
    int note = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.engine->ref_freq_for_midi(40 + (note++ & 31)));
}
BENCHMARK(BM_EngineRefFreq_Custom);

// Three keys sounding; the keys asked mostly do not sound, so the model chooses a variant (arg
// 0: Tavren) or solves the chord with the key added (arg 1: mild consonance).
void BM_EngineRefFreq_Automatic(benchmark::State& state) {
    EngineRig rig(0);
    if (state.range(0) == 0)
        rig.engine->activate_tavren_auto(nullptr, false, true);
    else
        rig.engine->activate_mild_consonance(nullptr, true);
    for (int key : {60, 64, 67})
        rig.engine->handle_message(MidiMessage::note_on(1, key, 100), "kbd", 1);
    int note = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.engine->ref_freq_for_midi(40 + (note++ & 31)));
}
BENCHMARK(BM_EngineRefFreq_Automatic)->Arg(0)->Arg(1);

// A 19-tone scale in the scale mode: the key table lookup a note-on makes, and the whole in-
// process note-on and note-off of a key (pitch, channel, bend and note sent to one output).
ScaleTuning nineteen_tone_scale(double a4) {
    std::vector<double> cents;
    for (int i = 1; i <= 19; ++i)
        cents.push_back(1200.0 * i / 19);
    return make_scale_tuning(scale_from_cents("19 equal steps", cents), std::nullopt, "19-edo.scl",
                             "", a4);
}

void BM_ScaleKeyLookup(benchmark::State& state) {
    EngineRig rig(0);
    rig.engine->load_scale(nineteen_tone_scale(rig.engine->get_a4()), nullptr, true);
    const auto t = rig.engine->tuning();
    int note = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(fixed_key_cents(*t, 40 + (note++ & 31)));
}
BENCHMARK(BM_ScaleKeyLookup);

// Arg 1: the 19-tone scale; arg 0: the fixed mode's equal temperament, for comparison.
void BM_NoteOnOff(benchmark::State& state) {
    EngineRig rig(0);
    if (state.range(0) == 1)
        rig.engine->load_scale(nineteen_tone_scale(rig.engine->get_a4()), nullptr, true);
    int note = 0;
    for (auto _ : state) {
        const int key = 40 + (note++ & 31);
        rig.engine->handle_message(MidiMessage::note_on(1, key, 100), "kbd", 1);
        rig.engine->handle_message(MidiMessage::note_off(1, key, 0), "kbd", 1);
    }
}
BENCHMARK(BM_NoteOnOff)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// One drag step as the sliders make it: apply in real time, then retune the fifteen sounding
// notes. The file write is handed to the background writer (measured below on its own).
void BM_SliderDragStep_15Notes(benchmark::State& state) {
    EngineRig rig(15);
    auto targets = rig.engine->tuning()->custom_targets;
    double x = 0.0;
    for (auto _ : state) {
        targets[4] = 386.0 + (x += 0.01);
        rig.engine->apply_custom_intervals_realtime(targets);
        rig.engine->retune_active_notes(nullptr);
    }
}
BENCHMARK(BM_SliderDragStep_15Notes)->Unit(benchmark::kMicrosecond);

// The last-tuning file write alone (temporary file, fsync, rename), as the background writer
// does it.
void BM_LastTuningWrite(benchmark::State& state) {
    bench::TempFolder folder{"tuning"};
    Prefs prefs(folder.path);
    LastTuningSave save;
    save.mode = "Eigendefinert";
    save.custom_intervals =
        std::array<double, 12>{0, 100, 200, 300, 386, 500, 600, 700, 800, 900, 1000, 1100};
    for (auto _ : state) {
        (*save.custom_intervals)[4] += 0.01;
        prefs.save_last_tuning(save);
    }
}
BENCHMARK(BM_LastTuningWrite)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
