// MIDI thru: which incoming messages pass unchanged to every output (controllers other than 74,
// program changes, pressure). Whether thru is on belongs to each engine (Engine::thru_enabled).
#pragma once

#include "midi/midi_message.hpp"

namespace orlune {

bool should_thru(const MidiMessage& message) noexcept;

} // namespace orlune
