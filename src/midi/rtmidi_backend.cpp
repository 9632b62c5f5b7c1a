#include "midi/rtmidi_backend.hpp"

#include <RtMidi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "midi/input_queue.hpp"
#include "midi/jack_backend.hpp"

#if defined(__linux__)
#include <unistd.h>
#endif

namespace orlune {

namespace {

constexpr std::string_view kComponent = "Orlune";

// ---------------------------------------------------------------------------------------------
// RtMidi error routing. With an error callback installed RtMidi neither prints nor throws: its
// warnings go to our log, and its errors are kept here so that the caller can turn them into a
// MidiError after the call that failed.

class RtErrors {
public:
    void attach(RtMidi& midi) { midi.setErrorCallback(&RtErrors::callback, this); }

    void clear() noexcept { failed_.store(false, std::memory_order_relaxed); }
    bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }

    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

    // Throws MidiError("<what>: <RtMidi's reason>") when RtMidi reported an error since clear().
    void throw_if_failed(std::string_view what) const {
        if (failed()) throw MidiError(std::string(what) + ": " + text());
    }

    std::size_t warnings() const noexcept { return warnings_.load(std::memory_order_acquire); }
    std::string last_warning() const {
        std::lock_guard lock(mutex_);
        return last_warning_;
    }

private:
    static void callback(RtMidiError::Type type, const std::string& text, void* user) {
        auto* self = static_cast<RtErrors*>(user);
        switch (type) {
        case RtMidiError::WARNING:
            log_warning(kComponent, "MIDI: " + text);
            {
                std::lock_guard lock(self->mutex_);
                self->last_warning_ = text;
            }
            self->warnings_.fetch_add(1, std::memory_order_release);
            return;
        case RtMidiError::DEBUG_WARNING: log_debug(kComponent, "MIDI: " + text); return;
        default: break;
        }
        {
            std::lock_guard lock(self->mutex_);
            self->text_ = text;
        }
        self->failed_.store(true, std::memory_order_release);
    }

    mutable std::mutex mutex_;
    std::string text_;
    std::string last_warning_;
    std::atomic<bool> failed_{false};
    std::atomic<std::size_t> warnings_{0};
};

// Port names as RtMidi numbers them; an entry is empty when the port vanished while listing.
template <class Midi> std::vector<std::string> port_names(Midi& midi, RtErrors& errors) {
    errors.clear();
    std::vector<std::string> names;
    try {
        const unsigned count = midi.getPortCount();
        names.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            names.push_back(midi.getPortName(i));
    } catch (const RtMidiError& e) {
        throw MidiError("cannot list MIDI ports: " + e.getMessage());
    }
    errors.throw_if_failed("cannot list MIDI ports");
    return names;
}

std::optional<unsigned> find_port(const std::vector<std::string>& names, const std::string& name) {
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::nullopt;
    return static_cast<unsigned>(it - names.begin());
}

// Our own ports ("<client>:<client> in", with JACK the client may be "<client>-01"): listing them
// would let a user wire the program into itself.
bool is_own_port(std::string_view port, std::string_view client) {
    auto colon = port.find(':');
    if (colon == std::string_view::npos) return false;
    auto client_part = port.substr(0, colon);
    auto port_part = port.substr(colon + 1);
    return client_part.starts_with(client) && port_part.size() > client.size() &&
           port_part.starts_with(client) && port_part[client.size()] == ' ';
}

// Listing hides our own ports; a saved or typed name must not get around that either.
void refuse_own_port(const std::string& name, const std::string& client_name) {
    if (is_own_port(name, client_name))
        throw MidiError("\"" + name +
                        "\" is a port of this program; it cannot be connected to itself");
}

std::string api_display_name(RtMidi::Api api) {
    switch (api) {
    case RtMidi::LINUX_ALSA: return "ALSA";
    case RtMidi::UNIX_JACK: return "JACK";
    case RtMidi::MACOSX_CORE: return "CoreMIDI";
    case RtMidi::WINDOWS_MM: return "WinMM";
    default: return RtMidi::getApiName(api);
    }
}

// ---------------------------------------------------------------------------------------------
// Ports

// Connects `midi` (with `errors` attached) to the system's port `name`: from it when `input`,
// to it otherwise. Our port is named "<client> in" or "<client> out".
void connect_port(RtMidi& midi, RtErrors& errors, bool input, const std::string& client_name,
                  const std::string& name) {
    const std::string kind = input ? "input" : "output";
    const std::string what = "cannot open MIDI " + kind + " \"" + name + "\"";
    const std::string not_found = "MIDI " + kind + " not found: \"" + name + "\"";
    const std::string port_name = client_name + (input ? " in" : " out");
    auto guarded = [&](auto&& call) {
        errors.clear();
        try {
            call();
        } catch (const RtMidiError& e) {
            throw MidiError(what + ": " + e.getMessage());
        }
        errors.throw_if_failed(what);
    };

    // RtMidi opens by number; a port that appears or vanishes in between shifts the numbers,
    // so the name is checked again after opening.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto index = find_port(port_names(midi, errors), name);
        if (!index) throw MidiError(not_found);
        guarded([&] { midi.openPort(*index, port_name); });
        auto again = port_names(midi, errors);
        if (*index < again.size() && again[*index] == name) return;
        midi.closePort();
    }
    throw MidiError(what + ": the port list keeps changing");
}

