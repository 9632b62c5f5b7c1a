// Orlune's entry: start-up, the headless program, and shutdown on SIGINT / SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pthread.h>

#include "app/analyze_cli.hpp"
#include "app/command_line.hpp"
#include "app/console.hpp"
#include "core/constants.hpp"
#include "core/data_file.hpp"
#include "core/i18n.hpp"
#include "core/instance_lock.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "engine/engine.hpp"
#include "engine/scala_export.hpp"
#ifdef ORLUNE_HAVE_GUI
#include "gui/session/app_start.hpp"
#endif
#include "midi/memory_backend.hpp"
#include "midi/rtmidi_backend.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

namespace {

using namespace orlune;

// Prints the ports the MIDI system offers; 1 when there is no MIDI system.
int list_ports() {
    std::string unavailable;
    auto backend = make_rtmidi_backend("Orlune", &unavailable);
    if (!unavailable.empty()) {
        std::fprintf(stderr, "orlune: %s\n", unavailable.c_str());
        return 1;
    }
    try {
        const auto inputs = backend->list_inputs();
        const auto outputs = backend->list_outputs();
        std::printf("inputs:\n");
        for (const auto& name : inputs)
            std::printf("  %s\n", name.c_str());
        std::printf("outputs:\n");
        for (const auto& name : outputs)
            std::printf("  %s\n", name.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orlune: the MIDI system cannot list its ports: %s\n", e.what());
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Matches the typed port names against what the system offers; false (after saying why on
// stderr) when one matches no port or several.
bool resolve_ports(const std::vector<std::string>& typed, const std::vector<std::string>& offered,
                   const char* option, std::vector<std::string>& resolved) {
    for (const auto& name : typed) {
        const NameMatch m = match_port_name(name, offered);
        if (m.name) {
            resolved.push_back(*m.name);
            continue;
        }
        if (m.several)
            std::fprintf(stderr, "orlune: %s '%s' matches several ports:\n", option, name.c_str());
        else
            std::fprintf(stderr, "orlune: %s '%s' matches no port; the ports are:\n", option,
                         name.c_str());
        for (const auto& candidate : m.candidates)
            std::fprintf(stderr, "  %s\n", candidate.c_str());
        if (m.candidates.empty()) std::fprintf(stderr, "  (none)\n");
        return false;
    }
    return true;
}

// Runs the engine with its threads and ports until SIGINT or SIGTERM; SIGUSR1 is a panic.
// The exit code: 1 when the worker did not stop.
int run_until_signal(Engine& engine, const StartChoices& choices, ConsoleSink& console,
                     const sigset_t& signals) {
    engine.start_worker(&console);
    engine.create_glide_manager();
    engine.start_relay_thread();
    engine.apply_start_choices(choices, nullptr);
    engine.queue_start_ports(choices);
    // A restored tonic confines the automat to the tonic's three fields.
    if (auto tonic = engine.get_current_tonic())
        if (FieldRelaySystem* relay = engine.relay_system()) relay->set_tonic_lock(*tonic);
    log_info("Orlune", "Running headless; data folder " + engine.data_dir().string());
    console.print_start(engine);

    int sig = 0;
    while (sigwait(&signals, &sig) == 0 && sig == SIGUSR1) {
        // The worker runs it and prints its status line; this thread only asks.
        log_info("Orlune", "Panic on SIGUSR1");
        engine.request_panic();
    }
    log_info("Orlune", std::string("Stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
    console.detach();
    engine.shutdown();
    return engine.worker_alive() ? 1 : 0;
}

int run_headless(std::shared_ptr<MidiBackend> backend, const StartChoices& choices) {
    // Signals are taken by sigwait on the main thread only; every thread started below
    // inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1); // a panic: every note off, and the program goes on
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Every line of the headless program goes to the console, and the console speaks English
    // (the language file chooses the window's language).
    set_language("en");
    log_setup_default();
    check_temperament_categories();
    ConsoleSink console(std::cout);
    int exit_code = 0;
    {
        EngineConfig config;
        config.data_dir = data_dir();
        config.backend = std::move(backend);
        Engine engine(std::move(config));
        engine.apply_saved_settings();
        engine.load_midi_bindings();
        engine.create_relay_system();
        engine.restore_last_mode(nullptr);
        if (const auto refusal = engine.start_choices_refusal(choices)) {
            std::fprintf(stderr, "orlune: %s\n", refusal->c_str());
            exit_code = 2;
        } else {
            exit_code = run_until_signal(engine, choices, console, signals);
        }
    }
    log_info("Orlune", "Stopped");
    log_shutdown();
    return exit_code;
}

// Writes the tuning the saved state and the choices give as Scala files; no MIDI port is
// opened and no thread started. 0 when written, 1 (with the reason) otherwise; 2 for choices
// that mean nothing with the saved tuning.
int export_scala(const StartChoices& choices, const std::string& scl,
                 const std::optional<std::string>& kbm) {
    log_setup_default();
    int code = 0;
    {
        EngineConfig config;
        config.data_dir = data_dir();
        config.backend = std::make_shared<MemoryMidiBackend>();
        Engine engine(std::move(config));
        engine.apply_saved_settings();
        engine.create_relay_system();
        engine.restore_last_mode(nullptr);
        if (const auto refusal = engine.start_choices_refusal(choices)) {
            std::fprintf(stderr, "orlune: %s\n", refusal->c_str());
            code = 2;
        } else {
            engine.apply_start_choices(choices, nullptr);
            try {
                write_scala_files(engine, scl,
                                  kbm ? std::optional<std::filesystem::path>(*kbm) : std::nullopt);
                std::printf("orlune: wrote %s%s%s\n", scl.c_str(), kbm ? " and " : "",
                            kbm ? kbm->c_str() : "");
            } catch (const std::exception& e) {
                std::fprintf(stderr, "orlune: cannot export: %s\n", e.what());
                code = 1;
            }
        }
        engine.shutdown();
    }
    log_shutdown();
    return code;
}

} // namespace

int main(int argc, char** argv) {
    const orlune::ParsedCommandLine parsed = orlune::parse_command_line(argc, argv);
    if (!parsed.options) return parsed.exit_code;
    const orlune::CommandLine& cl = *parsed.options;
    // The analysis speaks no language of the interface, and nothing may print before it.
    if (cl.analyze_file)
        return orlune::run_analyze_cli(
            *cl.analyze_file, cl.tonic
                                  ? std::optional<std::string>(
                                        orlune::note_names[static_cast<std::size_t>(*cl.tonic)])
                                  : std::nullopt);
    if (cl.list_ports) return list_ports();
    orlune::remove_stale_temporaries(orlune::default_language_file().parent_path());
    orlune::set_language(orlune::load_language_preference());
    // The commands that run the engine (the window, --headless, and --export-scl, which saves
    // the start-up tuning) hold the data folder for as long as they run.
    const orlune::InstanceLock lock = orlune::InstanceLock::acquire(orlune::data_dir());
    if (lock.state() == orlune::InstanceLock::State::taken) {
        const std::string line =
            "orlune: " + orlune::already_running_text(lock.holder_pid(), orlune::data_dir());
#ifdef ORLUNE_HAVE_GUI
        if (!cl.headless && !cl.export_scl && orlune::has_graphical_display())
            return orlune::run_already_running(argc, argv, lock.holder_pid(), orlune::data_dir(),
                                               line);
#endif
        std::fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }
    if (lock.state() == orlune::InstanceLock::State::unavailable)
        std::fprintf(stderr,
                     "orlune: warning: cannot make sure that no other Orlune uses this data "
                     "folder: %s\n",
                     lock.error().c_str());
    try {
        if (cl.export_scl) {
            orlune::StartChoices choices;
            choices.temperament = cl.temperament;
            choices.scale = cl.scale;
            choices.tonic = cl.tonic;
            choices.a4_hz = cl.a4_hz;
            return export_scala(choices, *cl.export_scl, cl.export_kbm);
        }
#ifdef ORLUNE_HAVE_GUI
        // Checked before the MIDI system is opened: without a display the window cannot start.
        if (!cl.headless && !orlune::has_graphical_display()) {
            std::fputs("no graphical display; use --headless or run under a display server\n",
                       stderr);
            return 1;
        }
#endif
        std::string unavailable;
        std::shared_ptr<orlune::MidiBackend> backend =
            orlune::make_rtmidi_backend("Orlune", &unavailable);
        if (!unavailable.empty() && (cl.headless || !cl.inputs.empty() || !cl.outputs.empty())) {
            // Headless, nothing could ever reach it; the window still offers everything else.
            std::fprintf(stderr, "orlune: no MIDI system: %s\n", unavailable.c_str());
            return 1;
        }
        orlune::StartChoices choices;
        choices.temperament = cl.temperament;
        choices.scale = cl.scale;
        choices.tonic = cl.tonic;
        choices.a4_hz = cl.a4_hz;
        choices.virtual_ports = cl.virtual_ports;
        choices.protocol = cl.protocol;
        if (!cl.inputs.empty() &&
            !resolve_ports(cl.inputs, backend->list_inputs(), "--in", choices.inputs.emplace()))
            return 2;
        if (!cl.outputs.empty() &&
            !resolve_ports(cl.outputs, backend->list_outputs(), "--out", choices.outputs.emplace()))
            return 2;
#ifdef ORLUNE_HAVE_GUI
        if (!cl.headless) return orlune::run_windowed(argc, argv, std::move(backend), choices);
#endif
        return run_headless(std::move(backend), choices);
    } catch (const std::exception& e) {
        orlune::log_error("Orlune", std::string("Fatal error: ") + e.what());
        std::fprintf(stderr, "orlune: %s\n", e.what());
        return 1;
    }
}
