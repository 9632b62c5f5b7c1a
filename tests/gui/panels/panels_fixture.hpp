// The main window of the window tests with the real ports panel, automat settings and relay
// panel plugged in as start-up does, and the real keyboard view and sliders.
#pragma once

#include <filesystem>
#include <ostream>

#include "gui/panels/auto_settings_panel.hpp"
#include "gui/panels/midi_ports_panel.hpp"
#include "gui/panels/tavren_relay_panel.hpp"
#include "gui/session/session_wiring.hpp"
#include "qt_print.hpp"
#include "window_fixture.hpp"

namespace orlune::test {

class PanelsTest : public WindowTest {
protected:
    void plug_in_panels() override { install_automat_and_port_panels(*window); }

    MidiPortsPanel& ports() {
        return dynamic_cast<MidiPortsPanel&>(
            *window->secondary_window(SecondaryWindowId::midi_ports));
    }
    AutoSettingsPanel& settings() {
        return dynamic_cast<AutoSettingsPanel&>(
            *window->secondary_window(SecondaryWindowId::settings));
    }
    QString midi_status() const { return window->midi_status_label()->text(); }

    // Saves a top-level widget's picture for review.
    static void screenshot(QWidget* w, const QString& name) {
        const QString folder = QStringLiteral(ORLUNE_SCREENSHOT_DIR);
        std::filesystem::create_directories(folder.toStdString());
        QApplication::processEvents();
        EXPECT_TRUE(w->grab().save(folder + "/" + name + ".png")) << name.toStdString();
    }
};

} // namespace orlune::test
