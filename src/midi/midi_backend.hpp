// The small interface between the port manager and a MIDI system: list port names, open a port
// by name, read pending input without waiting, send, close. The RtMidi implementation talks to
// the real MIDI system; the in-memory one serves unit tests and benchmarks.
#pragma once

#include <cstddef>
#include <memory>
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

class MidiOutPort {
public:
    virtual ~MidiOutPort() = default;
    // Any thread (implementations serialise); throws MidiError when the message could not be
    // sent. Must not allocate.
    virtual void send(const MidiMessage& message) = 0;
    virtual bool is_closed() const noexcept = 0;
    virtual void close() noexcept = 0;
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
};

} // namespace orlune
