#include "midi/midi_ports.hpp"

#include <algorithm>
#include <cctype>

#include "core/i18n.hpp"
#include "core/log.hpp"

namespace orlune {

namespace {

constexpr double CACHE_MAX_AGE_S = 2.0;

std::string trim(const std::string& s) {
    auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    auto b = std::find_if_not(s.begin(), s.end(), is_space);
    auto e = std::find_if_not(s.rbegin(), s.rend(), is_space).base();
    return b < e ? std::string(b, e) : std::string();
}

bool is_placeholder_name(const std::string& name) {
    if (name.empty()) return true;
    std::string lower;
    for (unsigned char c : name.substr(0, 4))
        lower += static_cast<char>(std::tolower(c));
    // "Velg ..." is the lists' "choose a port" entry, never a real port.
    return lower == "velg";
}

template <class List> std::vector<std::string> names_of(const List& list) {
    std::vector<std::string> names;
    names.reserve(list.size());
    for (const auto& e : list)
        names.push_back(e.name);
    return names;
}

template <class List> auto find_name(List& list, const std::string& name) {
    return std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.name == name; });
}

} // namespace

MidiPorts::MidiPorts(MidiBackend& backend, Prefs* prefs, const Clock& clock, InputWaker* waker)
    : backend_(backend), prefs_(prefs), clock_(clock), waker_(waker) {
    inputs_snapshot_.store(std::make_shared<const InputList>());
    outputs_.store(std::make_shared<const OutputList>());
    if (prefs_) {
        MidiPrefs saved = prefs_->load_midi_prefs();
        primary_in_name_ = saved.in;
        primary_out_name_ = saved.out;
        saved_inputs_ = std::move(saved.active_inputs);
        saved_outputs_ = std::move(saved.active_outputs);
        virtual_on_ = saved.virtual_ports;
        mts_outputs_ = std::move(saved.mts_outputs);
        mts_settings_ = saved.mts;
        // Until they are open again the saved ports are chosen but absent, like lost ones: a
        // port that cannot be opened at this start is tried again at the next.
        lost_inputs_ = saved_inputs_;
        lost_outputs_ = saved_outputs_;
        lost_changed_locked();
    }
    try {
        auto ins = backend_.list_inputs();
        auto outs = backend_.list_outputs();
        std::lock_guard lk(cache_mutex_);
        cached_inputs_ = std::move(ins);
        cached_outputs_ = std::move(outs);
        cache_time_ = clock_.now();
    } catch (const std::exception& e) {
        log_warning("Orlune", std::string("Initial MIDI cache refresh failed: ") + e.what());
    }
}

void MidiPorts::forget_saved(PortKind kind) {
    std::lock_guard lk(port_mutex_);
    auto& saved = kind == PortKind::input ? saved_inputs_ : saved_outputs_;
    auto& lost = kind == PortKind::input ? lost_inputs_ : lost_outputs_;
    std::erase_if(lost, [&](const std::string& name) {
        return std::find(saved.begin(), saved.end(), name) != saved.end();
    });
    saved.clear();
    lost_changed_locked();
}

MidiPorts::~MidiPorts() {
    std::lock_guard lk(refresh_thread_mutex_);
    if (refresh_thread_.joinable()) refresh_thread_.join();
}

// ---- name cache -------------------------------------------------------------------------

std::vector<std::string> MidiPorts::list_inputs() {
    refresh_cache_if_stale();
    std::lock_guard lk(cache_mutex_);
    return cached_inputs_;
}

std::vector<std::string> MidiPorts::list_outputs() {
    refresh_cache_if_stale();
    std::lock_guard lk(cache_mutex_);
    return cached_outputs_;
}

void MidiPorts::refresh_cache_if_stale() {
    double age;
    {
        std::lock_guard lk(cache_mutex_);
        age = clock_.now() - cache_time_;
    }
    if (age > CACHE_MAX_AGE_S) start_background_refresh();
}

void MidiPorts::start_background_refresh() {
    if (refreshing_.exchange(true)) return;
    std::lock_guard lk(refresh_thread_mutex_);
    if (refresh_thread_.joinable()) refresh_thread_.join();
    refresh_thread_ = std::thread([this] {
        refresh_cache();
        refreshing_.store(false);
    });
}

