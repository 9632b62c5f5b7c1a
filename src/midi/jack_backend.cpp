#include "midi/jack_backend.hpp"

#if defined(ORLUNE_HAVE_JACK)

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "midi/input_queue.hpp"

namespace orlune {

namespace {

constexpr std::size_t MAX_PORTS = 64;

class JackIn;
class JackOut;

// Shared by the backend and every port it opened, so ports may outlive the backend object.
struct JackShared {
    jack_client_t* client = nullptr;
    std::string own_prefix; // "<our client name>:"
    std::atomic<bool> alive{true};
    std::atomic<std::uint64_t> cycles{0};
    std::array<std::atomic<JackIn*>, MAX_PORTS> ins{};
    std::array<std::atomic<JackOut*>, MAX_PORTS> outs{};
    std::mutex registry_mutex; // opening and closing ports
    unsigned next_port_number = 1;
    // The own output ("<client>:out") while it exists, and the news that a peer connected to
    // it, which the connect callback leaves for the worker.
    std::atomic<jack_port_t*> own_out{nullptr};
    std::atomic<bool> own_out_connected{false};
    std::atomic<InputWaker*> own_out_waker{nullptr};

    ~JackShared() {
        if (client) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }

    // Takes a port out of the process cycle and unregisters it, once no cycle can still be
    // using it.
    template <class Port> void release(std::atomic<Port*>& slot, jack_port_t* port) noexcept {
        std::lock_guard lk(registry_mutex);
        slot.store(nullptr);
        wait_for_cycles();
        if (alive.load()) jack_port_unregister(client, port);
    }

    // Waits until a whole process cycle has run after the call (bounded: a stopped or frozen
    // server is not waited for long), so that no cycle still works on what was there before.
    void wait_for_cycles() const {
        if (!alive.load()) return;
        const auto start = cycles.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (cycles.load() < start + 2 && alive.load() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

class JackIn final : public MidiInPort {
public:
    JackIn(std::shared_ptr<JackShared> shared, jack_port_t* port, std::size_t slot,
           InputWaker* waker)
        : shared_(std::move(shared)), port_(port), slot_(slot), queue_(waker) {}
    ~JackIn() override { close(); }

    bool read(MidiMessage& out) noexcept override { return !closed_.load() && queue_.pop(out); }
    bool is_closed() const noexcept override { return closed_.load() || !shared_->alive.load(); }
    void close() noexcept override {
        if (!closed_.exchange(true)) shared_->release(shared_->ins[slot_], port_);
    }
    std::size_t take_overflow_count() noexcept override { return queue_.take_overflow_count(); }

    // JACK thread: no lock, no allocation, no logging (the waker posts without a lock).
    void process(jack_nframes_t nframes) noexcept {
        void* buffer = jack_port_get_buffer(port_, nframes);
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        bool any = false;
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) == 0)
                any = queue_.push_event_quietly(event.buffer, event.size) || any;
        }
        // One wake per period, not one system call per event.
        if (any) queue_.wake_reader();
    }

private:
    std::shared_ptr<JackShared> shared_;
    jack_port_t* port_;
    std::size_t slot_;
    InputQueue queue_;
    std::atomic<bool> closed_{false};
};

// Output: senders queue messages in a ring; the JACK thread writes as many as the period has
// room for and leaves the rest for the next periods, so a burst is delayed, never lost or
// reordered. A full ring makes the sender wait while JACK runs (overload becomes delay).
// Only when the server has run no cycle for STALL_TIMEOUT does the ring drop messages, and
// then never one that ends a sound: those have a reserve of their own.
class JackOut final : public MidiOutPort {
public:
    static constexpr std::size_t CAPACITY = std::size_t{1} << 16; // 256 KiB of 4-byte messages
    static constexpr std::size_t RESERVE = 4096; // kept free for note-offs and releases
    // Tuning messages: a whole 128-key table is 8 messages of 72 bytes.
    static constexpr std::size_t SYSEX_CAPACITY = std::size_t{1} << 16;
    static constexpr auto STALL_TIMEOUT = std::chrono::milliseconds(500);
    static constexpr auto DRAIN_TIMEOUT = std::chrono::seconds(1);

    JackOut(std::shared_ptr<JackShared> shared, jack_port_t* port, std::size_t slot,
            std::string name, bool own = false)
        : shared_(std::move(shared)), port_(port), slot_(slot), name_(std::move(name)), own_(own) {}
    ~JackOut() override { close(); }

