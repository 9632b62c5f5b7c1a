// Splits raw MIDI bytes into messages the way a MIDI receiver does: running status, system
// real-time bytes in the middle of a message, SysEx skipped, truncated and stray bytes dropped.
// One parser per input port; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "midi/midi_message.hpp"

namespace orlune {

class MidiParser {
public:
    // Calls emit(const MidiMessage&) for each complete message in the bytes. The parser keeps
    // running status and a partly received message across calls.
    template <class Emit> void feed(const std::uint8_t* data, std::size_t size, Emit&& emit) {
        for (std::size_t i = 0; i < size; ++i) {
            MidiMessage m;
            if (push(data[i], m)) emit(m);
        }
    }

    // Starts a new message stream: used when a backend delivers whole messages per event, so
    // that a truncated event cannot swallow bytes of the next one.
    void end_of_event() noexcept;
    void reset() noexcept;

    // Bytes dropped because they did not form a message.
    std::size_t dropped() const noexcept { return dropped_; }

private:
    bool push(std::uint8_t byte, MidiMessage& out) noexcept;

    std::uint8_t running_status_ = 0;
    std::uint8_t data_[2]{};
    std::uint8_t have_ = 0;
    bool in_sysex_ = false;
    std::size_t dropped_ = 0;
};

} // namespace orlune
