// An in-memory MIDI system for unit tests and benchmarks: ports are names, input is injected
// by the test, output is recorded. Failures (opening, sending, listing) and vanishing ports can
// be switched on per port. Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "midi/input_queue.hpp"
#include "midi/midi_backend.hpp"

namespace orlune {

class MemoryMidiBackend : public MidiBackend {
public:
    std::string api_name() const override { return "memory"; }
    std::vector<std::string> list_inputs() override;
    std::vector<std::string> list_outputs() override;
    std::unique_ptr<MidiInPort> open_input(const std::string& name, InputWaker* waker) override;
    std::unique_ptr<MidiOutPort> open_output(const std::string& name) override;
    // The own ports are "Orlune in" and "Orlune out": a test injects into the input and reads
    // what was sent to the output under these names. They are never listed.
    bool supports_virtual_ports() const override;
    std::unique_ptr<MidiInPort> open_virtual_input(InputWaker* waker) override;
    std::unique_ptr<MidiOutPort> open_virtual_output(InputWaker* waker) override;
    std::string virtual_input_name() const override { return VIRTUAL_IN; }
    std::string virtual_output_name() const override { return VIRTUAL_OUT; }
    static constexpr const char* VIRTUAL_IN = "Orlune in";
    static constexpr const char* VIRTUAL_OUT = "Orlune out";
    // A system without own ports (as Windows is).
    void set_virtual_support(bool supported);
    // A peer connects to the open own output: it says so and wakes its waker. False when the
    // own output is not open.
    bool connect_peer_to_virtual_output();

    // The system's ports.
    void add_input(const std::string& name);
    void add_output(const std::string& name);
    void remove_port(const std::string& name); // the device vanishes: its open ports close
    void set_list_failure(bool fail);
    void set_open_failure(const std::string& name, bool fail);
    // Every later send to this output throws.
    void set_send_failure(const std::string& name, bool fail);

    // Injects raw bytes as one event on an open input; false when the input is not open.
    bool inject(const std::string& input, const std::vector<std::uint8_t>& bytes);
    bool inject(const std::string& input, const MidiMessage& m);

    // Everything sent to an output (also after it closed) since the last clear.
    std::vector<MidiMessage> sent(const std::string& output) const;
    // Everything sent to an output as bytes, system-exclusive messages included, in order.
    std::vector<std::vector<std::uint8_t>> wire(const std::string& output) const;
    void clear_sent(const std::string& output);
    void clear_all_sent();
    // Benchmarks switch the recording off so that sends cost no allocation.
    void set_recording(bool on);
    // Called for every message sent to any output (benchmarks timestamp here). Set before use.
    void set_send_observer(std::function<void(const std::string&, const MidiMessage&)> observer);

    bool is_open_input(const std::string& name) const;
    bool is_open_output(const std::string& name) const;

private:
    struct InState;
    struct OutState;
    friend class MemoryMidiIn;
    friend class MemoryMidiOut;

    mutable std::mutex mutex_;
    std::set<std::string> inputs_;
    std::set<std::string> outputs_;
    std::set<std::string> open_failures_;
    std::set<std::string> send_failures_;
    bool list_failure_ = false;
    bool virtual_support_ = true;
    InputWaker* virtual_out_waker_ = nullptr;
    std::map<std::string, std::shared_ptr<InState>> open_inputs_;
    std::map<std::string, std::shared_ptr<OutState>> open_outputs_;
    std::map<std::string, std::vector<MidiMessage>> history_;
    std::map<std::string, std::vector<std::vector<std::uint8_t>>> wire_;
    bool recording_ = true;
    std::function<void(const std::string&, const MidiMessage&)> observer_;
};

} // namespace orlune
