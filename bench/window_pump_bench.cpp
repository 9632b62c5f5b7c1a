// The UI thread's cost of the window's event pump: one tick of 50 queued messages (the most a
// tick takes), for note traffic and for a glide flood, and the engine side's post().
#include <QApplication>
#include <benchmark/benchmark.h>

#include <filesystem>

#include "engine/engine.hpp"
#include "gui/main_window/main_window.hpp"
#include "gui/session/session_wiring.hpp"
#include "midi/memory_backend.hpp"
#include "widget_bench_main.hpp"

namespace {

using namespace orlune;

struct Rig {
    Rig() {
        dir = std::filesystem::temp_directory_path() / "orlune_window_bench";
        std::filesystem::create_directories(dir);
        EngineConfig config;
        config.data_dir = dir;
        config.backend = std::make_shared<MemoryMidiBackend>();
        config.start_glide_ticker = false;
        engine = std::make_unique<Engine>(std::move(config));
        engine->create_relay_system();
        WindowOptions options;
        options.start_timers = false;
        // The window gets its timers turned off, which leaves these benchmarks to drive the event
        // pump through their own tick() calls.
        window = std::make_unique<MainWindow>(make_engine_api(*engine), 5, std::move(options));
        engine->attach_window(window.get());
        engine->restore_last_mode(window.get());
    }
    // The window is released before the engine, because it was built from the engine's API and
    // attached to the engine. The temporary data folder goes last.
    ~Rig() {
        window.reset();
        engine.reset();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<MainWindow> window;
};

// This is a function-local static, so it is built on first use, after main has made the
// QApplication. All three benchmarks share it, so whatever one leaves queued is still there for
// the next.
Rig& rig() {
    static Rig r;
    return r;
}

void BM_PumpTickNotes(benchmark::State& state) {
    MainWindow& w = *rig().window;
    for (auto _ : state) {
        // Posting is kept out of the timing. 25 note-ons and 25 note-offs make 50 messages, so
        // each timed tick drains exactly what was just posted.
        state.PauseTiming();
        for (int i = 0; i < 25; ++i)
            w.post(UiOn{48 + i, 1.5 * i, std::nullopt, 100, 48 + i});
        for (int i = 0; i < 25; ++i)
            w.post(UiOff{48 + i});
        state.ResumeTiming();
        benchmark::DoNotOptimize(w.tick());
    }
    // Items are counted as messages, PUMP_BATCH per tick, so the report shows messages per second.
    state.SetItemsProcessed(state.iterations() * MainWindow::PUMP_BATCH);
}
BENCHMARK(BM_PumpTickNotes)->Unit(benchmark::kMicrosecond);

void BM_PumpTickGlideFlood(benchmark::State& state) {
    MainWindow& w = *rig().window;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < MainWindow::PUMP_BATCH; ++i)
            w.post(UiGlideUpdate{60 + i % 10, 0.1 * i});
        state.ResumeTiming();
        benchmark::DoNotOptimize(w.tick());
    }
    // Lets Qt deliver any events the timed ticks left queued before the next benchmark uses the
    // same window.
    QCoreApplication::processEvents();
    state.SetItemsProcessed(state.iterations() * MainWindow::PUMP_BATCH);
}
BENCHMARK(BM_PumpTickGlideFlood)->Unit(benchmark::kMicrosecond);

// Only post() is timed. Every 1000 posts the queue is drained without timing, by ticking until a
// tick returns 0, so the queue does not keep growing over millions of iterations.
void BM_Post(benchmark::State& state) {
    MainWindow& w = *rig().window;
    int n = 0;
    for (auto _ : state) {
        w.post(UiOn{60, 0.0, std::nullopt, 100, 60});
        if (++n == 1000) {
            state.PauseTiming();
            while (w.tick() > 0) {
            }
            n = 0;
            state.ResumeTiming();
        }
    }
}
// No unit is given, so Google Benchmark reports this one in nanoseconds.
BENCHMARK(BM_Post);

} // namespace

int main(int argc, char** argv) {
    return orlune::bench::run_widget_benchmarks(argc, argv);
}
