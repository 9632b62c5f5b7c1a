// The port manager: several MIDI inputs and outputs open at once, the primary (first opened)
// port of each kind, a background-refreshed cache of the system's port names, a snapshot of the
// open inputs for the MIDI worker, and the broadcast of every outgoing message to all open
// outputs, dropping an output whose send fails. The selection is recorded in midi_ports.json so
// that the next start can reconnect it; a port lost without the user asking (a failed send, a
// vanished device, a saved port that could not be reopened) stays in it, since the user chose it,
// and the periodic listing reports it when the system offers it again.
// The program's own ports ("Orlune in", "Orlune out"), when switched on, are read and sent to
// like the chosen ports but stand apart from them: never primary, never in the recorded
// selection (only the setting is recorded), never listed as chosen and never watched for
// vanishing.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/shared_cell.hpp"
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/prefs.hpp"
#include "midi/midi_backend.hpp"
#include "midi/mts.hpp"
#include "midi/tuned_output.hpp"

namespace orlune {

// The outcome of opening or closing a port: on success the message is the port's name, on
// failure the reason to show.
struct PortResult {
    bool ok = false;
    std::string message;

    bool operator==(const PortResult&) const = default;
};

// A sounding note as the port manager needs it to silence an output.
struct SoundingNote {
    int channel = 0;  // 1..16
    int out_note = 0; // 0..127
};

class MidiPorts {
public:
    struct InputEntry {
        std::string name;
        std::shared_ptr<MidiInPort> port;
    };
    struct OutputEntry {
        std::string name;
        std::shared_ptr<MidiOutPort> port;
    };
    using InputList = std::vector<InputEntry>;
    using OutputList = std::vector<OutputEntry>;

    // How a port was lost without the user asking: its device vanished from the system.
    enum class PortKind { input, output };
    using LostListener = std::function<void(PortKind, const std::string& name)>;
    // A port chosen but absent that the system offers again.
    using BackListener = std::function<void(PortKind, const std::string& name)>;

    // Reads midi_ports.json through prefs (may be null: nothing is read or recorded) and
    // refreshes the name cache once. The waker is handed to every input that is opened.
    MidiPorts(MidiBackend& backend, Prefs* prefs, const Clock& clock, InputWaker* waker);
    ~MidiPorts();
    MidiPorts(const MidiPorts&) = delete;
    MidiPorts& operator=(const MidiPorts&) = delete;

    // Any thread. Cached names; a background refresh starts first when the cache is older
    // than 2 s (the answer does not wait for it).
    std::vector<std::string> list_inputs();
    std::vector<std::string> list_outputs();
    // Any thread. Refreshes the cache now (blocking) and, when it succeeded, drops open ports
    // that the system no longer offers and reports chosen but absent ports that it offers
    // again. Returns false when the system could not be asked.
    bool refresh_cache();
    // Any thread. Starts a background refresh when the cache is older than 2 s.
    void refresh_cache_if_stale();
    // Any thread. True while some port is open or chosen but absent: the listing that finds
    // vanished and returning ports is worth running.
    bool has_ports_to_watch() const;

    std::vector<std::string> get_active_inputs() const;
    std::vector<std::string> get_active_outputs() const;

    // Port commands; texts come from the localisation table.
    PortResult connect_input(const std::string& name);
    // The user lets go of an input: it leaves the recorded selection (also when it was lost).
    PortResult disconnect_input(const std::string& name);
    // An input lost without the user asking (its device vanished): closed, but it stays in
    // the recorded selection, so the next start tries it again.
    PortResult lose_input(const std::string& name);
    PortResult connect_output(const std::string& name);
    // Opens a port that is chosen but absent, as connect_input / connect_output would; a port
    // the user let go of meanwhile, or one open already, is left alone: (false, "").
    PortResult reconnect_input(const std::string& name);
    PortResult reconnect_output(const std::string& name);
    // The sounding notes (a snapshot the caller took) are silenced on this output first and
    // the keys an MTS output tuned go back to equal temperament; the port is closed once that
    // is delivered. An output that was lost (not open, but still in the recorded selection) is
    // removed from the selection.
    PortResult disconnect_output(const std::string& name, std::span<const SoundingNote> notes);
    // ---- output protocols ---------------------------------------------------------------
    // Any thread. What the output of that name speaks (recorded in midi_ports.json whether or
    // not it is open; MPE unless chosen otherwise). Every open output is a TunedOutPort.
    OutputProtocol output_protocol(const std::string& name) const;
    // Records the choice and returns the output when it is open (null otherwise). The caller
    // silences it, switches it and sends the set-up of its new protocol.
    std::shared_ptr<TunedOutPort> set_output_protocol(const std::string& name,
                                                      OutputProtocol protocol);
    // The MTS settings read from midi_ports.json (written back as read).
    MtsSettings mts_settings() const;

