#include "gui/session/session_wiring.hpp"

#include "gui/panels/auto_settings_panel.hpp"
#include "gui/panels/midi_ports_panel.hpp"
#include "gui/panels/tavren_relay_panel.hpp"

namespace orlune {

void install_automat_and_port_panels(MainWindow& window) {
    auto ports = std::make_unique<MidiPortsPanel>(&window, window.api(), window.selected_midi_ins(),
                                                  window.selected_midi_outs());
    ports->set_thru_var(&window.thru_flag());
    ports->set_status_callback(
        [&window](const std::optional<std::string>& message) { window.port_status(message); });
    window.set_secondary_window("midi_ports", std::move(ports));
    window.set_secondary_window("settings", std::make_unique<AutoSettingsPanel>(window));
    window.make_relay_panel = [&window] { return std::make_unique<TavrenRelayPanel>(&window); };
}

} // namespace orlune
