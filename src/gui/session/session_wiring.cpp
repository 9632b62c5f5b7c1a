/*
 * Builds the parts that join the main window to the engine. An API factory holds the engine by
 * reference, and the help windows and binding dialog are handed to the window under their ids. The
 * ports and settings panels are installed, along with a factory that makes a relay panel on
 * demand. A tuner window gets each empty callback filled with one that reaches back into the main
 * window. Every lambda captures the engine, window or dialog by reference or raw pointer, so those
 * objects must outlive whoever stores the callbacks.
 */
#include "gui/session/session_wiring.hpp"

#include "engine/engine.hpp"
#include "engine/engine_api.hpp"
#include "gui/actions/file_operations.hpp"
#include "gui/dialogs/bind_dialog.hpp"
#include "gui/dialogs/help_windows.hpp"
#include "gui/main_window/mode_label_widget.hpp"
#include "gui/main_window/window_panels.hpp"
#include "gui/panels/auto_settings_panel.hpp"
#include "gui/panels/midi_ports_panel.hpp"
#include "gui/panels/tavren_relay_panel.hpp"
#include "gui/tuner/trace_graph.hpp"

namespace orlune {

// Each call of the returned factory makes a new EngineApi bound to the sink it is given, all
// sharing the one captured engine, which must outlive every API made.
EngineApiFactory make_engine_api(Engine& engine) {
    return [&engine](UiSink* window) { return std::make_unique<EngineApi>(engine, window); };
}

void install_dialog_windows(MainWindow& window) {
    window.set_secondary_window(SecondaryWindowId::help, std::make_unique<HelpWindow>(&window));
    window.set_secondary_window(SecondaryWindowId::tavren_help,
                                std::make_unique<TavrenHelpWindow>(&window));
    window.set_secondary_window(SecondaryWindowId::consonance_help,
                                std::make_unique<ConsonanceHelpWindow>(&window));
    window.set_secondary_window(SecondaryWindowId::about,
                                std::make_unique<AboutOrluneHelpWindow>(&window));
    auto dialog = std::make_unique<BindDialog>(window.api(), &window);
    // A tuning saved while the dialog is open is offered among its user tunings at once.
    window.file_ops().on_user_tunings_changed = [d = dialog.get()] {
        if (d->is_open()) d->rebuild_temperament_menu();
    };
    window.set_secondary_window(SecondaryWindowId::bind_dialog, std::move(dialog));
}

void install_automat_and_port_panels(MainWindow& window) {
    auto ports = std::make_unique<MidiPortsPanel>(&window, window.api(), window.selected_midi_ins(),
                                                  window.selected_midi_outs());
    // Port status messages, or an empty optional, are passed straight on to the window's status
    // display.
    ports->set_status_callback(
        [&window](const std::optional<std::string>& message) { window.port_status(message); });
    window.set_secondary_window(SecondaryWindowId::midi_ports, std::move(ports));
    window.set_secondary_window(SecondaryWindowId::settings,
                                std::make_unique<AutoSettingsPanel>(window));
    // No relay panel is made here: the window calls this factory when it wants one, and each call
    // gives a new panel on the window.
    window.make_relay_panel = [&window] { return std::make_unique<TavrenRelayPanel>(&window); };
}

// Each option is filled only when the caller left it empty, so any single one can be replaced
// while the rest keep their defaults.
std::unique_ptr<TunerWindow> make_tuner_window(MainWindow& window, TunerWindowOptions options) {
    MainWindow* main = &window;
    if (!options.mode_label_text)
        options.mode_label_text = [main] {
            // With no mode label, the tuner gets an empty text.
            return main->mode_label() ? main->mode_label()->full_text() : QString();
        };
    if (!options.update_interval_slider)
        options.update_interval_slider = [main](int step, double target) {
            // The slider is updated only when the slider panel really is an IntervalSliderPanel;
            // any other panel ignores the call.
            if (auto* panel = dynamic_cast<IntervalSliderPanel*>(&main->slider_panel()))
                panel->sync().update_interval_slider(step, target);
        };
    if (!options.refresh_keyboard_colors)
        options.refresh_keyboard_colors = [main] { main->keyboard_view().refresh_idle_colors(); };
    if (!options.apply_learned_offsets)
        options.apply_learned_offsets = [main](const std::map<int, double>& offsets,
                                               std::optional<double> a4) {
            main->apply_learned_offsets(offsets, a4);
        };
    if (!options.make_trace_graph)
        options.make_trace_graph = [](TraceGraphHost host) -> std::unique_ptr<TraceGraphPort> {
            return std::make_unique<TraceGraph>(std::move(host));
        };
    return std::make_unique<TunerWindow>(window.api(), &window, std::move(options));
}

} // namespace orlune
