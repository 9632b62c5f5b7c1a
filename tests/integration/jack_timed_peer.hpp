// The far side of Orlune's JACK ports for long runs: a keyboard that plays a prepared list of
// events at a set number per period, and a synthesiser that records what arrives, both with
// JACK frame times, so that a run can measure how many periods a message took through Orlune.
// Each is a JACK client of its own: keyboard -> orlune -> synthesiser is then a chain JACK
// runs in that order within one cycle, not a loop between two ports of one client.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orlune::test {

// Raw MIDI events, each any number of bytes (garbage and SysEx included), in one flat buffer.
class MidiEventList {
public:
    void add(const std::vector<std::uint8_t>& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    }
    std::size_t size() const { return ends_.size(); }
    const std::uint8_t* data(std::size_t i) const { return bytes_.data() + begin(i); }
    std::size_t length(std::size_t i) const { return ends_[i] - begin(i); }
    std::size_t byte_count() const { return bytes_.size(); }

private:
    std::size_t begin(std::size_t i) const { return i == 0 ? 0 : ends_[i - 1]; }
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint32_t> ends_;
};

// Counts the server's cycles and the missed cycles it reports (xruns) for one client.
class JackClientBase {
public:
    explicit JackClientBase(const std::string& client) {
        client_ = jack_client_open(client.c_str(), JackNoStartServer, nullptr);
        if (!client_) throw std::runtime_error("no JACK server for " + client);
        jack_set_xrun_callback(client_, &JackClientBase::on_xrun, this);
    }
    virtual ~JackClientBase() { jack_client_close(client_); }
    JackClientBase(const JackClientBase&) = delete;
    JackClientBase& operator=(const JackClientBase&) = delete;

    std::uint64_t cycles() const { return cycles_.load(); }
    std::uint64_t xruns() const { return xruns_.load(); }
    jack_nframes_t period() const { return jack_get_buffer_size(client_); }
    jack_nframes_t rate() const { return jack_get_sample_rate(client_); }

protected:
    jack_port_t* register_port(const std::string& port, unsigned long flags,
                               const char* type = JACK_DEFAULT_MIDI_TYPE) {
        jack_port_t* p = jack_port_register(client_, port.c_str(), type, flags, 0);
        if (!p) throw std::runtime_error("cannot register " + port);
        name_ = std::string(jack_get_client_name(client_)) + ":" + port;
        return p;
    }
    void activate(JackProcessCallback process) {
        jack_set_process_callback(client_, process, this);
        if (jack_activate(client_) != 0) throw std::runtime_error("cannot activate " + name_);
    }
    static int on_xrun(void* self) {
        static_cast<JackClientBase*>(self)->xruns_.fetch_add(1);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    std::string name_;
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<std::uint64_t> xruns_{0};
};

// Plays a list of events: at most `per_period` of them in each cycle (fewer when the port's
// buffer is full), all at the start of the period, and notes for each the frame time of the
// cycle that carried it.
class JackTimedKeyboard : public JackClientBase {
public:
    JackTimedKeyboard(const std::string& client, const std::string& port) : JackClientBase(client) {
        port_ = register_port(port, JackPortIsOutput);
        activate(&JackTimedKeyboard::process);
    }
    ~JackTimedKeyboard() override { jack_deactivate(client_); }

    const std::string& name() const { return name_; }

