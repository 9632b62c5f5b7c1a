// The tuner's trace graph on the engine's reference frequencies (a tempered custom tuning):
// one full trace redraw of 600 points (points, colour runs, smoothed paths, then the frame
// painted into an image), and one grid and piano-roll redraw over F2 .. F5. The window redraws
// the trace at most about 30 times a second; goal: well under 1 ms per trace redraw.
#include <benchmark/benchmark.h>

#include "bench_temp_folder.hpp"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <memory>

#include "engine/engine.hpp"
#include "engine/engine_api.hpp"
#include "gui/tuner/trace_graph.hpp"
#include "midi/memory_backend.hpp"
#include "widget_bench_main.hpp"

using namespace orlune;

namespace {

struct TraceRig {
    bench::TempFolder folder{"trace"};
    std::shared_ptr<MemoryMidiBackend> backend = std::make_shared<MemoryMidiBackend>();
    std::unique_ptr<Engine> engine;
    std::unique_ptr<EngineApi> api;
    std::unique_ptr<TraceGraph> graph;
    QImage canvas;
    QImage roll;

    TraceRig() {
        EngineConfig config;
        config.data_dir = folder.path;
        config.backend = backend;
        config.start_glide_ticker = false;
        engine = std::make_unique<Engine>(config);
        engine->restore_last_mode(nullptr);
        engine->update_tuning([](TuningSnapshot& t) {
            for (std::size_t i = 0; i < 12; ++i)
                t.custom_targets[i] = 100.0 * static_cast<double>(i) + (i % 3 == 0 ? 0 : -14.0);
        });
        api = std::make_unique<EngineApi>(*engine, nullptr);
        TraceGraphHost host;
        host.ref_freq = [this](int note) { return api->get_ref_freq_for_midi(note); };
        host.a4 = [] { return 440.0; };
        host.hit_threshold = [] { return 10.0; };
        host.white_graph = [] { return false; };
        graph = std::make_unique<TraceGraph>(host);
        graph->resize(1168, 560);
        graph->show();
        QApplication::processEvents();
        // Six notes with vibrato that crosses the hit threshold: many colour runs.
        for (int i = 0; i < 600; ++i) {
            const int note = 45 + 5 * ((i / 100) % 6);
            const double cents = 18.0 * std::sin(i / 6.0);
            graph->append(440.0 * std::exp2((note - 69) / 12.0 + cents / 1200.0));
        }
        canvas = QImage(graph->canvas()->size(), QImage::Format_ARGB32_Premultiplied);
        roll = QImage(graph->piano_roll()->size(), QImage::Format_ARGB32_Premultiplied);
    }
};

void BM_TraceRedraw600Points(benchmark::State& st) {
    TraceRig rig;
    for (auto _ : st) {
        rig.graph->redraw_trace();
        QPainter p(&rig.canvas);
        rig.graph->paint_graph(p);
        benchmark::DoNotOptimize(rig.canvas.constBits());
    }
    st.counters["runs"] = static_cast<double>(rig.graph->runs().size());
}
BENCHMARK(BM_TraceRedraw600Points)->Unit(benchmark::kMicrosecond);

// The computation alone (points, runs, paths), without painting.
void BM_TraceCompute600Points(benchmark::State& st) {
    TraceRig rig;
    for (auto _ : st) {
        rig.graph->redraw_trace();
        benchmark::DoNotOptimize(rig.graph->runs().data());
    }
}
BENCHMARK(BM_TraceCompute600Points)->Unit(benchmark::kMicrosecond);

// A temperament change: grid and piano roll recomputed over F2 .. F5 and both painted (the
// canvas without a trace).
void BM_GridAndPianoRollF2F5(benchmark::State& st) {
    TraceRig rig;
    rig.graph->clear();
    for (auto _ : st) {
        rig.graph->refresh_grid(64, -12.0);
        QPainter pc(&rig.canvas);
        rig.graph->paint_graph(pc);
        QPainter pr(&rig.roll);
        rig.graph->paint_piano_roll(pr);
        benchmark::DoNotOptimize(rig.roll.constBits());
    }
}
BENCHMARK(BM_GridAndPianoRollF2F5)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return orlune::bench::run_widget_benchmarks(argc, argv);
}