    bool take_peer_connected() noexcept override {
        if (!own_ || !shared_->own_out_connected.exchange(false)) return false;
        // JACK tells of a connection before the process graph that carries it is in force:
        // what the next cycle writes may still go nowhere (one set-up in about fifteen was lost
        // that way). Two whole cycles later it is in force.
        shared_->wait_for_cycles();
        return true;
    }

    void send(const MidiMessage& message) override {
        std::lock_guard lk(send_mutex_);
        if (closed_.load()) throw MidiError("port closed");
        if (!shared_->alive.load()) throw MidiError("the JACK server has stopped");
        if (stalled_ && shared_->cycles.load() != stalled_at_) resume_after_stall();
        const bool keep = message.ends_sound();
        const std::size_t limit = keep ? CAPACITY : CAPACITY - RESERVE;
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= limit && !wait_for_room(head, limit)) {
            if (keep) throw MidiError("MIDI output is stalled: JACK takes nothing");
            drop_while_stalled();
            return;
        }
        ring_[head & (CAPACITY - 1)] = message;
        head_.store(head + 1, std::memory_order_release);
    }
    // A system-exclusive message goes into a byte ring of its own; a marker in the message ring
    // (size 0: offset in bytes 0-1, length in byte 2) keeps it in order with the others.
    void send_sysex(std::span<const std::uint8_t> bytes) override {
        if (bytes.empty() || bytes.size() > MAX_SYSEX_BYTES) return;
        std::lock_guard lk(send_mutex_);
        if (closed_.load()) throw MidiError("port closed");
        if (!shared_->alive.load()) throw MidiError("the JACK server has stopped");
        if (stalled_ && shared_->cycles.load() != stalled_at_) resume_after_stall();
        const std::size_t limit = CAPACITY - RESERVE;
        const std::size_t head = head_.load(std::memory_order_relaxed);
        // Each message lies in one piece: one that would wrap starts at the ring's start.
        std::size_t start = sysex_head_;
        const std::size_t at = start & (SYSEX_CAPACITY - 1);
        if (at + bytes.size() > SYSEX_CAPACITY) start += SYSEX_CAPACITY - at;
        const std::size_t end = start + bytes.size();
        auto full = [&] {
            return head - tail_.load(std::memory_order_acquire) >= limit ||
                   end - sysex_tail_.load(std::memory_order_acquire) > SYSEX_CAPACITY;
        };
        if (full() && !wait_until_room(full)) {
            drop_while_stalled();
            return;
        }
        const std::size_t offset = start & (SYSEX_CAPACITY - 1);
        std::copy(bytes.begin(), bytes.end(), sysex_ring_.begin() + static_cast<std::ptrdiff_t>(offset));
        sysex_head_ = end;
        sysex_head_published_.store(end, std::memory_order_release);
        MidiMessage marker;
        marker.size = 0;
        marker.bytes = {static_cast<std::uint8_t>(offset & 0xFF),
                        static_cast<std::uint8_t>(offset >> 8),
                        static_cast<std::uint8_t>(bytes.size())};
        ring_[head & (CAPACITY - 1)] = marker;
        head_.store(head + 1, std::memory_order_release);
    }

    bool is_closed() const noexcept override { return closed_.load() || !shared_->alive.load(); }

    // Delivers what was queued before it returns (bounded: a server that stalls or stops is
    // not waited for), then takes the port out of the cycle.
    void close() noexcept override {
        bool stalled;
        {
            std::lock_guard lk(send_mutex_);
            if (closed_.exchange(true)) return;
            stalled = stalled_;
        }
        if (!stalled) drain();
        // The port's buffer keeps what the last cycle wrote; a port left out of the cycle while
        // still registered would hand it on again. One cycle that writes nothing empties it.
        retiring_.store(true, std::memory_order_release);
        shared_->wait_for_cycles();
        if (own_) {
            shared_->own_out.store(nullptr);
            shared_->own_out_waker.store(nullptr);
        }
        shared_->release(shared_->outs[slot_], port_);
    }

