// Window start to first frame: from constructing the windowed session (engine, window, menus,
// keyboard and sliders) through start() and show() to the first paint event of the window, on
// the offscreen platform with the in-memory MIDI system. The first run in the process is the
// program's own start-up (fonts, icons and style sheets loaded cold); it is reported apart
// from the warm runs that follow.
#include <QApplication>
#include <QEvent>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "engine/engine.hpp"
#include "gui/session/windowed_session.hpp"
#include "midi/memory_backend.hpp"

namespace {

using namespace orlune;
using Clock = std::chrono::steady_clock;

class FirstPaint : public QObject {
public:
    bool seen = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) seen = true;
        return false;
    }
};

// Seconds from the session's construction to the window's first paint.
double start_to_first_frame(const std::filesystem::path& dir) {
    const auto t0 = Clock::now();
    EngineConfig config;
    config.data_dir = dir;
    config.backend = std::make_shared<MemoryMidiBackend>();
    WindowedSession session(std::move(config));
    FirstPaint paint;
    session.window().installEventFilter(&paint);
    session.start();
    session.window().show();
    while (!paint.seen)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    session.window().removeEventFilter(&paint);
    session.shutdown();
    return seconds;
}

std::filesystem::path bench_dir() {
    auto dir = std::filesystem::temp_directory_path() / "orlune_window_start_bench";
    std::filesystem::create_directories(dir);
    return dir;
}

double cold_seconds = -1.0;

void BM_WindowStartToFirstFrame(benchmark::State& state) {
    const auto dir = bench_dir();
    for (auto _ : state)
        state.SetIterationTime(start_to_first_frame(dir));
    state.counters["cold_ms"] = cold_seconds * 1000.0;
}
BENCHMARK(BM_WindowStartToFirstFrame)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto home = std::filesystem::temp_directory_path() / "orlune_window_start_home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    QApplication app(argc, argv);
    cold_seconds = start_to_first_frame(bench_dir());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove_all(bench_dir());
    std::filesystem::remove_all(home);
    return 0;
}
