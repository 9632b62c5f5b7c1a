#include "midi/memory_backend.hpp"

#include <atomic>

namespace orlune {

// Owned jointly by the port object and open_inputs_, so inject can still push to it after close
// has erased the map entry.
struct MemoryMidiBackend::InState {
    explicit InState(InputWaker* waker) : queue(waker) {}
    // Held only around queue pushes, so producers on different inputs never wait on each other or
    // on the backend mutex.
    std::mutex producer_mutex; // tests may inject from several threads
    InputQueue queue;
    std::atomic<bool> closed{false};
};

struct MemoryMidiBackend::OutState {
    std::string name;
    std::atomic<bool> closed{false};
    std::atomic<bool> peer_connected{false};
};

class MemoryMidiIn final : public MidiInPort {
public:
    // The name is kept so that close can find the backend's entry for this port.
    MemoryMidiIn(MemoryMidiBackend& backend, std::string name,
                 std::shared_ptr<MemoryMidiBackend::InState> state)
        : backend_(backend), name_(std::move(name)), state_(std::move(state)) {}
    ~MemoryMidiIn() override { close(); }

    bool read(MidiMessage& out) noexcept override {
        // Once closed, read reports nothing even if messages are still queued.
        if (state_->closed.load()) return false;
        return state_->queue.pop(out);
    }
    bool is_closed() const noexcept override { return state_->closed.load(); }
    void close() noexcept override {
        // The exchange makes close idempotent: only the first caller goes on to touch the backend
        // map.
        if (state_->closed.exchange(true)) return;
        std::lock_guard lk(backend_.mutex_);
        auto it = backend_.open_inputs_.find(name_);
        // The name may have been opened again since, replacing the entry with a newer state; only
        // this port's own entry is erased, so the newer port stays open.
        if (it != backend_.open_inputs_.end() && it->second == state_)
            backend_.open_inputs_.erase(it);
    }
    std::size_t take_overflow_count() noexcept override {
        return state_->queue.take_overflow_count();
    }

private:
    MemoryMidiBackend& backend_;
    std::string name_;
    std::shared_ptr<MemoryMidiBackend::InState> state_;
};

class MemoryMidiOut final : public MidiOutPort {
public:
    MemoryMidiOut(MemoryMidiBackend& backend, std::shared_ptr<MemoryMidiBackend::OutState> state)
        : backend_(backend), state_(std::move(state)) {}
    ~MemoryMidiOut() override { close(); }