bool MidiPorts::refresh_cache() {
    // The system is asked without holding the cache lock, so listing never waits for it.
    std::vector<std::string> ins, outs;
    try {
        ins = backend_.list_inputs();
        outs = backend_.list_outputs();
    } catch (const std::exception& e) {
        log_warning("Orlune", std::string("MIDI cache refresh failed: ") + e.what());
        return false;
    }
    {
        std::lock_guard lk(cache_mutex_);
        cached_inputs_ = ins;
        cached_outputs_ = outs;
        cache_time_ = clock_.now();
    }
    check_vanished(ins, outs);
    return true;
}

bool MidiPorts::has_ports_to_watch() const {
    // The own ports are never listed, so they give the listing nothing to find.
    return any_lost_.load() || any_chosen_open_.load();
}

void MidiPorts::lost_changed_locked() {
    any_lost_.store(!lost_inputs_.empty() || !lost_outputs_.empty());
}

void MidiPorts::check_vanished(const std::vector<std::string>& ins,
                               const std::vector<std::string>& outs) {
    auto absent = [](const std::vector<std::string>& names, const std::string& n) {
        return std::find(names.begin(), names.end(), n) == names.end();
    };
    std::vector<std::string> lost_inputs, lost_outputs, back_inputs, back_outputs;
    {
        std::lock_guard lk(port_mutex_);
        for (const auto& e : inputs_)
            if (absent(ins, e.name)) lost_inputs.push_back(e.name);
        for (const auto& e : outputs_list_)
            if (absent(outs, e.name)) lost_outputs.push_back(e.name);
        // Chosen ports that were absent and are offered again (a lost port is never open).
        for (const auto& name : lost_inputs_)
            if (!absent(ins, name)) back_inputs.push_back(name);
        for (const auto& name : lost_outputs_)
            if (!absent(outs, name)) back_outputs.push_back(name);
        if (!lost_outputs.empty()) {
            bool record = false;
            drop_outputs_locked(lost_outputs, record);
            if (record) record_selection_locked();
        }
    }
    if (lost_inputs.empty() && lost_outputs.empty() && back_inputs.empty() && back_outputs.empty())
        return;
    LostListener listener;
    BackListener back;
    {
        std::lock_guard lk(hooks_mutex_);
        listener = lost_listener_;
        back = back_listener_;
    }
    if (back) {
        for (const auto& name : back_inputs)
            back(PortKind::input, name);
        for (const auto& name : back_outputs)
            back(PortKind::output, name);
    }
    for (const auto& name : lost_outputs) {
        log_warning("Orlune", "MIDI output vanished: " + name);
        if (listener) listener(PortKind::output, name);
    }
    for (const auto& name : lost_inputs) {
        log_warning("Orlune", "MIDI input vanished: " + name);
        if (listener)
            listener(PortKind::input, name);
        else
            lose_input(name);
    }
}

// ---- open ports ---------------------------------------------------------------------------

std::vector<std::string> MidiPorts::get_active_inputs() const {
    std::lock_guard lk(port_mutex_);
    return names_of(inputs_);
}

std::vector<std::string> MidiPorts::get_active_outputs() const {
    std::lock_guard lk(port_mutex_);
    return names_of(outputs_list_);
}

bool MidiPorts::has_outputs() const {
    auto outs = outputs_.load();
    if (!outs) return false;
    return std::any_of(outs->begin(), outs->end(),
                       [](const OutputEntry& e) { return !e.port->is_closed(); });
}

std::shared_ptr<const MidiPorts::InputList> MidiPorts::input_snapshot() const {
    return inputs_snapshot_.load();
}

std::shared_ptr<MidiOutPort> MidiPorts::get_primary_output() const {
    std::lock_guard lk(port_mutex_);
    return primary_out_;
}

std::optional<std::string> MidiPorts::primary_input_name() const {
    std::lock_guard lk(port_mutex_);
    return primary_in_name_;
}

std::optional<std::string> MidiPorts::primary_output_name() const {
    std::lock_guard lk(port_mutex_);
    return primary_out_name_;
}

// The snapshots carry the own ports after the chosen ones.
void MidiPorts::publish_inputs_locked() {
    auto list = std::make_shared<InputList>(inputs_);
    if (own_in_) list->push_back(*own_in_);
    inputs_snapshot_.store(std::move(list));
    any_chosen_open_.store(!inputs_.empty() || !outputs_list_.empty());
}