// Destroying an RtMidi object stops its input thread, so no callback runs once this returns.
template <class Midi> void close_and_destroy(std::unique_ptr<Midi>& midi) noexcept {
    if (!midi) return;
    try {
        midi->closePort();
    } catch (...) {
        log_failure("Orlune", "Closing a MIDI port");
    }
    try {
        midi.reset();
    } catch (...) {
        log_failure("Orlune", "Releasing a MIDI port");
    }
}

class RtInPort final : public MidiInPort {
public:
    explicit RtInPort(InputWaker* waker) : queue_(std::make_unique<InputQueue>(waker)) {}
    ~RtInPort() override { close(); }

    void open(RtMidi::Api api, const std::string& client_name, const std::string& name) {
        refuse_own_port(name, client_name);
        try {
            midi_ = std::make_unique<RtMidiIn>(api, client_name);
            errors_.attach(*midi_);
            midi_->ignoreTypes(true, true, true);
            midi_->setCallback(&RtInPort::on_message, this);
        } catch (const RtMidiError& e) {
            throw MidiError("cannot open MIDI input \"" + name + "\": " + e.getMessage());
        }
        connect_port(*midi_, errors_, true, client_name, name);
    }

    // The own input "<port_name>", which other programs connect to.
    void open_virtual(RtMidi::Api api, const std::string& client_name,
                      const std::string& port_name) {
        const std::string what = "cannot create the MIDI input \"" + port_name + "\"";
        errors_.clear();
        try {
            midi_ = std::make_unique<RtMidiIn>(api, client_name);
            errors_.attach(*midi_);
            midi_->ignoreTypes(true, true, true);
            midi_->setCallback(&RtInPort::on_message, this);
            midi_->openVirtualPort(port_name);
        } catch (const RtMidiError& e) {
            throw MidiError(what + ": " + e.getMessage());
        }
        errors_.throw_if_failed(what);
    }

    bool read(MidiMessage& out) noexcept override {
        if (closed_.load(std::memory_order_acquire)) return false;
        return queue_->pop(out);
    }

    bool is_closed() const noexcept override { return closed_.load(std::memory_order_acquire); }

    void close() noexcept override {
        std::lock_guard lock(mutex_);
        closed_.store(true, std::memory_order_release);
        // The queue the callback writes to lives as long as we do.
        close_and_destroy(midi_);
    }

