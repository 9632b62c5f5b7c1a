// A live synthesiser on JACK as the test hears it: a keyboard of the test that plays MIDI
// events at set frames, and a recorder of one audio port, both with JACK frame times so that
// each note can be found in the recording. Each is a JACK client of its own (keyboard ->
// synthesiser -> recorder is a chain JACK runs in that order, not a loop). Their process
// callbacks run on the JACK thread: no lock, no allocation, no logging.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "jack_timed_peer.hpp"
#include "support/test_support.hpp"

namespace orlune::test {

// A client of the live-synthesiser tests: the counting base, with the sample rate as a
// number to compute with, and waiting for and connecting named ports.
class JackAudioClient : public JackClientBase {
public:
    explicit JackAudioClient(const std::string& client) : JackClientBase(client) {}

    double rate() const { return jack_get_sample_rate(client_); }
    // Waits until the server lists the port (a program starting up registers it late).
    bool wait_for_port(const std::string& name,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return wait_until([&] { return jack_port_by_name(client_, name.c_str()) != nullptr; },
                          timeout);
    }
    bool connect(const std::string& from, const std::string& to) const {
        return jack_connect(client_, from.c_str(), to.c_str()) == 0;
    }
    // Cycles the server reported as late (xruns) count from the base: on a busy machine a
    // client, the synthesiser included, may then have missed a period.
};

// Plays short MIDI events, each at its frame counted from the first cycle after play().
class JackScheduledKeyboard : public JackAudioClient {
public:
    struct Event {
        std::uint32_t frame = 0; // from the start of the list
        std::array<std::uint8_t, 3> bytes{};
        std::uint8_t size = 3;
    };

    JackScheduledKeyboard(const std::string& client, const std::string& port)
        : JackAudioClient(client) {
        port_ = register_port(port, JackPortIsOutput);
        activate(&JackScheduledKeyboard::process);
    }
    ~JackScheduledKeyboard() override { jack_deactivate(client_); }
    const std::string& name() const { return name_; }

    // The list must be in frame order and stay unchanged until done(). False while an
    // earlier list plays.
    bool play(const std::vector<Event>& events) {
        if (busy_.load()) return false;
        events_ = &events;
        next_ = 0;
        started_ = false;
        busy_.store(true, std::memory_order_release);
        return true;
    }
    bool done() const { return !busy_.load(std::memory_order_acquire); }
    // The frame time the list counted from (valid once done()).
    jack_nframes_t start_frame() const { return start_; }

private:
    // Runs on the JACK thread (real time): no lock, no allocation, no logging; the list is
    // only read, published by busy_.
    static int process(jack_nframes_t nframes, void* self_ptr) {
        auto* self = static_cast<JackScheduledKeyboard*>(self_ptr);
        void* buffer = jack_port_get_buffer(self->port_, nframes);
        jack_midi_clear_buffer(buffer);
        if (!self->busy_.load(std::memory_order_acquire)) return 0;
        const jack_nframes_t now = jack_last_frame_time(self->client_);
        if (!self->started_) {
            self->start_ = now;
            self->started_ = true;
        }
        const std::vector<Event>& events = *self->events_;
        const jack_nframes_t elapsed = now - self->start_;
        while (self->next_ < events.size() && events[self->next_].frame < elapsed + nframes) {
            const Event& e = events[self->next_];
            const jack_nframes_t at = e.frame > elapsed ? e.frame - elapsed : 0;
            if (jack_midi_event_write(buffer, at, e.bytes.data(), e.size) != 0) break;
            ++self->next_;
        }
        if (self->next_ == events.size()) self->busy_.store(false, std::memory_order_release);
        return 0;
    }

