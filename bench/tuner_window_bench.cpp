// The tuner window's cost on the UI thread: real widgets (offscreen), a report every 10 ms as
// the fastest service speed sends them, for a few seconds. Prints the UI thread's CPU time as a
// share of one core and how many heavy redraws (piano roll and trace) and pitch-scale paints
// happened per second. The trace graph is the window's placeholder.
#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "audio/memory_audio_input.hpp"
#include "bench_temp_folder.hpp"
#include "engine/engine.hpp"
#include "engine/engine_api.hpp"
#include "gui/tuner/trace_graph.hpp"
#include "gui/tuner/tuner_window.hpp"
#include "gui/widgets/pitch_scale_widget.hpp"
#include "midi/memory_backend.hpp"

namespace {

double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    using namespace orlune;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;

    bench::TempFolder folder("tuner-window");
    EngineConfig config;
    config.data_dir = folder.path;
    config.backend = std::make_shared<MemoryMidiBackend>();
    config.start_glide_ticker = false;
    Engine engine(std::move(config));
    engine.create_relay_system();
    engine.restore_last_mode(nullptr);
    EngineApi api(engine, nullptr);

    TunerWindowOptions options;
    options.make_audio_input = [] { return std::make_shared<MemoryAudioInput>(); };
    options.mode_label_text = [] { return QStringLiteral("Eigendefinert"); };
    // The real trace graph and piano roll: they are the heavy redraws.
    options.make_trace_graph = [](TraceGraphHost host) -> std::unique_ptr<TraceGraphPort> {
        return std::make_unique<TraceGraph>(std::move(host));
    };
    TunerWindow tuner(api, nullptr, options);
    tuner.open();
    QApplication::processEvents();

    // A voice around A4 with a slow vibrato of +-20 cents, as a singer's would be.
    int reports = 0;
    const auto start = std::chrono::steady_clock::now();
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const double t = reports * 0.01;
        const double cents = 20.0 * std::sin(2 * 3.14159265 * 5.5 * t);
        const double hz = 440.0 * std::exp2(cents / 1200.0);
        tuner.update_gui(TunerReport{std::string("A"), 69, hz, 440.0, cents, cents * 0.3});
        ++reports;
    });
    const double cpu0 = thread_cpu_s();
    const int heavy0 = tuner.heavy_redraws();
    // Paint events reaching the pitch scale, counted from outside the widget.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    tuner.pitch_scale()->installEventFilter(&counter);
    const int paints0 = counter.paints;
    feed.start(10);
    // Measured before quitting: quitting closes the window.
    double wall = 0.0, cpu = 0.0;
    int heavy = 0, paints = 0;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&] {
        feed.stop();
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu = thread_cpu_s() - cpu0;
        heavy = tuner.heavy_redraws() - heavy0;
        paints = counter.paints - paints0;
        QApplication::quit();
    });
    app.exec();
    std::printf("tuner window, %d reports in %.2f s (%.0f per s)\n", reports, wall, reports / wall);
    std::printf("  UI thread CPU:        %.1f %% of one core\n", 100.0 * cpu / wall);
    std::printf("  heavy redraws:        %.1f per s (at most %.1f)\n", heavy / wall,
                1.0 / tuner::HEAVY_REDRAW_S);
    std::printf("  pitch-scale paints:   %.1f per s\n", paints / wall);
    tuner.close();
    return 0;
}