void MidiPorts::publish_outputs_locked() {
    auto list = std::make_shared<OutputList>(outputs_list_);
    if (own_out_) list->push_back(*own_out_);
    outputs_.store(std::move(list));
    any_chosen_open_.store(!inputs_.empty() || !outputs_list_.empty());
}

void MidiPorts::record_selection_locked() {
    if (!prefs_) return;
    auto with_lost = [](std::vector<std::string> names, const std::vector<std::string>& lost) {
        for (const auto& name : lost)
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        return names;
    };
    prefs_->save_midi_prefs(primary_in_name_, primary_out_name_,
                            with_lost(names_of(inputs_), lost_inputs_),
                            with_lost(names_of(outputs_list_), lost_outputs_), virtual_on_,
                            // Absent while unused: a file of MPE outputs stays as it was.
                            mts_outputs_.empty() ? std::nullopt
                                                 : std::optional(mts_outputs_),
                            mts_settings_ == MtsSettings{} ? std::nullopt
                                                           : std::optional(mts_settings_));
}

std::shared_ptr<MidiOutPort> MidiPorts::wrap_output_locked(std::shared_ptr<MidiOutPort> port,
                                                           const std::string& name) const {
    const bool mts =
        std::find(mts_outputs_.begin(), mts_outputs_.end(), name) != mts_outputs_.end();
    return std::make_shared<TunedOutPort>(std::move(port), name,
                                          mts ? OutputProtocol::mts : OutputProtocol::mpe,
                                          mts_settings_);
}

OutputProtocol MidiPorts::output_protocol(const std::string& name) const {
    std::lock_guard lk(port_mutex_);
    return std::find(mts_outputs_.begin(), mts_outputs_.end(), name) != mts_outputs_.end()
               ? OutputProtocol::mts
               : OutputProtocol::mpe;
}

std::shared_ptr<TunedOutPort> MidiPorts::set_output_protocol(const std::string& name,
                                                             OutputProtocol protocol) {
    std::lock_guard lk(port_mutex_);
    const bool was = std::find(mts_outputs_.begin(), mts_outputs_.end(), name) != mts_outputs_.end();
    if (protocol == OutputProtocol::mts && !was) mts_outputs_.push_back(name);
    if (protocol == OutputProtocol::mpe) std::erase(mts_outputs_, name);
    if (was != (protocol == OutputProtocol::mts) && !closed_all_once_) record_selection_locked();
    std::shared_ptr<MidiOutPort> port;
    if (own_out_ && own_out_->name == name) port = own_out_->port;
    if (auto it = find_name(outputs_list_, name); it != outputs_list_.end()) port = it->port;
    return std::dynamic_pointer_cast<TunedOutPort>(port);
}

MtsSettings MidiPorts::mts_settings() const {
    std::lock_guard lk(port_mutex_);
    return mts_settings_;
}

std::shared_ptr<MidiOutPort> MidiPorts::output_port(const std::string& name) const {
    std::lock_guard lk(port_mutex_);
    if (own_out_ && own_out_->name == name) return own_out_->port;
    auto it = find_name(outputs_list_, name);
    return it == outputs_list_.end() ? nullptr : it->port;
}

std::vector<std::string> MidiPorts::lost_outputs() const {
    std::lock_guard lk(port_mutex_);
    return lost_outputs_;
}

std::vector<std::string> MidiPorts::lost_inputs() const {
    std::lock_guard lk(port_mutex_);
    return lost_inputs_;
}

PortResult MidiPorts::connect_input(const std::string& name) {
    return open_input(name, /*only_if_lost=*/false);
}

PortResult MidiPorts::reconnect_input(const std::string& name) {
    return open_input(name, /*only_if_lost=*/true);
}