    // Any thread. The open output of that name, or null.
    std::shared_ptr<MidiOutPort> output_port(const std::string& name) const;
    // Any thread. Ports chosen but not open (lost without the user asking, or saved and not
    // reopened at this start), still in the recorded selection.
    std::vector<std::string> lost_outputs() const;
    std::vector<std::string> lost_inputs() const;

    // The open inputs that are not closed, in the order of opening. Any thread.
    std::shared_ptr<const InputList> input_snapshot() const;

    // Applies op(MidiOutPort&) to every open output without holding the port lock. An output
    // whose op throws is removed and closed afterwards. Any thread; allocates nothing unless
    // an output fails.
    template <class Op>
    requires std::invocable<Op&, MidiOutPort&>
    void send_to_all(Op&& op) {
        std::shared_ptr<const OutputList> outs = outputs_.load();
        if (!outs || outs->empty()) return;
        std::uint64_t failed = 0; // bit i: output i failed (outputs beyond 64 are never dropped)
        for (std::size_t i = 0; i < outs->size(); ++i) {
            const auto& entry = (*outs)[i];
            if (entry.port->is_closed()) continue;
            try {
                op(*entry.port);
            } catch (...) {
                if (i < 64) failed |= (std::uint64_t{1} << i);
            }
        }
        if (failed) drop_failed_outputs(*outs, failed);
    }
    void send_to_all(const MidiMessage& message) {
        send_to_all([&message](MidiOutPort& port) { port.send(message); });
    }
    // True while an output that is not closed is open (the own output counts).
    bool has_outputs() const;
    // True while an open output speaks MTS. Any thread; allocates nothing.
    bool has_mts_outputs() const {
        std::shared_ptr<const OutputList> outs = outputs_.load();
        if (!outs) return false;
        for (const auto& entry : *outs)
            if (TunedOutPort* t = entry.port->tuned(); t && t->is_mts() && !t->is_closed())
                return true;
        return false;
    }

    // ---- the program's own ports --------------------------------------------------------
    // Any thread. The setting as recorded (read from midi_ports.json at creation).
    bool virtual_ports_enabled() const;
    bool virtual_ports_supported() const { return backend_.supports_virtual_ports(); }
    // Any thread. Records the setting (when the system has own ports; false otherwise) without
    // opening or closing anything: the caller's order of opening and closing follows it.
    bool record_virtual_setting(bool on);
    // Opens the own input and output (both or neither). On success the message names them;
    // (true, "") when they are open already. The setting is not touched.
    PortResult open_virtual_ports();
    // Silences the sounding notes (a snapshot the caller took) on the own output, gives keys it
    // tuned over MTS equal temperament back and closes both own ports; (true, "") also when
    // they were not open. The setting is not touched.
    PortResult close_virtual_ports(std::span<const SoundingNote> notes);
    // Any thread. The names other programs see for the own ports; empty while they are closed.
    struct OwnPortNames {
        std::string in;
        std::string out;
    };
    OwnPortNames virtual_port_names() const;
    // Any thread. The own output when a peer connected to it since the last call, else null.
    std::shared_ptr<MidiOutPort> take_virtual_peer_connected() const;