    // Starts playing from the next cycle; false while an earlier list still plays. The list
    // must stay alive and unchanged until done().
    bool play(const MidiEventList* events, std::size_t per_period) {
        if (busy_.load()) return false;
        events_ = events;
        per_period_ = std::max<std::size_t>(per_period, 1);
        frames_.assign(events->size(), 0);
        next_.store(0);
        busy_.store(true, std::memory_order_release);
        return true;
    }
    bool done() const { return !busy_.load(std::memory_order_acquire); }
    // How many events of the list went out so far.
    std::size_t played() const { return next_.load(std::memory_order_acquire); }
    // Frame time of the cycle that carried event i (valid for i < played()).
    jack_nframes_t frame_of(std::size_t i) const { return frames_[i]; }
    // Cycles in which the buffer took fewer events than asked (JACK's own limit).
    std::uint64_t full_buffers() const { return full_.load(); }

private:
    static int process(jack_nframes_t nframes, void* self_ptr) {
        auto* self = static_cast<JackTimedKeyboard*>(self_ptr);
        void* buffer = jack_port_get_buffer(self->port_, nframes);
        jack_midi_clear_buffer(buffer);
        if (self->busy_.load(std::memory_order_acquire)) {
            const MidiEventList& events = *self->events_;
            const jack_nframes_t now = jack_last_frame_time(self->client_);
            std::size_t i = self->next_.load(std::memory_order_relaxed);
            const std::size_t stop = std::min(events.size(), i + self->per_period_);
            while (i < stop) {
                if (jack_midi_event_write(buffer, 0, events.data(i), events.length(i)) != 0) {
                    self->full_.fetch_add(1);
                    break;
                }
                self->frames_[i++] = now;
            }
            self->next_.store(i, std::memory_order_release);
            if (i == events.size()) self->busy_.store(false, std::memory_order_release);
        }
        self->cycles_.fetch_add(1);
        return 0;
    }

    jack_port_t* port_ = nullptr;
    const MidiEventList* events_ = nullptr;
    std::size_t per_period_ = 1;
    std::vector<jack_nframes_t> frames_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> busy_{false};
    std::atomic<std::uint64_t> full_{0};
};

// One event as the synthesiser received it: the first three bytes, its length, and its frame
// time (the cycle's frame time plus the event's offset in the period).
struct TimedEvent {
    jack_nframes_t frame = 0;
    std::uint8_t size = 0;
    std::array<std::uint8_t, 3> bytes{};
};

// Records every event at its input port into a lock-free ring that the owner drains often
// enough (the JACK thread never waits and never allocates).
class JackTimedSynth : public JackClientBase {
public:
    static constexpr std::size_t CAPACITY = std::size_t{1} << 20;

    JackTimedSynth(const std::string& client, const std::string& port)
        : JackClientBase(client), ring_(CAPACITY) {
        port_ = register_port(port, JackPortIsInput);
        activate(&JackTimedSynth::process);
    }
    ~JackTimedSynth() override { jack_deactivate(client_); }

    const std::string& name() const { return name_; }

    // Moves what arrived since the last call to the end of `into`. One caller at a time.
    void drain(std::vector<TimedEvent>& into) {
        const std::size_t head = head_.load(std::memory_order_acquire);
        std::size_t tail = tail_.load(std::memory_order_relaxed);
        for (; tail != head; ++tail)
            into.push_back(ring_[tail % CAPACITY]);
        tail_.store(tail, std::memory_order_release);
    }
    // Events lost because the owner drained too rarely.
    std::size_t overflow() const { return overflow_.load(); }

private:
    static int process(jack_nframes_t nframes, void* self_ptr) {
        auto* self = static_cast<JackTimedSynth*>(self_ptr);
        void* buffer = jack_port_get_buffer(self->port_, nframes);
        const jack_nframes_t start = jack_last_frame_time(self->client_);
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        std::size_t head = self->head_.load(std::memory_order_relaxed);
        const std::size_t tail = self->tail_.load(std::memory_order_acquire);
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0) continue;
            if (head - tail >= CAPACITY) {
                self->overflow_.fetch_add(1);
                continue;
            }
            TimedEvent& slot = self->ring_[head % CAPACITY];
            slot.frame = start + event.time;
            slot.size = static_cast<std::uint8_t>(std::min<std::size_t>(event.size, 255));
            std::copy_n(event.buffer, std::min<std::size_t>(event.size, 3), slot.bytes.begin());
            ++head;
        }
        self->head_.store(head, std::memory_order_release);
        self->cycles_.fetch_add(1);
        return 0;
    }

    jack_port_t* port_ = nullptr;
    std::vector<TimedEvent> ring_;
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
    std::atomic<std::size_t> overflow_{0};
};

} // namespace orlune::test
