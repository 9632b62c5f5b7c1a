// The program with its window: whether a window can be shown, and the whole windowed run.
// Free of Qt headers, so the program's entry can include it beside its own signal handling.
#pragma once

#include <memory>

#include "engine/start_choices.hpp"

namespace orlune {

class MidiBackend;

// Whether a window can be shown at all. On Linux that needs a display server (DISPLAY or
// WAYLAND_DISPLAY) or an explicitly chosen Qt platform (QT_QPA_PLATFORM); elsewhere the
// platform always has one.
bool has_graphical_display();

// Runs Orlune with its window until the window closes (or SIGINT / SIGTERM); returns the exit
// code. The language must already be set. The MIDI system is the one given (made here when
// null); the command line's choices are applied at start-up.
int run_windowed(int argc, char** argv, std::shared_ptr<MidiBackend> backend = nullptr,
                 const StartChoices& choices = {});

} // namespace orlune