    std::shared_ptr<MidiOutPort> get_primary_output() const;
    std::optional<std::string> primary_input_name() const;
    std::optional<std::string> primary_output_name() const;

    // Start-up with other ports named: the saved ports of that kind are no longer chosen (they
    // are not reopened and leave the recorded selection at its next write).
    void forget_saved(PortKind kind);

    // The selection saved in midi_ports.json when the manager was created.
    const std::vector<std::string>& saved_active_inputs() const { return saved_inputs_; }
    const std::vector<std::string>& saved_active_outputs() const { return saved_outputs_; }

    // Records the selection (first call only), then closes every port.
    void close_all();

    // Called when the first input becomes primary (the binding map follows that device).
    void set_retarget_hook(std::function<void(const std::string&)> hook);
    // Called (outside the port lock) when a port vanished from the system. A vanished output
    // has already been dropped; a vanished input is left for the listener to disconnect.
    void set_lost_listener(LostListener listener);
    // Called (outside the port lock, on the thread that listed) when a chosen but absent port
    // is offered again; the listener decides when to reopen it.
    void set_back_listener(BackListener listener);

private:
    void record_selection_locked();
    std::shared_ptr<MidiOutPort> wrap_output_locked(std::shared_ptr<MidiOutPort> port,
                                                    const std::string& name) const;
    PortResult close_input(const std::string& name, bool keep_in_selection);
    PortResult open_input(const std::string& raw_name, bool only_if_lost);
    PortResult open_output(const std::string& raw_name, bool only_if_lost);
    void lost_changed_locked();
    void publish_inputs_locked();
    void publish_outputs_locked();
    void drop_failed_outputs(const OutputList& snapshot, std::uint64_t failed);
    void drop_outputs_locked(const std::vector<std::string>& names, bool& record);
    // Note-offs for the notes, then controllers 123 and 120 on every channel; false when a
    // send was refused (the others still go out).
    static bool silence(MidiOutPort& port, std::span<const SoundingNote> notes);
    // An MTS output's keys back to equal temperament (TunedOutPort::mts_restore_equal); false
    // when the port refused it.
    static bool restore_tuning(MidiOutPort& port);
    void check_vanished(const std::vector<std::string>& ins, const std::vector<std::string>& outs);
    void start_background_refresh();

    MidiBackend& backend_;
    Prefs* prefs_;
    const Clock& clock_;
    InputWaker* waker_;

    mutable std::mutex port_mutex_;
    InputList inputs_; // guarded by port_mutex_, order of opening
    OutputList outputs_list_;
    std::vector<std::string> lost_inputs_;  // not open, still recorded (order of loss)
    std::vector<std::string> lost_outputs_; // not open, still recorded (order of loss)
    std::atomic<bool> any_lost_{false};     // either lost list is not empty
    std::optional<std::string> primary_in_name_;
    std::optional<std::string> primary_out_name_;
    std::shared_ptr<MidiInPort> primary_in_;
    std::shared_ptr<MidiOutPort> primary_out_;
    bool closed_all_once_ = false;
    bool virtual_on_ = false; // the recorded setting
    std::optional<InputEntry> own_in_;
    std::optional<OutputEntry> own_out_;
    std::atomic<bool> any_chosen_open_{false}; // inputs_ or outputs_list_ is not empty
    SharedCell<InputList> inputs_snapshot_;
    SharedCell<OutputList> outputs_;

    std::vector<std::string> mts_outputs_; // guarded by port_mutex_
    MtsSettings mts_settings_;
    std::vector<std::string> saved_inputs_;
    std::vector<std::string> saved_outputs_;

    mutable std::mutex cache_mutex_;
    std::vector<std::string> cached_inputs_;
    std::vector<std::string> cached_outputs_;
    double cache_time_ = 0.0;
    std::atomic<bool> refreshing_{false};
    std::mutex refresh_thread_mutex_;
    std::thread refresh_thread_;

    std::mutex hooks_mutex_;
    std::function<void(const std::string&)> retarget_hook_;
    LostListener lost_listener_;
    BackListener back_listener_;
};

} // namespace orlune
