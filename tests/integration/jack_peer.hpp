// The other side of Orlune's MIDI ports in integration tests: a keyboard (a JACK output port
// Orlune reads from) and a synthesiser (a JACK input port of a client of its own that records
// what Orlune sends).
#pragma once

#include <RtMidi.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace orlune::test {

using Bytes = std::vector<std::uint8_t>;

class JackKeyboard {
public:
    JackKeyboard(const std::string& client, const std::string& port)
        : out_(RtMidi::UNIX_JACK, client), name_(client + ":" + port) {
        out_.openVirtualPort(port);
    }
    const std::string& name() const { return name_; }
    void send(const Bytes& bytes) { out_.sendMessage(bytes.data(), bytes.size()); }
    void note_on(int note, int velocity = 100, int ch = 1) {
        send({static_cast<std::uint8_t>(0x90 | (ch - 1)), static_cast<std::uint8_t>(note),
              static_cast<std::uint8_t>(velocity)});
    }
    // 64: a keyboard that senses no release velocity.
    void note_off(int note, int ch = 1, int velocity = 64) {
        send({static_cast<std::uint8_t>(0x80 | (ch - 1)), static_cast<std::uint8_t>(note),
              static_cast<std::uint8_t>(velocity)});
    }
    void cc(int control, int value, int ch = 1) {
        send({static_cast<std::uint8_t>(0xB0 | (ch - 1)), static_cast<std::uint8_t>(control),
              static_cast<std::uint8_t>(value)});
    }

private:
    RtMidiOut out_;
    std::string name_;
};

// A JACK client of its own that records every MIDI event arriving at one input port. Its
// process callback only copies the bytes into a ring sized for the largest burst a test sends
// (no lock, no allocation), so that a flood arriving at a full period per cycle never makes the
// recorder late for a cycle, which would lose that cycle's events. (RtMidi's JACK input calls
// its user callback on the JACK thread for every event; under a sanitizer that fell behind.)
class JackMidiRecorder {
public:
    JackMidiRecorder(const std::string& client, const std::string& port) {
        client_ = jack_client_open(client.c_str(), JackNoStartServer, nullptr);
        if (!client_) throw std::runtime_error("no JACK server for " + client);
        port_ =
            jack_port_register(client_, port.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (!port_) throw std::runtime_error("cannot register " + client + ":" + port);
        name_ = std::string(jack_get_client_name(client_)) + ":" + port;
        ring_.resize(CAPACITY);
        sysex_ring_.resize(SYSEX_CAPACITY);
        jack_set_process_callback(client_, &JackMidiRecorder::process, this);
        if (jack_activate(client_) != 0) throw std::runtime_error("cannot activate " + client);
    }
    ~JackMidiRecorder() { jack_client_close(client_); }
    JackMidiRecorder(const JackMidiRecorder&) = delete;
    JackMidiRecorder& operator=(const JackMidiRecorder&) = delete;

    const std::string& name() const { return name_; }

    // Moves what arrived since the last call to the end of `into`, in order. One caller at a
    // time.
    void drain(std::vector<Bytes>& into) {
        const std::size_t head = head_.load(std::memory_order_acquire);
        std::size_t tail = tail_.load(std::memory_order_relaxed);
        std::size_t sysex_tail = sysex_tail_.load(std::memory_order_relaxed);
        for (; tail != head; ++tail) {
            const Slot& slot = ring_[tail % CAPACITY];
            if (slot.long_size > 0) {
                const auto& bytes = sysex_ring_[sysex_tail++ % SYSEX_CAPACITY];
                into.emplace_back(bytes.begin(), bytes.begin() + slot.long_size);
            } else {
                into.emplace_back(slot.bytes.begin(), slot.bytes.begin() + slot.size);
            }
        }
        sysex_tail_.store(sysex_tail, std::memory_order_release);
        tail_.store(tail, std::memory_order_release);
    }
    // Events lost because the ring was full (a test bug: it sent more than it reads).
    std::size_t overflow() const { return overflow_.load(); }

private:
    static constexpr std::size_t CAPACITY = std::size_t{1} << 18;
    // Longer events (tuning messages) go whole into a ring of their own.
    static constexpr std::size_t SYSEX_CAPACITY = std::size_t{1} << 12;
    static constexpr std::size_t SYSEX_BYTES = 256;
    struct Slot {
        std::array<std::uint8_t, 3> bytes{};
        std::uint8_t size = 0;
        std::uint16_t long_size = 0; // > 0: the event is the next one of the long ring
    };

    static int process(jack_nframes_t nframes, void* self_ptr) {
        auto* self = static_cast<JackMidiRecorder*>(self_ptr);
        void* buffer = jack_port_get_buffer(self->port_, nframes);
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        std::size_t head = self->head_.load(std::memory_order_relaxed);
        const std::size_t tail = self->tail_.load(std::memory_order_acquire);
        std::size_t sysex_head = self->sysex_head_;
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0) continue;
            if (head - tail >= CAPACITY) {
                self->overflow_.fetch_add(1);
                continue;
            }
            Slot& slot = self->ring_[head % CAPACITY];
            slot.long_size = 0;
            if (event.size > 3 && event.size <= SYSEX_BYTES &&
                sysex_head - self->sysex_tail_.load(std::memory_order_acquire) < SYSEX_CAPACITY) {
                std::copy_n(event.buffer, event.size,
                            self->sysex_ring_[sysex_head++ % SYSEX_CAPACITY].begin());
                slot.long_size = static_cast<std::uint16_t>(event.size);
                ++head;
                continue;
            }
            if (event.size > 3) self->overflow_.fetch_add(1);
            slot.size = static_cast<std::uint8_t>(std::min<std::size_t>(event.size, 3));
            std::copy_n(event.buffer, slot.size, slot.bytes.begin());
            ++head;
        }
        self->sysex_head_ = sysex_head;
        self->head_.store(head, std::memory_order_release);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::string name_;
    std::vector<Slot> ring_;
    std::vector<std::array<std::uint8_t, SYSEX_BYTES>> sysex_ring_;
    std::size_t sysex_head_ = 0; // JACK thread only
    alignas(64) std::atomic<std::size_t> sysex_tail_{0};
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
    std::atomic<std::size_t> overflow_{0};
};

class JackSynth {
public:
    JackSynth(const std::string& client, const std::string& port) : in_(client, port) {}
    const std::string& name() const { return in_.name(); }

    std::vector<Bytes> received() const {
        std::lock_guard lk(mutex_);
        in_.drain(received_);
        return received_;
    }
    std::size_t count() const {
        std::lock_guard lk(mutex_);
        in_.drain(received_);
        return received_.size();
    }
    void clear() {
        std::lock_guard lk(mutex_);
        in_.drain(received_);
        received_.clear();
    }
    bool wait_for_count(std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return wait_until([&] { return count() >= n; }, timeout);
    }
    // Waits until a message equal to `bytes` has arrived; returns everything received before it.
    bool wait_for(const Bytes& bytes, std::vector<Bytes>* before = nullptr,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        bool found = wait_until(
            [&] {
                std::lock_guard lk(mutex_);
                in_.drain(received_);
                for (const auto& m : received_)
                    if (m == bytes) return true;
                return false;
            },
            timeout);
        if (found && before) {
            std::lock_guard lk(mutex_);
            before->clear();
            for (const auto& m : received_) {
                if (m == bytes) break;
                before->push_back(m);
            }
        }
        return found;
    }

private:
    mutable JackMidiRecorder in_;
    mutable std::mutex mutex_;
    mutable std::vector<Bytes> received_;
};

} // namespace orlune::test
