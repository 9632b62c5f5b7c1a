// MIDI thru: which incoming messages pass unchanged to every output (controllers other than 74,
// program changes, pressure), and the switch the user turns on and off.
#pragma once

#include "midi/midi_message.hpp"

namespace orlune {

bool should_thru(const MidiMessage& message) noexcept;
// Any thread.
void set_thru_enabled(bool on) noexcept;
bool is_thru_enabled() noexcept;

} // namespace orlune
