/*
 * Starts the program with its window. It checks for a display, builds the Qt application and the
 * engine from saved settings, creates the window and starts the engine's parts in a fixed order.
 * It then syncs the window with the restored state, runs the event loop and shuts the engine down
 * before the window is destroyed. The exit code is 1 when there is no display, when an exception
 * reaches the window phase, or when a worker is still alive after shutdown.
 */
#include "gui/app_start.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "engine/engine.hpp"
#include "gui/keyboard_gui.hpp"
#include "gui/theme.hpp"
#include "gui/tonic_manager.hpp"
#include "midi/rtmidi_backend.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {
bool env_set(const char* name) {
    // An empty value counts as unset.
    const char* v = std::getenv(name);
    return v && *v;
}
} // namespace

bool has_graphical_display() {
#if defined(__linux__)
    // Any one of the three variables, set and non-empty, is enough.
    return env_set("QT_QPA_PLATFORM") || env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

int run_windowed(int argc, char** argv) {
    // Checked before Qt is touched: without a display Qt would abort with a message of its own.
    if (!has_graphical_display()) {
        std::fputs("no graphical display; use --headless or run under a display server\n", stderr);
        return 1;
    }
    // The application object must exist before any widget is built, and it lives until the
    // function returns.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orlune"));
    log_setup_default();
    check_temperament_categories();

    EngineConfig config;
    config.data_dir = data_dir();
    config.backend = make_rtmidi_backend();
    Engine engine(std::move(config));
    engine.apply_saved_settings();
    engine.load_midi_bindings();
    // Read before the last mode is restored; the window's glide, settings and A4 controls are set
    // from the engine below only when such a record existed.
    const bool had_record = engine.prefs().get_cached_last_tuning().has_value();

    // The window outlives the engine's threads: it is destroyed only after shutdown, so no
    // thread can post to a window that is gone.
    KeyboardGUI window(engine, data_dir(), 5);
    // Attached before restore_last_mode and start_worker, which are both handed the window.
    engine.attach_window(&window);
    preload_icons();

    engine.create_strategy_manager();
    engine.create_relay_system();
    engine.restore_last_mode(&window);
    engine.start_worker(&window);
    engine.create_flux_manager();
    engine.start_relay_thread();
    // Saved MIDI ports are queued last, after the worker and the relay thread are running.
    engine.queue_saved_ports();

    int exit_code = 0;
    try {
        // The first sync of the window with the restored engine.
        window.keyboard_view().layout_keys();
        window.slider_panel().update_from_engine();
        window.keyboard_view().refresh_idle_colors();
        window.refresh_mode_label();
        window.tonic_manager().sync_tonic_display();
        if (had_record) {
            window.set_glide_check_box(engine.flux_enabled());
            window.set_settings_flags(engine.flux_time_ms(), engine.snap_back_enabled(),
                                      engine.lock_lowest_bass());
            window.set_a4_value(engine.get_a4());
        }
        // A tonic restored in the engine also locks the relay system to that note name, when a
        // relay system exists.
        if (auto tonic = engine.get_current_tonic())
            if (FieldRelaySystem* relay = engine.relay_system())
                relay->set_tonic_lock(note_names[static_cast<std::size_t>(*tonic)]);
        log_info("Orlune", "Window started; data folder " + engine.data_dir().string());
        window.mainloop();
        // app.exec returns when the Qt event loop ends; its value becomes the exit code.
        exit_code = app.exec();
    } catch (const std::exception& e) {
        log_error("Orlune", std::string("Fatal error in the window: ") + e.what());
        exit_code = 1;
    }
    engine.shutdown();
    // The window is detached only after shutdown, and before it is destroyed at the end of the
    // function.
    engine.attach_window(nullptr);
    // A worker still alive after shutdown turns the exit code into 1.
    if (engine.worker_alive()) exit_code = 1;
    log_info("Orlune", "Stopped");
    log_shutdown();
    return exit_code;
}

} // namespace orlune
