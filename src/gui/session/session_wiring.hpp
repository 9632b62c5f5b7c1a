// Where the window meets the engine and its parts are plugged in: the only code under src/gui
// that sees the Engine itself. Everything else in the window reaches the engine through the
// engine API that make_engine_api builds.
#pragma once

#include <memory>

#include "gui/main_window/main_window.hpp"
#include "gui/tuner/tuner_window.hpp"

namespace orlune {

class Engine;

// The window's engine API on that engine (the window receives the engine's window steps).
EngineApiFactory make_engine_api(Engine& engine);

// The four help windows and the binding dialog.
void install_dialog_windows(MainWindow& window);

// The ports panel, the automat settings and the Tavren relay panel, so their menu items and
// the shortcuts M, A and G open the real windows.
void install_automat_and_port_panels(MainWindow& window);

// The tuner window wired to the main window: its engine API, mode label, interval sliders
// and keyboard colours (options a test leaves empty are filled in).
std::unique_ptr<TunerWindow> make_tuner_window(MainWindow& window, TunerWindowOptions options = {});

} // namespace orlune
