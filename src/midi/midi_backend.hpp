// The small interface between the port manager and a MIDI system: list port names, open a port
// by name, read pending input without waiting, send, close. The RtMidi implementation talks to
// the real MIDI system; the in-memory one serves unit tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "midi/midi_message.hpp"

namespace orlune {

class MidiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Told by an input port whenever it has queued new messages, so that the reader can wake at
// once instead of polling. Called on the MIDI system's own thread: must not block for long.
class InputWaker {
public:
    virtual ~InputWaker() = default;
    virtual void wake() noexcept = 0;
};

class MidiInPort {
public:
    virtual ~MidiInPort() = default;
    // Takes the oldest pending message; false when none is pending. Single reader (the MIDI
    // worker); never blocks.
    virtual bool read(MidiMessage& out) noexcept = 0;
    virtual bool is_closed() const noexcept = 0;
    // Any thread; idempotent.
    virtual void close() noexcept = 0;
    // Messages lost because the pending queue was full, since the last call.
    virtual std::size_t take_overflow_count() noexcept { return 0; }
};

class TunedOutPort;

class MidiOutPort {
public:
    virtual ~MidiOutPort() = default;
    // Any thread (implementations serialise); throws MidiError when the message could not be
    // sent. Must not allocate.
    virtual void send(const MidiMessage& message) = 0;
    // One whole system-exclusive message, F0 to F7 (at most MAX_SYSEX_BYTES), as send does.
    // Systems that cannot send one throw MidiError.
    static constexpr std::size_t MAX_SYSEX_BYTES = 255;
    virtual void send_sysex(std::span<const std::uint8_t> bytes);
    // The port manager's wrapper that knows the output's protocol (midi/tuned_output.hpp);
    // null for a bare port of a MIDI system.
    virtual TunedOutPort* tuned() noexcept { return nullptr; }
    virtual bool is_closed() const noexcept = 0;
    virtual void close() noexcept = 0;
    // True once after a peer connected to this port since the last call (only the program's
    // own output can tell; others answer false). Any thread; never blocks.
    virtual bool take_peer_connected() noexcept { return false; }
};

class MidiBackend {
public:
    virtual ~MidiBackend() = default;
    virtual std::string api_name() const = 0;
    // Port names the system offers now. Throw MidiError when the system cannot be asked.
    virtual std::vector<std::string> list_inputs() = 0;
    virtual std::vector<std::string> list_outputs() = 0;
    // Open by exact name; throw MidiError (with a readable reason) when that fails. The waker
    // may be null.
    virtual std::unique_ptr<MidiInPort> open_input(const std::string& name, InputWaker* waker) = 0;
    virtual std::unique_ptr<MidiOutPort> open_output(const std::string& name) = 0;

    // The program's own ports, which other programs connect to (not to each other: the
    // system's lists never offer them). Systems without such ports (Windows) answer false and
    // throw MidiError from the two calls.
    virtual bool supports_virtual_ports() const { return false; }
    // The input; the waker may be null.
    virtual std::unique_ptr<MidiInPort> open_virtual_input(InputWaker* waker);
    // The output. Where the system tells of new connections, the port's take_peer_connected
    // turns true and the waker (may be null) is woken.
    virtual std::unique_ptr<MidiOutPort> open_virtual_output(InputWaker* waker);
    // The names other programs see for the own ports (valid once they are open).
    virtual std::string virtual_input_name() const { return {}; }
    virtual std::string virtual_output_name() const { return {}; }
};

inline void MidiOutPort::send_sysex(std::span<const std::uint8_t>) {
    throw MidiError("this MIDI output cannot send system-exclusive messages");
}
inline std::unique_ptr<MidiInPort> MidiBackend::open_virtual_input(InputWaker*) {
    throw MidiError("this MIDI system has no ports of its own");
}
inline std::unique_ptr<MidiOutPort> MidiBackend::open_virtual_output(InputWaker*) {
    throw MidiError("this MIDI system has no ports of its own");
}

} // namespace orlune