PortResult MidiPorts::open_input(const std::string& raw_name, bool only_if_lost) {
    const std::string name = trim(raw_name);
    if (is_placeholder_name(name)) return {false, _("midi_no_input_selected")};
    bool became_primary = false;
    {
        std::lock_guard lk(port_mutex_);
        if (only_if_lost &&
            std::find(lost_inputs_.begin(), lost_inputs_.end(), name) == lost_inputs_.end())
            return {false, ""};
        if (find_name(inputs_, name) != inputs_.end())
            return {false, fill_placeholders(_("midi_already_connected"), {{"name", name}})};
        std::shared_ptr<MidiInPort> port;
        try {
            port = backend_.open_input(name, waker_);
        } catch (const std::exception& e) {
            return {false, fill_placeholders(_("midi_error_opening_input"), {{"error", e.what()}})};
        }
        inputs_.push_back({name, port});
        std::erase(lost_inputs_, name);
        lost_changed_locked();
        publish_inputs_locked();
        if (!primary_in_) {
            primary_in_ = port;
            primary_in_name_ = name;
            became_primary = true;
        }
        record_selection_locked();
    }
    if (became_primary) {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lk(hooks_mutex_);
            hook = retarget_hook_;
        }
        if (hook) run_logged("Orlune", "Moving the bindings to " + name, [&] { hook(name); });
    }
    return {true, name};
}

PortResult MidiPorts::disconnect_input(const std::string& name) {
    return close_input(name, /*keep_in_selection=*/false);
}

PortResult MidiPorts::lose_input(const std::string& name) {
    return close_input(name, /*keep_in_selection=*/true);
}

PortResult MidiPorts::close_input(const std::string& name, bool keep_in_selection) {
    std::shared_ptr<MidiInPort> port;
    {
        std::lock_guard lk(port_mutex_);
        auto it = find_name(inputs_, name);
        if (it == inputs_.end()) {
            // A lost input leaves the selection when the user lets go of it.
            if (!keep_in_selection && std::erase(lost_inputs_, name) > 0) {
                lost_changed_locked();
                record_selection_locked();
                return {true, fill_placeholders(_("midi_disconnected"), {{"name", name}})};
            }
            return {false, fill_placeholders(_("midi_not_connected"), {{"name", name}})};
        }
        port = it->port;
        inputs_.erase(it);
        if (keep_in_selection &&
            std::find(lost_inputs_.begin(), lost_inputs_.end(), name) == lost_inputs_.end())
            lost_inputs_.push_back(name);
        lost_changed_locked();
        publish_inputs_locked();
        if (primary_in_ == port) {
            if (inputs_.empty()) {
                primary_in_.reset();
                primary_in_name_.reset();
            } else {
                primary_in_ = inputs_.front().port;
                primary_in_name_ = inputs_.front().name;
            }
            record_selection_locked();
        }
    }
    port->close();
    return {true, fill_placeholders(_("midi_disconnected"), {{"name", name}})};
}

PortResult MidiPorts::connect_output(const std::string& name) {
    return open_output(name, /*only_if_lost=*/false);
}

PortResult MidiPorts::reconnect_output(const std::string& name) {
    return open_output(name, /*only_if_lost=*/true);
}

PortResult MidiPorts::open_output(const std::string& raw_name, bool only_if_lost) {
    const std::string name = trim(raw_name);
    if (is_placeholder_name(name)) return {false, _("midi_no_output_selected")};
    std::lock_guard lk(port_mutex_);
    if (only_if_lost &&
        std::find(lost_outputs_.begin(), lost_outputs_.end(), name) == lost_outputs_.end())
        return {false, ""};
    if (find_name(outputs_list_, name) != outputs_list_.end())
        return {false, fill_placeholders(_("midi_already_connected"), {{"name", name}})};
    std::shared_ptr<MidiOutPort> port;
    try {
        port = wrap_output_locked(backend_.open_output(name), name);
    } catch (const std::exception& e) {
        return {false, fill_placeholders(_("midi_error_opening_output"), {{"error", e.what()}})};
    }
    outputs_list_.push_back({name, port});
    std::erase(lost_outputs_, name);
    lost_changed_locked();
    publish_outputs_locked();
    if (!primary_out_) {
        primary_out_ = port;
        primary_out_name_ = name;
    }
    record_selection_locked();
    return {true, name};
}

