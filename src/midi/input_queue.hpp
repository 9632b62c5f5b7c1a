// The pending-message queue behind an input port: the MIDI system's thread parses raw bytes
// into messages and pushes them; the MIDI worker pops them. Single producer, single consumer,
// fixed capacity, no locks and no allocation after construction: the producer side runs on the
// MIDI system's real-time thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "midi/midi_backend.hpp"
#include "midi/midi_parser.hpp"

namespace orlune {

class InputQueue {
public:
    // Power of two. Room for about 24 JACK periods of a full-speed burst (4-byte messages), so
    // a worker delayed by a slow output does not lose input.
    static constexpr std::size_t CAPACITY = std::size_t{1} << 16;
    // The last slots take only messages that end a sound (note-offs, pedal releases, all
    // notes off), so that a flood never leaves a note hanging.
    static constexpr std::size_t RESERVE = 4096;

    explicit InputQueue(InputWaker* waker = nullptr) : waker_(waker) {}

    // Producer side: one event's bytes (a whole message, normally). Wakes the reader when at
    // least one message was queued.
    void push_event(const std::uint8_t* data, std::size_t size) noexcept;
    // The same without waking the reader; true when a message was queued. A producer that
    // pushes many events at once wakes the reader once afterwards (wake_reader).
    bool push_event_quietly(const std::uint8_t* data, std::size_t size) noexcept;
    void wake_reader() noexcept {
        if (waker_) waker_->wake();
    }
    // Producer side: one parsed message; false (and counted as lost) when there is no room.
    bool push(const MidiMessage& m) noexcept;

    // Consumer side.
    bool pop(MidiMessage& out) noexcept;
    std::size_t take_overflow_count() noexcept { return overflow_.exchange(0); }

private:
    std::array<MidiMessage, CAPACITY> ring_{};
    alignas(64) std::atomic<std::size_t> head_{0}; // next write (producer)
    alignas(64) std::atomic<std::size_t> tail_{0}; // next read (consumer)
    std::atomic<std::size_t> overflow_{0};
    MidiParser parser_; // producer side only
    InputWaker* waker_;
};

} // namespace orlune
