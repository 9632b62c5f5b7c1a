// The other side of Orlune's MIDI ports in integration tests: a keyboard (a JACK output port
// Orlune reads from) and a synthesiser (a JACK input port that records what Orlune sends).
#pragma once

#include <RtMidi.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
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
    void note_off(int note, int ch = 1) {
        send({static_cast<std::uint8_t>(0x80 | (ch - 1)), static_cast<std::uint8_t>(note), 0});
    }
    void cc(int control, int value, int ch = 1) {
        send({static_cast<std::uint8_t>(0xB0 | (ch - 1)), static_cast<std::uint8_t>(control),
              static_cast<std::uint8_t>(value)});
    }

private:
    RtMidiOut out_;
    std::string name_;
};

class JackSynth {
public:
    JackSynth(const std::string& client, const std::string& port)
        : in_(RtMidi::UNIX_JACK, client), name_(client + ":" + port) {
        in_.ignoreTypes(false, false, false);
        in_.setCallback(&JackSynth::on_message, this);
        in_.openVirtualPort(port);
    }
    ~JackSynth() {
        in_.cancelCallback();
        in_.closePort();
    }
    const std::string& name() const { return name_; }

    std::vector<Bytes> received() const {
        std::lock_guard lk(mutex_);
        return received_;
    }
    std::size_t count() const {
        std::lock_guard lk(mutex_);
        return received_.size();
    }
    void clear() {
        std::lock_guard lk(mutex_);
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
    static void on_message(double, std::vector<unsigned char>* message, void* self) {
        auto* synth = static_cast<JackSynth*>(self);
        std::lock_guard lk(synth->mutex_);
        synth->received_.emplace_back(message->begin(), message->end());
    }

    RtMidiIn in_;
    std::string name_;
    mutable std::mutex mutex_;
    std::vector<Bytes> received_;
};

} // namespace orlune::test
