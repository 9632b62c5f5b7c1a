/*
 * Pushes parsed messages into a power-of-two ring addressed by ever-growing head and tail
 * counters. Only the producer writes head and only the consumer writes tail, and each release
 * store pairs with the other side's acquire load to hand over slot contents.
 */
#include "midi/input_queue.hpp"

namespace orlune {

void InputQueue::push_event(const std::uint8_t* data, std::size_t size) noexcept {
    if (push_event_quietly(data, size)) wake_reader();
}

bool InputQueue::push_event_quietly(const std::uint8_t* data, std::size_t size) noexcept {
    bool any = false;
    parser_.feed(data, size, [&](const MidiMessage& m) {
        // System real-time bytes (clock, start, stop, sensing) carry nothing for the engine.
        if (m.size == 1 && m.bytes[0] >= 0xF8) return;
        if (push(m)) any = true;
    });
    parser_.end_of_event();
    return any;
}

bool InputQueue::push(const MidiMessage& m) noexcept {
    std::size_t head = head_.load(std::memory_order_relaxed);
    std::size_t tail = tail_.load(std::memory_order_acquire);
    // Unsigned subtraction gives the fill level even after the counters wrap; an ordinary message
    // is refused at 61440 queued, one that ends a sound only at 65536.
    if (head - tail >= (m.ends_sound() ? CAPACITY : CAPACITY - RESERVE)) {
        overflow_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    ring_[head & (CAPACITY - 1)] = m;
    head_.store(head + 1, std::memory_order_release);
    return true;
}

bool InputQueue::pop(MidiMessage& out) noexcept {
    std::size_t tail = tail_.load(std::memory_order_relaxed);
    std::size_t head = head_.load(std::memory_order_acquire);
    if (tail == head) return false;
    out = ring_[tail & (CAPACITY - 1)];
    // Releasing the slot only after the copy stops the producer overwriting it mid-read.
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

} // namespace orlune
