#include "gui/session/app_start.hpp"

#include "core/data_file.hpp"
#include "gui/session/windowed_session.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "gui/actions/tonic_manager.hpp"
#include "gui/dialogs/bind_dialog.hpp"
#include "gui/session/session_wiring.hpp"
#include "gui/theme/app_icon.hpp"
#include "gui/theme/theme.hpp"
#include "gui/tuner/tuner_window.hpp"
#include "midi/rtmidi_backend.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

std::atomic<bool> stop_requested{false};

extern "C" void request_stop(int) {
    stop_requested.store(true);
}

} // namespace

bool has_graphical_display() {
#if defined(__linux__)
    return env_set("QT_QPA_PLATFORM") || env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

WindowedSession::WindowedSession(EngineConfig config, WindowOptions options) {
    engine_ = std::make_unique<Engine>(std::move(config));
    engine_->apply_saved_settings();
    engine_->load_midi_bindings();
    had_record_ = engine_->prefs().get_cached_last_tuning().has_value();
    window_ = std::make_unique<MainWindow>(make_engine_api(*engine_), 5, std::move(options));
    install_dialog_windows(*window_);
    window_->set_tuner_window(make_tuner_window(*window_));
    install_automat_and_port_panels(*window_);
    engine_->attach_window(window_.get());
    // A file found damaged (now or while running) is named on the status line.
    set_damaged_file_listener(
        [window = window_.get()](const std::string& text) { window->post(UiStatus{text}); });
}

WindowedSession::~WindowedSession() {
    shutdown();
}

std::optional<std::string> WindowedSession::start(const StartChoices& choices) {
    Engine& engine = *engine_;
    engine.create_relay_system();
    engine.restore_last_mode(window_.get());
    if (auto refusal = engine.start_choices_refusal(choices)) return refusal;
    engine.start_worker(window_.get());
    engine.create_glide_manager();
    engine.start_relay_thread();
    engine.apply_start_choices(choices, window_.get());
    // A chosen A4 is shown like a restored one.
    if (choices.a4_hz) had_record_ = true;
    engine.queue_start_ports(choices);
    sync_window();
    return std::nullopt;
}

void WindowedSession::sync_window() {
    Engine& engine = *engine_;
    MainWindow& window = *window_;
    window.keyboard_view().layout_keys();
    window.slider_panel().update_from_engine();
    window.keyboard_view().refresh_idle_colors();
    window.refresh_mode_label();
    window.tonic_manager().sync_tonic_display();
    if (had_record_) {
        window.set_glide_check_box(engine.glide_enabled());
        window.set_settings_flags(engine.glide_time_ms(), engine.snap_back_enabled(),
                                  engine.lock_lowest_bass());
        window.set_a4_value(engine.get_a4());
    }
    // A restored automatic mode was activated before the window could be told: its sliders
    // show the sounding notes through the poll, as after choosing the mode from the menu.
    if (engine.get_auto_mode_offsets()) window.start_auto_mode_display();
    // A restored tonic confines the automat to the tonic's three fields.
    if (auto tonic = engine.get_current_tonic())
        if (FieldRelaySystem* relay = engine.relay_system()) relay->set_tonic_lock(*tonic);
}

void WindowedSession::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    set_damaged_file_listener({});
    engine_->shutdown();
    engine_->attach_window(nullptr);
}

int run_windowed(int argc, char** argv, std::shared_ptr<MidiBackend> backend,
                 const StartChoices& choices) {
    // Checked before Qt is touched: without a display Qt would abort with a message of its own.
    if (!has_graphical_display()) {
        std::fputs("no graphical display; use --headless or run under a display server\n", stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orlune"));
    // The installed desktop entry's name: Wayland compositors find the menu entry and its
    // icon by it; X11 window managers show the window icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.orlune.Orlune"));
    log_setup_default();
    QApplication::setWindowIcon(application_icon());
    check_temperament_categories();

    EngineConfig config;
    config.data_dir = data_dir();
    config.backend = backend ? std::move(backend) : make_rtmidi_backend();
    WindowedSession session(std::move(config));
    preload_icons();
    if (const auto refusal = session.start(choices)) {
        // A bad option: said on stderr before any window shows, as the others are.
        std::fprintf(stderr, "orlune: %s\n", refusal->c_str());
        session.shutdown();
        log_shutdown();
        return 2;
    }

    // SIGINT and SIGTERM close the window like its close button, so shutdown still runs.
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    QTimer stop_poll;
    QObject::connect(&stop_poll, &QTimer::timeout, &session.window(), [&] {
        if (stop_requested.load()) session.window().close();
    });
    stop_poll.start(100);

    int exit_code = 0;
    try {
        log_info("Orlune", "Window started; data folder " + session.engine().data_dir().string());
        session.window().show_and_raise();
        exit_code = app.exec();
    } catch (const std::exception& e) {
        log_error("Orlune", std::string("Fatal error in the window: ") + e.what());
        exit_code = 1;
    }
    session.shutdown();
    if (session.engine().worker_alive()) exit_code = 1;
    log_info("Orlune", "Stopped");
    log_shutdown();
    return exit_code;
}

int show_already_running_box(std::optional<long> pid, const std::filesystem::path& data_dir) {
    const std::string text =
        pid ? fill_placeholders(_("already_running"),
                                {{"pid", std::to_string(*pid)}, {"folder", data_dir.string()}})
            : fill_placeholders(_("already_running_no_pid"), {{"folder", data_dir.string()}});
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Orlune"), QString::fromStdString(text),
                    QMessageBox::Ok);
    box.setObjectName("already_running_box");
    box.setWindowIcon(application_icon());
    // SIGINT and SIGTERM close it as its button does.
    QTimer stop_poll;
    QObject::connect(&stop_poll, &QTimer::timeout, &box, [&box] {
        if (stop_requested.load()) box.reject();
    });
    stop_poll.start(100);
    box.exec();
    return 1;
}

int run_already_running(int argc, char** argv, std::optional<long> pid,
                        const std::filesystem::path& data_dir, const std::string& console_line) {
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::fprintf(stderr, "%s\n", console_line.c_str());
    std::fflush(stderr);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orlune"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.orlune.Orlune"));
    return show_already_running_box(pid, data_dir);
}

} // namespace orlune
