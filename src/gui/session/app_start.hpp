// The program with its window: whether a window can be shown, and the whole windowed run.
// Free of Qt headers, so the program's entry can include it beside its own signal handling.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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

// A second start on a data folder that another Orlune holds: prints `console_line` on standard
// error, then a message box in the interface language says the same, with the holder's process
// id when known, until it is closed (or SIGINT / SIGTERM arrives, from the moment the line is
// out). Returns 1, the exit code of such a start. The language must already be set.
int run_already_running(int argc, char** argv, std::optional<long> pid,
                        const std::filesystem::path& data_dir, const std::string& console_line);
// The box alone, on the application that exists; returns 1 once it is closed.
int show_already_running_box(std::optional<long> pid, const std::filesystem::path& data_dir);

} // namespace orlune
