// The MIDI system: the platform's native API through RtMidi (ALSA, CoreMIDI, WinMM), then JACK
// (spoken directly, see jack_backend.hpp); ORLUNE_MIDI_API=alsa|jack|core|winmm forces one.
#pragma once

#include <memory>
#include <string>

#include "midi/midi_backend.hpp"

namespace orlune {

// Never fails: when no API can start, a backend that lists nothing and refuses to open ports
// is returned (its api_name() is "none"), the reason is logged and, when `unavailable` is
// given, written there.
std::unique_ptr<MidiBackend> make_rtmidi_backend(const std::string& client_name = "Orlune",
                                                 std::string* unavailable = nullptr);

} // namespace orlune