    // JACK thread: no lock, no allocation, no logging.
    void process(jack_nframes_t nframes) noexcept {
        void* buffer = jack_port_get_buffer(port_, nframes);
        jack_midi_clear_buffer(buffer);
        const std::size_t head = head_.load(std::memory_order_acquire);
        if (retiring_.load(std::memory_order_acquire)) {
            tail_.store(head, std::memory_order_release);
            sysex_tail_.store(sysex_head_published_.load(std::memory_order_acquire),
                              std::memory_order_release);
            return;
        }
        std::size_t tail = tail_.load(std::memory_order_relaxed);
        std::size_t sysex_tail = sysex_tail_.load(std::memory_order_relaxed);
        while (tail != head) {
            const MidiMessage& m = ring_[tail & (CAPACITY - 1)];
            if (m.size == 0) {
                const std::size_t offset = m.bytes[0] | (std::size_t{m.bytes[1]} << 8);
                const std::size_t length = m.bytes[2];
                if (jack_midi_event_write(buffer, 0, sysex_ring_.data() + offset, length) != 0)
                    break;
                // Skip the padding the sender left before a message that would have wrapped.
                sysex_tail += (offset - (sysex_tail & (SYSEX_CAPACITY - 1))) & (SYSEX_CAPACITY - 1);
                sysex_tail += length;
            } else if (jack_midi_event_write(buffer, 0, m.bytes.data(), m.size) != 0) {
                break;
            }
            ++tail;
        }
        sysex_tail_.store(sysex_tail, std::memory_order_release);
        tail_.store(tail, std::memory_order_release);
    }

private:
    // Sender thread, send lock held. Waits while JACK cycles run and make room; false when
    // the server ran no cycle for STALL_TIMEOUT (or is known to be stalled already).
    bool wait_for_room(std::size_t head, std::size_t limit) {
        return wait_until_room(
            [&] { return head - tail_.load(std::memory_order_acquire) >= limit; });
    }
    template <class Full> bool wait_until_room(Full full) {
        if (stalled_) return false;
        std::uint64_t seen = shared_->cycles.load();
        auto progress = std::chrono::steady_clock::now();
        while (full()) {
            if (!shared_->alive.load()) throw MidiError("the JACK server has stopped");
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            const std::uint64_t now_cycles = shared_->cycles.load();
            const auto now = std::chrono::steady_clock::now();
            if (now_cycles != seen) {
                seen = now_cycles;
                progress = now;
            } else if (now - progress >= STALL_TIMEOUT) {
                stalled_ = true;
                stalled_at_ = now_cycles;
                return false;
            }
        }
        return true;
    }

    void drop_while_stalled() {
        if (dropped_++ == 0)
            log_warning("Orlune", "MIDI output " + name_ +
                                      ": JACK takes nothing; new notes and bends are dropped "
                                      "until it runs again (note-offs are kept)");
    }

    void resume_after_stall() {
        stalled_ = false;
        if (dropped_ > 0)
            log_warning("Orlune", "MIDI output " + name_ + " runs again; " +
                                      std::to_string(dropped_) + " messages were dropped");
        dropped_ = 0;
    }

    // Waits until the JACK thread has written everything queued, while cycles keep running.
    void drain() noexcept {
        const auto deadline = std::chrono::steady_clock::now() + DRAIN_TIMEOUT;
        std::uint64_t seen = shared_->cycles.load();
        auto progress = std::chrono::steady_clock::now();
        while (tail_.load(std::memory_order_acquire) != head_.load(std::memory_order_acquire) &&
               shared_->alive.load()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) break;
            const std::uint64_t now_cycles = shared_->cycles.load();
            if (now_cycles != seen) {
                seen = now_cycles;
                progress = now;
            } else if (now - progress >= STALL_TIMEOUT) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::shared_ptr<JackShared> shared_;
    jack_port_t* port_;
    std::size_t slot_;
    std::string name_;
    bool own_;              // the program's own output, which peers connect to
    std::mutex send_mutex_; // several threads send; the ring has one producer at a time
    // Guarded by send_mutex_.
    bool stalled_ = false;
    std::uint64_t stalled_at_ = 0;
    std::size_t dropped_ = 0;
    std::array<MidiMessage, CAPACITY> ring_{};
    std::size_t sysex_head_ = 0;
    std::array<std::uint8_t, SYSEX_CAPACITY> sysex_ring_{};
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::atomic<std::size_t> sysex_tail_{0};
    std::atomic<std::size_t> sysex_head_published_{0};
    std::atomic<bool> closed_{false};
    std::atomic<bool> retiring_{false};
};

// JACK thread (the process callback and everything it calls): no lock, no allocation, no
// logging. The ports it visits are published through atomic slots.
int process_callback(jack_nframes_t nframes, void* arg) {
    auto* shared = static_cast<JackShared*>(arg);
    for (auto& slot : shared->ins)
        if (JackIn* in = slot.load(std::memory_order_acquire)) in->process(nframes);
    for (auto& slot : shared->outs)
        if (JackOut* out = slot.load(std::memory_order_acquire)) out->process(nframes);
    shared->cycles.fetch_add(1, std::memory_order_release);
    return 0;
}

// JACK's notification thread, for every connection made or broken anywhere. A connection to
// the own output is left for the worker (which sends the MPE set-up) and wakes it; nothing is
// sent, allocated or logged here.
void port_connect_callback(jack_port_id_t a, jack_port_id_t b, int connect, void* arg) {
    auto* shared = static_cast<JackShared*>(arg);
    if (!connect) return;
    jack_port_t* own = shared->own_out.load(std::memory_order_acquire);
    if (!own) return;
    if (jack_port_by_id(shared->client, a) != own && jack_port_by_id(shared->client, b) != own)
        return;
    shared->own_out_connected.store(true, std::memory_order_release);
    if (InputWaker* waker = shared->own_out_waker.load(std::memory_order_acquire)) waker->wake();
}

// JACK's own thread when the server goes away.
void shutdown_callback(void* arg) {
    static_cast<JackShared*>(arg)->alive.store(false);
}

class JackBackend final : public MidiBackend {
public:
    explicit JackBackend(std::shared_ptr<JackShared> shared) : shared_(std::move(shared)) {}

