// The MIDI system through JACK, talking to libjack directly: one client for all of Orlune's
// ports, input events parsed into each port's pending queue on the JACK thread, output
// messages queued and written in order as the JACK period has room for them.
#pragma once

#include <memory>
#include <string>

#include "midi/midi_backend.hpp"

namespace orlune {

// Null (with the reason in *error) when no JACK server can be reached. Never starts a server.
std::unique_ptr<MidiBackend> make_jack_backend(const std::string& client_name, std::string* error);

} // namespace orlune