    jack_port_t* port_ = nullptr;
    const std::vector<Event>* events_ = nullptr;
    std::size_t next_ = 0; // JACK thread while busy
    bool started_ = false; // JACK thread while busy
    jack_nframes_t start_ = 0;
    std::atomic<bool> busy_{false};
};

// Records one audio port from the first cycle after start() until stop() or a full buffer.
class JackAudioRecorder : public JackAudioClient {
public:
    JackAudioRecorder(const std::string& client, const std::string& port)
        : JackAudioClient(client) {
        port_ = register_port(port, JackPortIsInput, JACK_DEFAULT_AUDIO_TYPE);
        activate(&JackAudioRecorder::process);
    }
    ~JackAudioRecorder() override { jack_deactivate(client_); }
    const std::string& name() const { return name_; }

    void start(double seconds) {
        samples_.assign(static_cast<std::size_t>(seconds * rate()), 0.0f);
        count_.store(0);
        missed_.store(0);
        started_ = false;
        recording_.store(true);
    }
    // What was recorded; the first sample's frame time is first_frame().
    std::vector<float> stop() {
        recording_.store(false);
        // A cycle that saw it recording ends within one period.
        wait_until([&] { return !in_cycle_.load(); }, std::chrono::seconds(2));
        const std::size_t n = count_.load(std::memory_order_acquire);
        return {samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n)};
    }
    jack_nframes_t first_frame() const { return first_frame_.load(); }
    // What disturbed the recording so far: cycles of the server this client was not run in,
    // a frame time that jumped back, and late cycles (xruns). A stretch recorded without any is
    // exactly what the synthesiser played.
    std::size_t disturbances() const { return missed_.load() + xruns(); }
    // Seconds into the recording of a frame time.
    double seconds_at(jack_nframes_t frame) const {
        return static_cast<double>(static_cast<std::int32_t>(frame - first_frame())) / rate();
    }

    // 16-bit mono PCM, as the pitch tracker reads it.
    static void save_wav(const std::vector<float>& samples, double rate,
                         const std::filesystem::path& path) {
        std::ofstream out(path, std::ios::binary);
        auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
        out.write("RIFF", 4);
        u32(36 + bytes);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1); // PCM
        u16(1); // mono
        u32(static_cast<std::uint32_t>(rate));
        u32(static_cast<std::uint32_t>(rate) * 2);
        u16(2);
        u16(16);
        out.write("data", 4);
        u32(bytes);
        for (float s : samples) {
            const auto v = static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
            out.write(reinterpret_cast<const char*>(&v), 2);
        }
    }

private:
    // Runs on the JACK thread (real time): no lock, no allocation, no logging; it copies into
    // the buffer start() sized.
    static int process(jack_nframes_t nframes, void* self_ptr) {
        auto* self = static_cast<JackAudioRecorder*>(self_ptr);
        self->in_cycle_.store(true);
        if (self->recording_.load()) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(self->port_, nframes));
            const jack_nframes_t now = jack_last_frame_time(self->client_);
            if (!self->started_) {
                self->first_frame_.store(now);
                self->started_ = true;
            } else if (now != self->next_frame_) {
                self->missed_.fetch_add(1);
            }
            self->next_frame_ = now + nframes;
            // Each cycle at its own frame time: a cycle this client missed on a busy machine
            // stays silent instead of moving everything after it.
            const std::size_t at = now - self->first_frame_.load();
            if (at < self->samples_.size()) {
                const std::size_t take = std::min<std::size_t>(nframes, self->samples_.size() - at);
                std::copy_n(in, take, self->samples_.begin() + static_cast<std::ptrdiff_t>(at));
                self->count_.store(at + take, std::memory_order_release);
            }
        }
        self->in_cycle_.store(false);
        return 0;
    }

    jack_port_t* port_ = nullptr;
    std::vector<float> samples_;
    std::atomic<std::size_t> count_{0}; // samples up to the end of the last cycle recorded
    bool started_ = false;              // JACK thread while recording
    jack_nframes_t next_frame_ = 0;     // JACK thread while recording
    std::atomic<std::size_t> missed_{0};
    std::atomic<jack_nframes_t> first_frame_{0};
    std::atomic<bool> recording_{false};
    std::atomic<bool> in_cycle_{false};
};

} // namespace orlune::test