    std::size_t take_overflow_count() noexcept override { return queue_->take_overflow_count(); }

private:
    // The MIDI system's thread: no locks, no allocation, no logging.
    static void on_message(double, std::vector<unsigned char>* message, void* user) {
        auto* self = static_cast<RtInPort*>(user);
        if (!message || message->empty() || self->closed_.load(std::memory_order_relaxed)) return;
        self->queue_->push_event(message->data(), message->size());
    }

    std::unique_ptr<InputQueue> queue_;
    std::mutex mutex_;
    std::atomic<bool> closed_{false};
    RtErrors errors_;
    std::unique_ptr<RtMidiIn> midi_;
};

class RtOutPort final : public MidiOutPort {
public:
    RtOutPort() = default;
    ~RtOutPort() override { close(); }

    void open(RtMidi::Api api, const std::string& client_name, const std::string& name) {
        refuse_own_port(name, client_name);
        try {
            midi_ = std::make_unique<RtMidiOut>(api, client_name);
            errors_.attach(*midi_);
        } catch (const RtMidiError& e) {
            throw MidiError("cannot open MIDI output \"" + name + "\": " + e.getMessage());
        }
        // What is sent before the connection works would be lost, such as the set-up messages
        // sent right after connecting; connect_port waits until it does.
        connect_port(*midi_, errors_, false, client_name, name);
    }

    // The own output "<port_name>": what is sent reaches every program subscribed to it.
    void open_virtual(RtMidi::Api api, const std::string& client_name,
                      const std::string& port_name) {
        const std::string what = "cannot create the MIDI output \"" + port_name + "\"";
        errors_.clear();
        try {
            midi_ = std::make_unique<RtMidiOut>(api, client_name);
            errors_.attach(*midi_);
            midi_->openVirtualPort(port_name);
        } catch (const RtMidiError& e) {
            throw MidiError(what + ": " + e.getMessage());
        }
        errors_.throw_if_failed(what);
    }

    // Several threads send (worker, glide ticker, window); RtMidi is not thread-safe.
    void send(const MidiMessage& message) override {
        if (message.size == 0) return;
        std::lock_guard lock(mutex_);
        if (closed_.load(std::memory_order_relaxed) || !midi_)
            throw MidiError("MIDI output is closed");
        errors_.clear();
        try {
            midi_->sendMessage(message.bytes.data(), message.size);
        } catch (const RtMidiError& e) {
            throw MidiError("cannot send MIDI: " + e.getMessage());
        }
        if (errors_.failed()) errors_.throw_if_failed("cannot send MIDI");
    }

    void send_sysex(std::span<const std::uint8_t> bytes) override {
        if (bytes.empty() || bytes.size() > MAX_SYSEX_BYTES) return;
        std::lock_guard lock(mutex_);
        if (closed_.load(std::memory_order_relaxed) || !midi_)
            throw MidiError("MIDI output is closed");
        errors_.clear();
        try {
            midi_->sendMessage(bytes.data(), bytes.size());
        } catch (const RtMidiError& e) {
            throw MidiError("cannot send MIDI: " + e.getMessage());
        }
        if (errors_.failed()) errors_.throw_if_failed("cannot send MIDI");
    }

    bool is_closed() const noexcept override { return closed_.load(std::memory_order_acquire); }

    void close() noexcept override {
        std::lock_guard lock(mutex_);
        closed_.store(true, std::memory_order_release);
        close_and_destroy(midi_);
    }

private:
    std::mutex mutex_;
    std::atomic<bool> closed_{false};
    RtErrors errors_;
    std::unique_ptr<RtMidiOut> midi_;
};

// ---------------------------------------------------------------------------------------------
// Back ends

class RtMidiBackend final : public MidiBackend {
public:
    RtMidiBackend(RtMidi::Api api, std::string client_name) : api_(api), client_(client_name) {}

