// Repainting the keyboard view with fifteen sounding notes: one frame rendered into an image
// through QWidget::render, at the main window's width. Goal: well under 2 ms per frame. A
// second case recolours the fifteen keys before each frame, as a retune during a drag does.
#include <benchmark/benchmark.h>

#include "bench_temp_folder.hpp"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <memory>
#include <unistd.h>

#include "engine/engine.hpp"
#include "engine/engine_api.hpp"
#include "gui/main_window/window_state.hpp"
#include "gui/widgets/keyboard_view.hpp"
#include "midi/memory_backend.hpp"
#include "widget_bench_main.hpp"

using namespace orlune;

namespace {

// The keyboard of a 920 px window with fifteen sounding notes and tinted idle keys.
struct KeyboardRig {
    bench::TempFolder folder{"keyboard"};
    std::shared_ptr<MemoryMidiBackend> backend = std::make_shared<MemoryMidiBackend>();
    std::unique_ptr<Engine> engine;
    std::unique_ptr<EngineApi> api;
    SharedWindowState state;
    std::unique_ptr<KeyboardView> view;
    QImage image;

    KeyboardRig() {
        EngineConfig config;
        config.data_dir = folder.path;
        config.backend = backend;
        config.start_glide_ticker = false;
        engine = std::make_unique<Engine>(config);
        engine->restore_last_mode(nullptr);
        engine->update_tuning([](TuningSnapshot& t) {
            for (std::size_t i = 0; i < 12; ++i)
                t.custom_targets[i] = 100.0 * static_cast<double>(i) + (i % 3 == 0 ? 0 : 14.0);
        });
        api = std::make_unique<EngineApi>(*engine, nullptr);
        view = std::make_unique<KeyboardView>(*api, state);
        view->resize(920 - 2 * 8, KeyboardView::CANVAS_HEIGHT);
        view->show();
        QApplication::processEvents();
        view->update_temperament_colors();
        for (int i = 0; i < 15; ++i)
            view->note_on(40 + 3 * i, -30.0 + 4.0 * i, std::nullopt, 100, std::nullopt, 0.0);
        image = QImage(view->size(), QImage::Format_ARGB32_Premultiplied);
    }

    void frame() {
        QPainter p(&image);
        view->render(&p);
    }
};

void BM_KeyboardRepaint15Notes(benchmark::State& st) {
    KeyboardRig rig;
    for (auto _ : st) {
        rig.frame();
        benchmark::DoNotOptimize(rig.image.constBits());
    }
    st.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KeyboardRepaint15Notes)->Unit(benchmark::kMicrosecond);

void BM_KeyboardRetuneAndRepaint15Notes(benchmark::State& st) {
    KeyboardRig rig;
    double shift = 0.0;
    for (auto _ : st) {
        shift = shift > 20.0 ? 0.0 : shift + 0.1;
        for (int i = 0; i < 15; ++i)
            rig.view->update_key(40 + 3 * i, -30.0 + 4.0 * i + shift, std::nullopt);
        rig.view->update_temperament_colors();
        rig.frame();
        benchmark::DoNotOptimize(rig.image.constBits());
    }
}
BENCHMARK(BM_KeyboardRetuneAndRepaint15Notes)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return orlune::bench::run_widget_benchmarks(argc, argv);
}