    std::string api_name() const override { return "jack"; }
    std::vector<std::string> list_inputs() override { return list(JackPortIsOutput); }
    std::vector<std::string> list_outputs() override { return list(JackPortIsInput); }

    std::unique_ptr<MidiInPort> open_input(const std::string& name, InputWaker* waker) override {
        std::lock_guard lk(shared_->registry_mutex);
        jack_port_t* remote = find_remote(name, JackPortIsOutput);
        const std::size_t slot = free_slot(shared_->ins);
        jack_port_t* own = register_port("in", JackPortIsInput);
        if (jack_connect(shared_->client, name.c_str(), jack_port_name(own)) != 0) {
            jack_port_unregister(shared_->client, own);
            throw MidiError("cannot connect to \"" + name + "\"");
        }
        (void)remote;
        auto port = std::make_unique<JackIn>(shared_, own, slot, waker);
        shared_->ins[slot].store(port.get(), std::memory_order_release);
        shared_->wait_for_cycles(); // a connection carries events from the next cycle on
        return port;
    }

    std::unique_ptr<MidiOutPort> open_output(const std::string& name) override {
        std::lock_guard lk(shared_->registry_mutex);
        find_remote(name, JackPortIsInput);
        const std::size_t slot = free_slot(shared_->outs);
        jack_port_t* own = register_port("out", JackPortIsOutput);
        if (jack_connect(shared_->client, jack_port_name(own), name.c_str()) != 0) {
            jack_port_unregister(shared_->client, own);
            throw MidiError("cannot connect to \"" + name + "\"");
        }
        auto port = std::make_unique<JackOut>(shared_, own, slot, name);
        shared_->outs[slot].store(port.get(), std::memory_order_release);
        // What is written before the connection carries would be lost (the MPE set-up is sent
        // right after connecting).
        shared_->wait_for_cycles();
        return port;
    }

    // The own ports are "<client>:in" and "<client>:out" (the client JACK gave us, so a second
    // instance has its own); they are never connected by us, only by other programs.
    bool supports_virtual_ports() const override { return true; }

    std::unique_ptr<MidiInPort> open_virtual_input(InputWaker* waker) override {
        std::lock_guard lk(shared_->registry_mutex);
        if (!shared_->alive.load()) throw MidiError("the JACK server has stopped");
        const std::size_t slot = free_slot(shared_->ins);
        jack_port_t* own = register_named("in", JackPortIsInput);
        auto port = std::make_unique<JackIn>(shared_, own, slot, waker);
        shared_->ins[slot].store(port.get(), std::memory_order_release);
        return port;
    }