    // Creates the listing objects; throws MidiError with the reason when the API cannot start.
    void start() {
        try {
            list_in_ = std::make_unique<RtMidiIn>(api_, client_);
            list_out_ = std::make_unique<RtMidiOut>(api_, client_);
        } catch (const RtMidiError& e) {
            throw MidiError(e.getMessage());
        }
        in_errors_.attach(*list_in_);
        out_errors_.attach(*list_out_);
        // RtMidi reports some start-up failures only as warnings, and only when first used: a
        // JACK object whose client could not be opened (a server that is just starting or has
        // too many clients) lists nothing instead of failing.
        in_errors_.clear();
        out_errors_.clear();
        try {
            list_in_->getPortCount();
            list_out_->getPortCount();
        } catch (const RtMidiError& e) {
            throw MidiError(e.getMessage());
        }
        in_errors_.throw_if_failed("cannot list MIDI ports");
        out_errors_.throw_if_failed("cannot list MIDI ports");
        if (in_errors_.warnings() + out_errors_.warnings() > 0) {
            auto text =
                in_errors_.warnings() ? in_errors_.last_warning() : out_errors_.last_warning();
            throw MidiError(text);
        }
    }

    std::string api_name() const override { return RtMidi::getApiName(api_); }

    std::vector<std::string> list_inputs() override {
        std::lock_guard lock(list_mutex_);
        return visible(port_names(*list_in_, in_errors_));
    }

    std::vector<std::string> list_outputs() override {
        std::lock_guard lock(list_mutex_);
        return visible(port_names(*list_out_, out_errors_));
    }

    std::unique_ptr<MidiInPort> open_input(const std::string& name, InputWaker* waker) override {
        auto port = std::make_unique<RtInPort>(waker);
        port->open(api_, client_, name);
        return port;
    }

    std::unique_ptr<MidiOutPort> open_output(const std::string& name) override {
        auto port = std::make_unique<RtOutPort>();
        port->open(api_, client_, name);
        return port;
    }

    // ALSA and CoreMIDI make ports that others connect to; WinMM has none. Neither tells of a
    // new subscriber through RtMidi, so the own output gets the MPE set-up at creation only.
    bool supports_virtual_ports() const override {
        return api_ == RtMidi::LINUX_ALSA || api_ == RtMidi::MACOSX_CORE;
    }

    std::unique_ptr<MidiInPort> open_virtual_input(InputWaker* waker) override {
        if (!supports_virtual_ports()) return MidiBackend::open_virtual_input(waker);
        auto port = std::make_unique<RtInPort>(waker);
        port->open_virtual(api_, client_, virtual_input_name());
        return port;
    }

    std::unique_ptr<MidiOutPort> open_virtual_output(InputWaker* waker) override {
        if (!supports_virtual_ports()) return MidiBackend::open_virtual_output(waker);
        auto port = std::make_unique<RtOutPort>();
        port->open_virtual(api_, client_, virtual_output_name());
        return port;
    }

    // The names other programs see (ALSA lists them under the client "<client>").
    std::string virtual_input_name() const override { return client_ + " in"; }
    std::string virtual_output_name() const override { return client_ + " out"; }

private:
    std::vector<std::string> visible(std::vector<std::string> names) const {
        std::erase_if(
            names, [this](const std::string& n) { return n.empty() || is_own_port(n, client_); });
        return names;
    }

    RtMidi::Api api_;
    std::string client_;
    std::mutex list_mutex_;
    RtErrors in_errors_;
    RtErrors out_errors_;
    std::unique_ptr<RtMidiIn> list_in_;
    std::unique_ptr<RtMidiOut> list_out_;
};