PortResult MidiPorts::disconnect_output(const std::string& name,
                                        std::span<const SoundingNote> notes) {
    std::shared_ptr<MidiOutPort> port;
    {
        std::lock_guard lk(port_mutex_);
        auto it = find_name(outputs_list_, name);
        if (it == outputs_list_.end()) {
            // A lost output leaves the selection when the user lets go of it.
            if (std::erase(lost_outputs_, name) > 0) {
                lost_changed_locked();
                record_selection_locked();
                return {true, fill_placeholders(_("midi_disconnected"), {{"name", name}})};
            }
            return {false, fill_placeholders(_("midi_not_connected"), {{"name", name}})};
        }
        port = it->port;
        // Silence what this synthesiser is playing before it is let go of; keys Orlune tuned
        // go back to equal temperament.
        if (!notes.empty() && !silence(*port, notes))
            log_failure("Orlune", "Silencing " + name + " before closing it");
        if (!restore_tuning(*port))
            log_failure("Orlune", "Giving " + name + " equal temperament back before closing it");
        outputs_list_.erase(it);
        publish_outputs_locked();
    }
    // Closing delivers what was queued for this port (the silencing above included) first.
    port->close();
    {
        std::lock_guard lk(port_mutex_);
        if (primary_out_ == port) {
            if (outputs_list_.empty()) {
                primary_out_.reset();
                primary_out_name_.reset();
            } else {
                primary_out_ = outputs_list_.front().port;
                primary_out_name_ = outputs_list_.front().name;
            }
            record_selection_locked();
        }
    }
    return {true, fill_placeholders(_("midi_disconnected"), {{"name", name}})};
}

bool MidiPorts::silence(MidiOutPort& port, std::span<const SoundingNote> notes) {
    // One refused message does not keep the others back.
    bool refused = false;
    // An MTS output plays the notes on their own keys and channels, which the notes here do
    // not name: the controllers below end them.
    TunedOutPort* tuned = port.tuned();
    if (tuned && tuned->is_mts()) notes = {};
    for (const auto& n : notes) {
        if (n.channel < 1 || n.channel > 16) continue; // an MTS-only voice: ended by CC 123
        try {
            port.send(MidiMessage::note_off(n.channel, n.out_note, 0));
        } catch (...) {
            refused = true;
        }
    }
    for (int ch = 1; ch <= 16; ++ch) {
        try {
            port.send(MidiMessage::control_change(ch, 123, 0));
            port.send(MidiMessage::control_change(ch, 120, 0));
        } catch (...) {
            refused = true;
        }
    }
    return !refused;
}

bool MidiPorts::restore_tuning(MidiOutPort& port) {
    TunedOutPort* tuned = port.tuned();
    if (!tuned) return true;
    try {
        tuned->mts_restore_equal();
    } catch (...) {
        return false;
    }
    return true;
}

// ---- the program's own ports ------------------------------------------------------------

bool MidiPorts::virtual_ports_enabled() const {
    std::lock_guard lk(port_mutex_);
    return virtual_on_;
}

bool MidiPorts::record_virtual_setting(bool on) {
    if (on && !backend_.supports_virtual_ports()) return false;
    std::lock_guard lk(port_mutex_);
    if (virtual_on_ == on) return true;
    virtual_on_ = on;
    record_selection_locked();
    return true;
}

PortResult MidiPorts::open_virtual_ports() {
    if (!backend_.supports_virtual_ports()) return {false, _("midi_virtual_unsupported")};
    std::lock_guard lk(port_mutex_);
    if (own_in_ && own_out_) return {true, ""};
    std::shared_ptr<MidiInPort> in;
    std::shared_ptr<MidiOutPort> out;
    try {
        in = backend_.open_virtual_input(waker_);
        out = backend_.open_virtual_output(waker_);
    } catch (const std::exception& e) {
        if (in) in->close();
        return {false, fill_placeholders(_("midi_virtual_error"), {{"error", e.what()}})};
    }
    own_in_ = InputEntry{backend_.virtual_input_name(), std::move(in)};
    const std::string out_name = backend_.virtual_output_name();
    own_out_ = OutputEntry{out_name, wrap_output_locked(std::move(out), out_name)};
    publish_inputs_locked();
    publish_outputs_locked();
    return {true, own_in_->name + ", " + own_out_->name};
}

