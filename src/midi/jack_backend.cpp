#include "midi/jack_backend.hpp"

#if defined(ORLUNE_HAVE_JACK)

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "midi/input_queue.hpp"

namespace orlune {

namespace {

constexpr std::size_t MAX_PORTS = 64;
constexpr std::size_t OUT_CAPACITY = 8192; // messages waiting for the next JACK period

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

    // After a slot was cleared, waits until no process cycle can still be using its port.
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

    // JACK thread.
    void process(jack_nframes_t nframes) noexcept {
        void* buffer = jack_port_get_buffer(port_, nframes);
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) == 0)
                queue_.push_event(event.buffer, event.size);
        }
    }

private:
    std::shared_ptr<JackShared> shared_;
    jack_port_t* port_;
    std::size_t slot_;
    InputQueue queue_;
    std::atomic<bool> closed_{false};
};

class JackOut final : public MidiOutPort {
public:
    JackOut(std::shared_ptr<JackShared> shared, jack_port_t* port, std::size_t slot)
        : shared_(std::move(shared)), port_(port), slot_(slot) {}
    ~JackOut() override { close(); }

    void send(const MidiMessage& message) override {
        std::lock_guard lk(send_mutex_);
        if (closed_.load()) throw MidiError("port closed");
        if (!shared_->alive.load()) throw MidiError("the JACK server has stopped");
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= OUT_CAPACITY)
            throw MidiError("MIDI output is stalled: JACK takes nothing");
        ring_[head % OUT_CAPACITY] = message;
        head_.store(head + 1, std::memory_order_release);
    }
    bool is_closed() const noexcept override { return closed_.load() || !shared_->alive.load(); }
    void close() noexcept override {
        if (!closed_.exchange(true)) shared_->release(shared_->outs[slot_], port_);
    }

    // JACK thread: writes what the period has room for; the rest waits for the next one, so
    // a burst is delayed but never lost or reordered.
    void process(jack_nframes_t nframes) noexcept {
        void* buffer = jack_port_get_buffer(port_, nframes);
        jack_midi_clear_buffer(buffer);
        std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        while (tail != head) {
            const MidiMessage& m = ring_[tail % OUT_CAPACITY];
            if (jack_midi_event_write(buffer, 0, m.bytes.data(), m.size) != 0) break;
            ++tail;
        }
        tail_.store(tail, std::memory_order_release);
    }

private:
    std::shared_ptr<JackShared> shared_;
    jack_port_t* port_;
    std::size_t slot_;
    std::mutex send_mutex_; // several threads send; the ring has one producer at a time
    std::array<MidiMessage, OUT_CAPACITY> ring_{};
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
    std::atomic<bool> closed_{false};
};

int process_callback(jack_nframes_t nframes, void* arg) {
    auto* shared = static_cast<JackShared*>(arg);
    for (auto& slot : shared->ins)
        if (JackIn* in = slot.load(std::memory_order_acquire)) in->process(nframes);
    for (auto& slot : shared->outs)
        if (JackOut* out = slot.load(std::memory_order_acquire)) out->process(nframes);
    shared->cycles.fetch_add(1, std::memory_order_release);
    return 0;
}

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
        auto port = std::make_unique<JackOut>(shared_, own, slot);
        shared_->outs[slot].store(port.get(), std::memory_order_release);
        // What is written before the connection carries would be lost (the MPE set-up is sent
        // right after connecting).
        shared_->wait_for_cycles();
        return port;
    }

private:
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