// What is left when no MIDI system can start: the program still runs, without ports.
class NoMidiBackend final : public MidiBackend {
public:
    explicit NoMidiBackend(std::string reason) : reason_(std::move(reason)) {}
    std::string api_name() const override { return "none"; }
    std::vector<std::string> list_inputs() override { return {}; }
    std::vector<std::string> list_outputs() override { return {}; }
    std::unique_ptr<MidiInPort> open_input(const std::string& name, InputWaker*) override {
        throw MidiError("cannot open MIDI input \"" + name + "\": " + reason_);
    }
    std::unique_ptr<MidiOutPort> open_output(const std::string& name) override {
        throw MidiError("cannot open MIDI output \"" + name + "\": " + reason_);
    }

private:
    std::string reason_;
};

std::optional<RtMidi::Api> native_api() {
#if defined(__linux__)
    return RtMidi::LINUX_ALSA;
#elif defined(__APPLE__)
    return RtMidi::MACOSX_CORE;
#elif defined(_WIN32)
    return RtMidi::WINDOWS_MM;
#else
    return std::nullopt;
#endif
}

std::optional<RtMidi::Api> api_from_name(std::string name) {
    for (auto& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "alsa") return RtMidi::LINUX_ALSA;
    if (name == "jack") return RtMidi::UNIX_JACK;
    if (name == "core") return RtMidi::MACOSX_CORE;
    if (name == "winmm") return RtMidi::WINDOWS_MM;
    return std::nullopt;
}

bool compiled(RtMidi::Api api) {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

// Reasons an API cannot start that are cheaper to see up front than through RtMidi (which, for
// ALSA, also has the sound library print to the console).
std::optional<std::string> precheck(RtMidi::Api api) {
    if (!compiled(api)) return "not built into this RtMidi library";
#if defined(__linux__)
    if (api == RtMidi::LINUX_ALSA && ::access("/dev/snd/seq", R_OK | W_OK) != 0)
        return "no ALSA sequencer (/dev/snd/seq is missing or not accessible)";
#endif
    return std::nullopt;
}

} // namespace

std::unique_ptr<MidiBackend> make_rtmidi_backend(const std::string& client_name,
                                                 std::string* unavailable) {
    std::vector<RtMidi::Api> order;
    bool forced = false;
    if (const char* env = std::getenv("ORLUNE_MIDI_API"); env && *env) {
        if (auto api = api_from_name(env)) {
            order.push_back(*api);
            forced = true;
        } else {
            log_warning(kComponent, std::string("ORLUNE_MIDI_API=") + env +
                                        " is not one of alsa, jack, core, winmm; ignored");
        }
    }
    if (!forced) {
        if (auto api = native_api()) order.push_back(*api);
        order.push_back(RtMidi::UNIX_JACK);
    }

    std::string reasons;
    for (RtMidi::Api api : order) {
        std::string reason;
        if (api == RtMidi::UNIX_JACK) {
            // JACK is spoken directly: RtMidi's JACK input stops delivering anything after an
            // unterminated SysEx, and its output cannot take a burst larger than one period.
            if (auto backend = make_jack_backend(client_name, &reason)) {
                log_info(kComponent,
                         "MIDI system: JACK" + (reasons.empty() ? "" : " (" + reasons + ")"));
                return backend;
            }
        } else if (auto why = precheck(api)) {
            reason = *why;
        } else {
            try {
                auto backend = std::make_unique<RtMidiBackend>(api, client_name);
                backend->start();
                if (!reasons.empty())
                    log_info(kComponent,
                             "MIDI system: " + api_display_name(api) + " (" + reasons + ")");
                else
                    log_info(kComponent, "MIDI system: " + api_display_name(api));
                return backend;
            } catch (const std::exception& e) {
                reason = e.what();
            }
        }
        if (!reasons.empty()) reasons += "; ";
        reasons += api_display_name(api) + ": " + reason;
    }

    std::string why = forced
                          ? "the MIDI system set by ORLUNE_MIDI_API cannot start (" + reasons + ")"
                          : "no MIDI system can start (" + reasons + ")";
    log_error(kComponent, "MIDI is off: " + why);
    if (unavailable) *unavailable = why;
    return std::make_unique<NoMidiBackend>(why);
}

} // namespace orlune
