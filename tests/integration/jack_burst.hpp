// A keyboard that plays as fast as JACK carries: a JACK client of its own whose process callback
// writes queued events until the period's MIDI buffer is full, and the rest in the next periods.
// (RtMidi's JACK output drops what a period cannot take, so it cannot send a real burst.) It
// also counts the server's cycles, so that tests can wait for a number of periods.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace orlune::test {

class JackBurstKeyboard {
public:
    using Event = std::vector<std::uint8_t>;

    JackBurstKeyboard(const std::string& client, const std::string& port) {
        client_ = jack_client_open(client.c_str(), JackNoStartServer, nullptr);
        if (!client_) throw std::runtime_error("no JACK server for " + client);
        port_ =
            jack_port_register(client_, port.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        name_ = std::string(jack_get_client_name(client_)) + ":" + port;
        jack_set_process_callback(client_, &JackBurstKeyboard::process, this);
        jack_activate(client_);
    }
    ~JackBurstKeyboard() { jack_client_close(client_); }
    JackBurstKeyboard(const JackBurstKeyboard&) = delete;
    JackBurstKeyboard& operator=(const JackBurstKeyboard&) = delete;

    const std::string& name() const { return name_; }

    // Plays the events from the next period on; false while an earlier burst still plays.
    bool play(std::vector<Event> events) {
        if (busy_.load()) return false;
        events_ = std::move(events);
        next_.store(0);
        busy_.store(true, std::memory_order_release);
        return true;
    }
    bool done() const { return !busy_.load(std::memory_order_acquire); }
    // The most events one period carried.
    std::size_t most_per_period() const { return most_.load(); }

    // Waits until `count` more cycles ran (or the time-out passed).
    bool wait_cycles(std::uint64_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        const auto target = cycles_.load() + count;
        return wait_until([&] { return cycles_.load() >= target; }, timeout);
    }

private:
    static int process(jack_nframes_t nframes, void* self_ptr) {
        auto* self = static_cast<JackBurstKeyboard*>(self_ptr);
        void* buffer = jack_port_get_buffer(self->port_, nframes);
        jack_midi_clear_buffer(buffer);
        if (self->busy_.load(std::memory_order_acquire)) {
            std::size_t i = self->next_.load();
            std::size_t written = 0;
            const auto& events = self->events_;
            while (i < events.size() &&
                   jack_midi_event_write(buffer, 0, events[i].data(), events[i].size()) == 0) {
                ++i;
                ++written;
            }
            self->next_.store(i);
            if (written > self->most_.load()) self->most_.store(written);
            if (i == events.size()) self->busy_.store(false, std::memory_order_release);
        }
        self->cycles_.fetch_add(1);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::string name_;
    std::vector<Event> events_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> busy_{false};
    std::atomic<std::size_t> most_{0};
    std::atomic<std::uint64_t> cycles_{0};
};

} // namespace orlune::test
