// The program with its window: the start-up order, the event loop, and shutdown after it.
#pragma once

namespace orlune {

// Whether a window can be shown at all. On Linux that needs a display server (DISPLAY or
// WAYLAND_DISPLAY) or an explicitly chosen Qt platform (QT_QPA_PLATFORM); elsewhere the
// platform always has one.
bool has_graphical_display();

// Runs Orlune with its window until the window closes; returns the exit code. The language
// must already be set.
int run_windowed(int argc, char** argv);

} // namespace orlune