    void send(const MidiMessage& message) override {
        // The observer is captured under the lock but called after it is released, so it may call
        // back into the backend (sent, inject) without deadlocking on the non-recursive mutex.
        std::function<void(const std::string&, const MidiMessage&)>* observer = nullptr;
        {
            std::lock_guard lk(backend_.mutex_);
            if (state_->closed.load()) throw MidiError("port closed");
            if (backend_.send_failures_.count(state_->name)) throw MidiError("send failed");
            if (backend_.recording_) {
                backend_.history_[state_->name].push_back(message);
                // The wire record holds only the first size bytes of the message, the same bytes
                // inject(MidiMessage) would replay.
                backend_.wire_[state_->name].emplace_back(message.bytes.begin(),
                                                          message.bytes.begin() + message.size);
            }
            if (backend_.observer_) observer = &backend_.observer_;
        }
        if (observer) (*observer)(state_->name, message);
    }
    // System-exclusive bytes are recorded only on the wire, never in history_, and the observer is
    // not told, so sent() never lists them.
    void send_sysex(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lk(backend_.mutex_);
        if (state_->closed.load()) throw MidiError("port closed");
        if (backend_.send_failures_.count(state_->name)) throw MidiError("send failed");
        if (backend_.recording_) backend_.wire_[state_->name].emplace_back(bytes.begin(), bytes.end());
    }
    bool is_closed() const noexcept override { return state_->closed.load(); }
    bool take_peer_connected() noexcept override { return state_->peer_connected.exchange(false); }
    void close() noexcept override {
        if (state_->closed.exchange(true)) return;
        std::lock_guard lk(backend_.mutex_);
        auto it = backend_.open_outputs_.find(state_->name);
        if (it != backend_.open_outputs_.end() && it->second == state_)
            backend_.open_outputs_.erase(it);
    }

private:
    MemoryMidiBackend& backend_;
    std::shared_ptr<MemoryMidiBackend::OutState> state_;
};

std::vector<std::string> MemoryMidiBackend::list_inputs() {
    std::lock_guard lk(mutex_);
    if (list_failure_) throw MidiError("listing failed");
    // Copying from std::set returns the names sorted, without duplicates.
    return {inputs_.begin(), inputs_.end()};
}

std::vector<std::string> MemoryMidiBackend::list_outputs() {
    std::lock_guard lk(mutex_);
    if (list_failure_) throw MidiError("listing failed");
    return {outputs_.begin(), outputs_.end()};
}

std::unique_ptr<MidiInPort> MemoryMidiBackend::open_input(const std::string& name,
                                                          InputWaker* waker) {
    std::lock_guard lk(mutex_);
    // The name must exist before any open failure is checked, so an unknown name reports "not
    // found" even when it is also marked to fail.
    if (!inputs_.count(name)) throw MidiError("port not found: " + name);
    if (open_failures_.count(name)) throw MidiError("cannot open " + name);
    auto state = std::make_shared<InState>(waker);
    // Opening a name that is already open replaces the entry; the earlier port keeps its own state
    // but no longer receives injected input.
    open_inputs_[name] = state;
    return std::make_unique<MemoryMidiIn>(*this, name, state);
}

std::unique_ptr<MidiOutPort> MemoryMidiBackend::open_output(const std::string& name) {
    std::lock_guard lk(mutex_);
    if (!outputs_.count(name)) throw MidiError("port not found: " + name);
    if (open_failures_.count(name)) throw MidiError("cannot open " + name);
    auto state = std::make_shared<OutState>();
    state->name = name;
    open_outputs_[name] = state;
    return std::make_unique<MemoryMidiOut>(*this, state);
}

bool MemoryMidiBackend::supports_virtual_ports() const {
    std::lock_guard lk(mutex_);
    return virtual_support_;
}

std::unique_ptr<MidiInPort> MemoryMidiBackend::open_virtual_input(InputWaker* waker) {
    std::lock_guard lk(mutex_);
    if (!virtual_support_) throw MidiError("this MIDI system has no ports of its own");
    if (open_failures_.count(VIRTUAL_IN)) throw MidiError(std::string("cannot open ") + VIRTUAL_IN);
    // Unlike open_input, the own ports refuse a second open while the first is still open.
    if (open_inputs_.count(VIRTUAL_IN)) throw MidiError("the own input exists already");
    auto state = std::make_shared<InState>(waker);
    // The own ports bypass inputs_ and outputs_, so they are opened without being added and never
    // appear in either list.
    open_inputs_[VIRTUAL_IN] = state;
    return std::make_unique<MemoryMidiIn>(*this, VIRTUAL_IN, state);
}

std::unique_ptr<MidiOutPort> MemoryMidiBackend::open_virtual_output(InputWaker* waker) {
    std::lock_guard lk(mutex_);
    if (!virtual_support_) throw MidiError("this MIDI system has no ports of its own");
    if (open_failures_.count(VIRTUAL_OUT))
        throw MidiError(std::string("cannot open ") + VIRTUAL_OUT);
    if (open_outputs_.count(VIRTUAL_OUT)) throw MidiError("the own output exists already");
    auto state = std::make_shared<OutState>();
    state->name = VIRTUAL_OUT;
    open_outputs_[VIRTUAL_OUT] = state;
    // Kept for connect_peer_to_virtual_output, which needs the waker later without holding a port.
    virtual_out_waker_ = waker;
    return std::make_unique<MemoryMidiOut>(*this, state);
}

void MemoryMidiBackend::set_virtual_support(bool supported) {
    std::lock_guard lk(mutex_);
    virtual_support_ = supported;
}

bool MemoryMidiBackend::connect_peer_to_virtual_output() {
    InputWaker* waker = nullptr;
    {
        std::lock_guard lk(mutex_);
        auto it = open_outputs_.find(VIRTUAL_OUT);
        if (it == open_outputs_.end()) return false;
        // Stays true until the port's take_peer_connected swaps it back, so a connection is
        // reported exactly once.
        it->second->peer_connected.store(true);
        waker = virtual_out_waker_;
    }
    // The wake happens outside the lock, as a waker may block briefly or call back in.
    if (waker) waker->wake();
    return true;
}

void MemoryMidiBackend::add_input(const std::string& name) {
    std::lock_guard lk(mutex_);
    inputs_.insert(name);
}

void MemoryMidiBackend::add_output(const std::string& name) {
    std::lock_guard lk(mutex_);
    outputs_.insert(name);
}

void MemoryMidiBackend::remove_port(const std::string& name) {
    std::lock_guard lk(mutex_);
    inputs_.erase(name);
    outputs_.erase(name);
    // Like a vanished device, the ports stay "open" on our side; sends go nowhere.
}

void MemoryMidiBackend::set_list_failure(bool fail) {
    std::lock_guard lk(mutex_);
    list_failure_ = fail;
}

void MemoryMidiBackend::set_open_failure(const std::string& name, bool fail) {
    std::lock_guard lk(mutex_);
    if (fail)
        open_failures_.insert(name);
    else
        open_failures_.erase(name);
}

void MemoryMidiBackend::set_send_failure(const std::string& name, bool fail) {
    std::lock_guard lk(mutex_);
    if (fail)
        send_failures_.insert(name);
    else
        send_failures_.erase(name);
}

// A closed port has left open_inputs_, so injecting into it also returns false.
bool MemoryMidiBackend::inject(const std::string& input, const std::vector<std::uint8_t>& bytes) {
    std::shared_ptr<InState> state;
    {
        std::lock_guard lk(mutex_);
        auto it = open_inputs_.find(input);
        if (it == open_inputs_.end()) return false;
        state = it->second;
    }
    // The backend mutex is released first; the shared_ptr keeps the state alive even if the port
    // closes in the meantime.
    std::lock_guard plk(state->producer_mutex);
    state->queue.push_event(bytes.data(), bytes.size());
    return true;
}

bool MemoryMidiBackend::inject(const std::string& input, const MidiMessage& m) {
    return inject(input, std::vector<std::uint8_t>(m.bytes.begin(), m.bytes.begin() + m.size));
}

std::vector<std::vector<std::uint8_t>> MemoryMidiBackend::wire(const std::string& output) const {
    std::lock_guard lk(mutex_);
    auto it = wire_.find(output);
    // An output with nothing recorded, or an unknown name, yields an empty list rather than
    // throwing.
    return it == wire_.end() ? std::vector<std::vector<std::uint8_t>>{} : it->second;
}

std::vector<MidiMessage> MemoryMidiBackend::sent(const std::string& output) const {
    std::lock_guard lk(mutex_);
    auto it = history_.find(output);
    return it == history_.end() ? std::vector<MidiMessage>{} : it->second;
}

void MemoryMidiBackend::clear_sent(const std::string& output) {
    std::lock_guard lk(mutex_);
    history_.erase(output);
    wire_.erase(output);
}

void MemoryMidiBackend::clear_all_sent() {
    std::lock_guard lk(mutex_);
    history_.clear();
    wire_.clear();
}

// With recording off, send still checks for closed ports and send failures and still calls the
// observer.
void MemoryMidiBackend::set_recording(bool on) {
    std::lock_guard lk(mutex_);
    recording_ = on;
}

void MemoryMidiBackend::set_send_observer(
    std::function<void(const std::string&, const MidiMessage&)> observer) {
    std::lock_guard lk(mutex_);
    observer_ = std::move(observer);
}

// This reflects open ports, not existing ones: after remove_port it stays true until the port is
// closed.
bool MemoryMidiBackend::is_open_input(const std::string& name) const {
    std::lock_guard lk(mutex_);
    return open_inputs_.count(name) > 0;
}

bool MemoryMidiBackend::is_open_output(const std::string& name) const {
    std::lock_guard lk(mutex_);
    return open_outputs_.count(name) > 0;
}

} // namespace orlune
