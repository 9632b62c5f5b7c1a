// Orlune's entry: start-up, the headless program, and shutdown on SIGINT / SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <pthread.h>

#include "app/analyze_cli.hpp"
#include "core/constants.hpp"
#include "core/data_file.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "engine/engine.hpp"
#ifdef ORLUNE_HAVE_GUI
#include "gui/session/app_start.hpp"
#endif
#include "midi/rtmidi_backend.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

namespace {

using namespace orlune;

void print_usage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: orlune [--headless | --analyze FILE [--tonic NOTE] | --version | --help]\n"
                 "\n"
                 "Without options Orlune opens its window.\n"
                 "\n"
                 "Retunes the notes of a MIDI keyboard in real time and sends them to MPE\n"
                 "synthesisers, one member channel per note.\n"
                 "\n"
                 "  --headless   run the engine without a window: reconnect the MIDI ports of\n"
                 "               the last run and retune every note until SIGINT or SIGTERM\n"
                 "  --analyze FILE  print how the recording in FILE is tuned as one JSON\n"
                 "               object (A4, offset per pitch class, targets) and exit\n"
                 "  --tonic NOTE with --analyze: the targets' tonic (C, C#, ... B) instead\n"
                 "               of the most used pitch class\n"
                 "  --version    print the version and exit\n"
                 "  --help       print this help and exit\n"
                 "\n"
                 "Environment: ORLUNE_HOME (user data folder), ORLUNE_DEBUG=1 (debug output),\n"
                 "ORLUNE_MIDI_API=alsa|jack|core|winmm (MIDI system).\n");
}

// Without a window, port results and warnings go to the console and the log.
class ConsoleSink final : public UiSink {
public:
    void post(UiEvent event) override {
        if (auto* status = std::get_if<UiStatus>(&event)) {
            log_info("Orlune", status->text);
            std::lock_guard lk(mutex_);
            std::cout << status->text << std::endl;
        }
    }

private:
    std::mutex mutex_;
};

int run_headless() {
    // Signals are taken by sigwait on the main thread only; every thread started below
    // inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1); // a panic: every note off, and the program goes on
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    log_setup_default();
    check_temperament_categories();
    ConsoleSink console;
    int exit_code = 0;
    {
        EngineConfig config;
        config.data_dir = data_dir();
        config.backend = make_rtmidi_backend();
        Engine engine(std::move(config));
        engine.apply_saved_settings();
        engine.load_midi_bindings();
        engine.create_strategy_manager();
        engine.create_relay_system();
        engine.restore_last_mode(nullptr);
        engine.start_worker(&console);
        engine.create_glide_manager();
        engine.start_relay_thread();
        engine.queue_saved_ports();
        // A restored tonic confines the automat to the tonic's three fields.
        if (auto tonic = engine.get_current_tonic())
            if (FieldRelaySystem* relay = engine.relay_system())
                relay->set_tonic_lock(note_names[static_cast<std::size_t>(*tonic)]);
        log_info("Orlune", "Running headless; data folder " + engine.data_dir().string());
        std::cout << "Orlune " << APP_VERSION
                  << " running headless (mode: " << engine.tuning()->mode_name
                  << "). Stop with Ctrl+C." << std::endl;

        int sig = 0;
        while (sigwait(&signals, &sig) == 0 && sig == SIGUSR1) {
            // The worker runs it and prints its status line; this thread only asks.
            log_info("Orlune", "Panic on SIGUSR1");
            engine.request_panic();
        }
        log_info("Orlune", std::string("Stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
        engine.shutdown();
        if (engine.worker_alive()) exit_code = 1;
    }
    log_info("Orlune", "Stopped");
    log_shutdown();
    return exit_code;
}

} // namespace

int main(int argc, char** argv) {
    // The analysis speaks no language of the interface, and nothing may print before it.
    if (orlune::wants_analyze_cli(argc, argv)) return orlune::run_analyze_cli(argc, argv);
    orlune::remove_stale_temporaries(orlune::default_language_file().parent_path());
    orlune::set_language(orlune::load_language_preference());
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--version" || arg == "-V") {
            std::printf("Orlune %s\n", std::string(orlune::APP_VERSION).c_str());
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            print_usage(stdout);
            return 0;
        }
        if (arg == "--headless") {
            headless = true;
            continue;
        }
        std::fprintf(stderr, "orlune: unknown option '%s'\n\n", arg.c_str());
        print_usage(stderr);
        return 2;
    }
    try {
#ifdef ORLUNE_HAVE_GUI
        if (!headless) return orlune::run_windowed(argc, argv);
#else
        (void)headless;
#endif
        return run_headless();
    } catch (const std::exception& e) {
        orlune::log_error("Orlune", std::string("Fatal error: ") + e.what());
        std::fprintf(stderr, "orlune: %s\n", e.what());
        return 1;
    }
}