PortResult MidiPorts::close_virtual_ports(std::span<const SoundingNote> notes) {
    std::optional<InputEntry> in;
    std::optional<OutputEntry> out;
    {
        std::lock_guard lk(port_mutex_);
        if (!own_in_ && !own_out_) return {true, ""};
        in.swap(own_in_);
        out.swap(own_out_);
        if (out && !notes.empty() && !silence(*out->port, notes))
            log_failure("Orlune", "Silencing " + out->name + " before closing it");
        if (out && !restore_tuning(*out->port))
            log_failure("Orlune",
                        "Giving " + out->name + " equal temperament back before closing it");
        publish_inputs_locked();
        publish_outputs_locked();
    }
    // Closing delivers what was queued (the silencing above included) first.
    if (out) out->port->close();
    if (in) in->port->close();
    return {true, ""};
}

MidiPorts::OwnPortNames MidiPorts::virtual_port_names() const {
    std::lock_guard lk(port_mutex_);
    OwnPortNames names;
    if (own_in_) names.in = own_in_->name;
    if (own_out_) names.out = own_out_->name;
    return names;
}

std::shared_ptr<MidiOutPort> MidiPorts::take_virtual_peer_connected() const {
    // The snapshot, not the port lock: the worker asks on every pass.
    auto outs = outputs_.load();
    if (!outs) return nullptr;
    for (const auto& e : *outs)
        if (e.port->take_peer_connected()) return e.port;
    return nullptr;
}

void MidiPorts::drop_failed_outputs(const OutputList& snapshot, std::uint64_t failed) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < snapshot.size() && i < 64; ++i)
        if (failed & (std::uint64_t{1} << i)) names.push_back(snapshot[i].name);
    {
        std::lock_guard lk(port_mutex_);
        // The own output stays while the setting is on: a refused send is only logged.
        if (own_out_ && std::erase(names, own_out_->name) > 0)
            log_warning("Orlune", "MIDI output " + own_out_->name + " refused a message");
        bool record = false;
        drop_outputs_locked(names, record);
        if (record) record_selection_locked();
    }
    LostListener listener;
    {
        std::lock_guard lk(hooks_mutex_);
        listener = lost_listener_;
    }
    for (const auto& name : names) {
        log_warning("Orlune", "MIDI output dropped after a failed send: " + name);
        if (listener) listener(PortKind::output, name);
    }
}

// Removes and closes the named outputs; they stay in the recorded selection, so the next start
// tries them again. When the primary is among them it is cleared; when other outputs remain,
// the first becomes primary and `record` is set.
void MidiPorts::drop_outputs_locked(const std::vector<std::string>& names, bool& record) {
    bool changed = false;
    for (const auto& name : names) {
        auto it = find_name(outputs_list_, name);
        if (it == outputs_list_.end()) continue;
        auto port = it->port;
        outputs_list_.erase(it);
        if (std::find(lost_outputs_.begin(), lost_outputs_.end(), name) == lost_outputs_.end())
            lost_outputs_.push_back(name);
        lost_changed_locked();
        changed = true;
        port->close();
        if (primary_out_ == port) {
            primary_out_.reset();
            primary_out_name_.reset();
        }
    }
    if (!changed) return;
    publish_outputs_locked();
    if (!primary_out_ && !outputs_list_.empty()) {
        primary_out_ = outputs_list_.front().port;
        primary_out_name_ = outputs_list_.front().name;
        record = true;
    }
}

void MidiPorts::close_all() {
    std::lock_guard lk(port_mutex_);
    if (!closed_all_once_) {
        record_selection_locked();
        closed_all_once_ = true;
    }
    for (auto& e : inputs_)
        e.port->close();
    inputs_.clear();
    primary_in_.reset();
    primary_in_name_.reset();
    for (auto& e : outputs_list_)
        e.port->close();
    outputs_list_.clear();
    primary_out_.reset();
    primary_out_name_.reset();
    // The own ports go too; the setting stays recorded as it was.
    if (own_in_) own_in_->port->close();
    if (own_out_) own_out_->port->close();
    own_in_.reset();
    own_out_.reset();
    publish_inputs_locked();
    publish_outputs_locked();
}

void MidiPorts::set_retarget_hook(std::function<void(const std::string&)> hook) {
    std::lock_guard lk(hooks_mutex_);
    retarget_hook_ = std::move(hook);
}

void MidiPorts::set_lost_listener(LostListener listener) {
    std::lock_guard lk(hooks_mutex_);
    lost_listener_ = std::move(listener);
}

void MidiPorts::set_back_listener(BackListener listener) {
    std::lock_guard lk(hooks_mutex_);
    back_listener_ = std::move(listener);
}

} // namespace orlune