    std::unique_ptr<MidiOutPort> open_virtual_output(InputWaker* waker) override {
        std::lock_guard lk(shared_->registry_mutex);
        if (!shared_->alive.load()) throw MidiError("the JACK server has stopped");
        if (shared_->own_out.load()) throw MidiError("the own output exists already");
        const std::size_t slot = free_slot(shared_->outs);
        jack_port_t* own = register_named("out", JackPortIsOutput);
        auto port = std::make_unique<JackOut>(shared_, own, slot, virtual_output_name(), true);
        shared_->own_out_connected.store(false);
        shared_->own_out_waker.store(waker, std::memory_order_release);
        shared_->own_out.store(own, std::memory_order_release);
        shared_->outs[slot].store(port.get(), std::memory_order_release);
        return port;
    }

    std::string virtual_input_name() const override { return shared_->own_prefix + "in"; }
    std::string virtual_output_name() const override { return shared_->own_prefix + "out"; }

private:
    jack_port_t* register_named(const char* name, unsigned long flags) {
        jack_port_t* own =
            jack_port_register(shared_->client, name, JACK_DEFAULT_MIDI_TYPE, flags, 0);
        if (!own) throw MidiError(std::string("cannot create the JACK port \"") + name + "\"");
        return own;
    }

    // A server that went away offers no ports: the port manager then sees every open port
    // vanish and says so.
    std::vector<std::string> list(unsigned long flags) {
        std::vector<std::string> names;
        if (!shared_->alive.load()) return names;
        const char** ports =
            jack_get_ports(shared_->client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
        if (!ports) return names;
        for (const char** p = ports; *p; ++p) {
            std::string name = *p;
            if (name.rfind(shared_->own_prefix, 0) == 0) continue; // never wire Orlune into itself
            names.push_back(std::move(name));
        }
        jack_free(ports);
        return names;
    }

    jack_port_t* find_remote(const std::string& name, unsigned long flags) {
        if (!shared_->alive.load()) throw MidiError("the JACK server has stopped");
        jack_port_t* remote = jack_port_by_name(shared_->client, name.c_str());
        if (!remote || name.rfind(shared_->own_prefix, 0) == 0 ||
            !(jack_port_flags(remote) & flags) ||
            std::strcmp(jack_port_type(remote), JACK_DEFAULT_MIDI_TYPE) != 0)
            throw MidiError(std::string(flags == JackPortIsOutput ? "MIDI input" : "MIDI output") +
                            " not found: \"" + name + "\"");
        return remote;
    }

    template <class Slots> std::size_t free_slot(Slots& slots) {
        for (std::size_t i = 0; i < slots.size(); ++i)
            if (!slots[i].load()) return i;
        throw MidiError("too many open ports");
    }

    jack_port_t* register_port(const char* kind, unsigned long flags) {
        const std::string port_name =
            std::string("Orlune ") + kind + " " + std::to_string(shared_->next_port_number++);
        jack_port_t* own = jack_port_register(shared_->client, port_name.c_str(),
                                              JACK_DEFAULT_MIDI_TYPE, flags, 0);
        if (!own) throw MidiError("cannot create a JACK port");
        return own;
    }

    std::shared_ptr<JackShared> shared_;
};

} // namespace

std::unique_ptr<MidiBackend> make_jack_backend(const std::string& client_name, std::string* error) {
    // libjack's own messages go to the log, not the console.
    jack_set_error_function(
        [](const char* msg) { log_debug("Orlune", std::string("JACK: ") + msg); });
    jack_set_info_function(
        [](const char* msg) { log_debug("Orlune", std::string("JACK: ") + msg); });
    auto shared = std::make_shared<JackShared>();
    jack_status_t status{};
    shared->client = jack_client_open(client_name.c_str(), JackNoStartServer, &status);
    if (!shared->client) {
        log_debug("Orlune", "jack_client_open failed, status " + std::to_string(status));
        if (error) *error = "no JACK server is running";
        return nullptr;
    }
    shared->own_prefix = std::string(jack_get_client_name(shared->client)) + ":";
    jack_set_process_callback(shared->client, process_callback, shared.get());
    jack_on_shutdown(shared->client, shutdown_callback, shared.get());
    jack_set_port_connect_callback(shared->client, port_connect_callback, shared.get());
    if (jack_activate(shared->client) != 0) {
        if (error) *error = "the JACK client could not be activated";
        return nullptr;
    }
    return std::make_unique<JackBackend>(std::move(shared));
}

} // namespace orlune

#else

namespace orlune {
std::unique_ptr<MidiBackend> make_jack_backend(const std::string&, std::string* error) {
    if (error) *error = "built without JACK";
    return nullptr;
}
} // namespace orlune

#endif
