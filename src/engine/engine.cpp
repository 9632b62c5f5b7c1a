#include "engine/engine.hpp"

#include <chrono>
#include <cmath>

#include "core/data_file.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "engine/mpe.hpp"
#include "midi/midi_thru.hpp"
#include "tuning/tavren_tables.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

Engine::Engine(EngineConfig config)
    : config_(std::move(config)), data_dir_(config_.data_dir),
      clock_(config_.clock ? *config_.clock : steady_clock_instance()), prefs_(data_dir_) {
    if (!config_.backend) throw std::invalid_argument("Engine needs a MIDI backend");
    for (const char* sub : {"presets", "tunings", "midi_binding_presets"})
        if (!ensure_dir(data_dir_ / sub))
            log_warning("Orlune", "Could not create folder " + (data_dir_ / sub).string());
    // A save killed half-way leaves its temporary file; nothing else ever removes it.
    for (const char* sub : {"", "presets", "tunings", "midi_binding_presets"})
        remove_stale_temporaries(data_dir_ / sub);

    tuning_.store(std::make_shared<TuningSnapshot>());

    reference_notes_ = std::make_unique<ReferenceNotes>(
        [this](int note) { return ref_freq_for_midi(note); },
        [this](const std::function<void(MidiOutPort&)>& op) { broadcast(op); }, pool_,
        [this](int) { report_reference_note_refused(); });

    bindings_ = std::make_unique<MidiBindings>(data_dir_ / "midi_binding_presets" / "current.json");

    ports_ = std::make_unique<MidiPorts>(*config_.backend, &prefs_, clock_, &wake_);
    // A port lost without the user asking is handled by the worker, which owns the notes
    // that came from it and may post to the window without holding a lock.
    // The first input to become primary takes over every binding's device.
    ports_->set_retarget_hook([this](const std::string& device) {
        run_logged("Orlune", "Moving the bindings to " + device,
                   [&] { bindings_->retarget_to_device(device); });
    });
    ports_->set_lost_listener([this](MidiPorts::PortKind kind, const std::string& name) {
        enqueue(kind == MidiPorts::PortKind::input ? Command::lost_in : Command::lost_out, name);
    });
    // A chosen port that comes back is reopened by the worker too, in order with the commands.
    ports_->set_back_listener([this](MidiPorts::PortKind kind, const std::string& name) {
        enqueue(kind == MidiPorts::PortKind::input ? Command::back_in : Command::back_out, name);
    });
}

Engine::~Engine() {
    shutdown();
    join_analyses();
    reference_notes_.reset();
    if (worker_.joinable()) worker_.join();
    glide_mgr_ptr_.store(nullptr);
    glide_mgr_.reset();
    ports_.reset();
}

void Engine::set_hooks(EngineHooks hooks) {
    hooks_ = std::move(hooks);
}

// ---- ports -------------------------------------------------------------------------------

void Engine::enqueue(Command command, std::string port, std::uintptr_t source) {
    {
        std::lock_guard lk(cmd_mutex_);
        midi_cmd_q_.push_back({command, std::move(port), source});
    }
    wake_.wake();
}

PortResult Engine::connect_in(const std::string& name) {
    if (name.empty()) return {false, _("port_name_invalid")};
    enqueue(Command::set_in, name);
    restart_worker_if_stopped();
    return {true, name};
}

PortResult Engine::connect_out(const std::string& name) {
    if (name.empty()) return {false, _("port_name_invalid")};
    enqueue(Command::set_out, name);
    restart_worker_if_stopped();
    return {true, name};
}

void Engine::send_mpe_setup(const std::string& output) {
    run_logged("Orlune", "Set-up of " + output, [&] {
        const auto port = ports_->output_port(output);
        if (!port) return;
        // The keys' pitches of the tuning in force go with an MTS set-up; an MPE output keeps
        // them for a switch to MTS.
        if (TunedOutPort* tuned = port->tuned()) {
            if (tuned->is_mts()) {
                tuned->mts_setup(key_table(*tuning()));
                return;
            }
            tuned->mts_set_table(key_table(*tuning()));
        }
        mpe_init(port.get());
    });
}

void Engine::set_virtual_ports(bool on) {
    if (!ports_->record_virtual_setting(on)) {
        log_warning("Orlune", "This MIDI system cannot create ports of its own");
        post(UiStatus{_("midi_virtual_unsupported")});
        return;
    }
    enqueue(on ? Command::virtual_on : Command::virtual_off, {});
    restart_worker_if_stopped();
}

PortResult Engine::disconnect_in(const std::string& name) {
    std::uintptr_t source = 0;
    if (auto inputs = ports_->input_snapshot())
        for (const auto& e : *inputs)
            if (e.name == name) source = reinterpret_cast<std::uintptr_t>(e.port.get());
    auto result = ports_->disconnect_input(name);
    if (!result.ok || source == 0) return result;
    // The worker owns the notes and may still be handling messages it read from the input; it
    // ends them after those. Without a worker nothing else touches them.
    if (worker_alive_.load())
        enqueue(Command::release_in, name, source);
    else
        release_input(source, name);
    return result;
}

PortResult Engine::disconnect_out(const std::string& name) {
    // The snapshot is taken before the port lock, keeping the lock order.
    std::array<SoundingNote, 128> notes{};
    std::size_t count = 0;
    for (const auto& e : active_notes_snapshot())
        notes[count++] = {e.record.channel, e.record.out_note};
    return ports_->disconnect_output(name, std::span<const SoundingNote>(notes.data(), count));
}

// ---- tuning copies ----------------------------------------------------------------------

void Engine::update_tuning(const std::function<void(TuningSnapshot&)>& edit) {
    std::lock_guard lk(tuning_write_mutex_);
    auto next = std::make_shared<TuningSnapshot>(*tuning_.load());
    edit(*next);
    // MTS outputs hear of every key the change moves before a later note-on can sound on it
    // (each sends only when a key's pitch changed). Under the write lock, so that two edits
    // reach the outputs in the order they were published.
    const KeyTable table = key_table(*next);
    tuning_.store(std::move(next));
    run_logged("Orlune", "Tuning table to the MIDI outputs", [&] {
        broadcast([&table](MidiOutPort& p) {
            if (TunedOutPort* tuned = p.tuned()) tuned->mts_set_table(table);
        });
    });
}

void Engine::set_current_tonic(std::optional<int> pitch_class) {
    if (pitch_class) pitch_class = pitch_class_of(*pitch_class);
    update_tuning([&](TuningSnapshot& t) { t.tonic = pitch_class; });
    tavren_.set_tonic(pitch_class);
}

// ---- reference notes ---------------------------------------------------------------------

bool Engine::play_reference_note(int note, int duration_ms, ReferenceNoteOwner owner) {
    return reference_notes_->play_reference_note(note, duration_ms, owner);
}

void Engine::stop_reference_note(int note, ReferenceNoteOwner owner) {
    reference_notes_->stop_reference_note(note, owner);
}

void Engine::stop_reference_notes(ReferenceNoteOwner owner) {
    reference_notes_->stop_owner(owner);
}

void Engine::update_reference_pitches() {
    reference_notes_->update_reference_pitches();
}

void Engine::report_reference_note_refused() {
    post(UiStatus{_("reference_note_no_channel")});
}

void Engine::set_mode_name(const std::string& name, UiSink* window) {
    update_tuning([&](TuningSnapshot& t) { t.mode_name = name; });
    if (window) {
        window->refresh_mode_label();
        if (window->has_relay_panel()) window->set_tavren_mode_active(name == MODE_TAVREN);
    }
}

void Engine::set_loaded_tuning_name(std::optional<std::string> name, UiSink* window) {
    update_tuning([&](TuningSnapshot& t) { t.last_loaded_tuning_name = std::move(name); });
    if (window) window->refresh_mode_label();
}

std::optional<std::array<double, 12>> Engine::get_auto_mode_offsets() const {
    auto t = tuning();
    if (t->is_fixed()) return std::nullopt;
    std::array<double, 12> offsets{};
    const int tonic = t->tonic.value_or(0);
    for (const auto& e : active_notes_snapshot())
        offsets[static_cast<std::size_t>(pitch_class_of(e.note - tonic))] = e.record.cents;
    return offsets;
}

std::array<double, 12> Engine::get_current_targets_for_gui() const {
    auto t = tuning();
    if (!t->is_fixed()) {
        auto offsets = get_auto_mode_offsets();
        std::array<double, 12> targets{};
        for (std::size_t i = 0; i < 12; ++i)
            targets[i] = 100.0 * static_cast<double>(i) + (offsets ? (*offsets)[i] : 0.0);
        return targets;
    }
    return t->custom_targets;
}

// The common part of every switch into a fixed tuning: consonance off, no analysed tuning or
// loaded preset, the targets in force in the fixed mode (or a world tuning), glides off.
void Engine::enter_fixed_mode(const std::array<double, 12>& targets, UiSink* window,
                              TuningMode mode) {
    update_tuning([&](TuningSnapshot& t) {
        t.mode = mode;
        t.analyzed_active = false;
        t.analyzed_filename.reset();
        t.last_loaded_tuning_name.reset();
        t.custom_targets = targets;
        t.scale.reset();
    });
    clear_consonance_memory();
    glide_enabled_.store(false);
    if (window) window->set_glide_check_box(false);
}

// ---- glides ------------------------------------------------------------------------------

// A bend that bypasses the glides still goes through the manager when there is one: the
// channel may carry an earlier note's glide (an A4 change in the fixed modes), which would
// otherwise go on pulling this value towards that note's pitch.
void Engine::glide_set_now(int ch, double cents) {
    GlideManager* glide = glide_mgr_ptr_.load();
    if (glide && !tuning()->is_fixed())
        glide->set_now(ch, cents);
    else if (glide)
        glide->send_direct(ch, cents);
    else
        broadcast([ch, cents](MidiOutPort& port) { mpe_pitchbend(&port, ch, cents); });
}

void Engine::glide_set_target(int ch, double cents) {
    GlideManager* glide = glide_mgr_ptr_.load();
    if (glide && glide_enabled_.load() && !tuning()->is_fixed())
        glide->set_target(ch, cents);
    else if (glide)
        glide->send_direct(ch, cents);
    else
        broadcast([ch, cents](MidiOutPort& port) { mpe_pitchbend(&port, ch, cents); });
}

void Engine::create_glide_manager() {
    if (glide_mgr_) return;
    auto send = [this](int ch, double cents) {
        broadcast([ch, cents](MidiOutPort& port) { mpe_pitchbend(&port, ch, cents); });
    };
    // Mirrors gliding notes to the window's sliders and keys.
    auto window_hook = [this](int ch, double cents) {
        UiSink* w = window();
        if (!w || !glide_enabled_.load()) return;
        auto t = tuning();
        if (t->is_fixed() || !w->glide_check_box_on()) return;
        std::optional<int> note;
        for (const auto& e : active_notes_snapshot()) {
            if (e.record.channel == ch) {
                note = e.note;
                break;
            }
        }
        if (note) w->post(UiGlideUpdate{*note, cents - t->global_offset_cents()});
    };
    glide_mgr_ = std::make_unique<GlideManager>(send, glide_time_ms_.load(), GLIDE_TICK_MS,
                                                window_hook, clock_, config_.start_glide_ticker);
    glide_mgr_ptr_.store(glide_mgr_.get());
}

// ---- learn -------------------------------------------------------------------------------

void Engine::set_midi_learn_pending(bool pending) {
    learn_pending_.store(pending);
    // The worker must see the request before the user's next message arrives, so that it
    // flushes only what was pending before.
    wake_.wake();
}

// ---- state -------------------------------------------------------------------------------

ActiveNotesSnapshot Engine::active_notes_snapshot() const {
    std::lock_guard lk(engine_mutex_);
    return notes_.snapshot();
}

bool Engine::sustain_down() const {
    std::lock_guard lk(engine_mutex_);
    return sustain_down_;
}

std::optional<int> Engine::cached_variant(int pitch_class) const {
    std::lock_guard lk(engine_mutex_);
    return variant_by_class_[static_cast<std::size_t>(pitch_class_of(pitch_class))];
}

int Engine::active_count(int pitch_class) const {
    std::lock_guard lk(engine_mutex_);
    return active_count_by_class_[static_cast<std::size_t>(pitch_class_of(pitch_class))];
}

void Engine::post(UiEvent event) {
    if (UiSink* w = window()) {
        run_logged("Orlune", "Posting to the window", [&] { w->post(std::move(event)); });
    }
}

// ---- shutdown ----------------------------------------------------------------------------

void Engine::shutdown() {
    if (shut_down_.exchange(true)) return;
    running_.store(false);
    wake_.wake();
    stop_relay_thread();
    if (GlideManager* glide = glide_mgr_ptr_.load()) {
        run_logged("Orlune", "Stopping the glides", [glide] { glide->stop(); });
    }
    reference_notes_->stop_all();
    // A pedal press thru passed would stay down in the synthesisers after the program is gone.
    std::uint16_t pedals = 0;
    {
        std::lock_guard lk(engine_mutex_);
        pedals = take_thru_pedals_locked(std::nullopt);
    }
    send_pedal_releases(pedals);
    auto cleanup_resources = [this] {
        // The notes end first, then the keys an MTS output tuned go back to equal temperament,
        // so that the synthesiser plays in tune for whatever comes after Orlune; only then do
        // the ports close (a close delivers what was queued).
        broadcast([](MidiOutPort& port) {
            mpe_all_notes_off(&port);
            mpe_restore_tuning(&port);
        });
        ports_->close_all();
    };
    cleanup_resources();
    bool has_worker;
    {
        // running_ is false now, so no restart can follow this look.
        std::lock_guard lk(worker_start_mutex_);
        has_worker = worker_.joinable();
    }
    if (has_worker) {
        std::unique_lock lk(worker_done_mutex_);
        if (!worker_done_cv_.wait_for(lk, std::chrono::milliseconds(1500),
                                      [this] { return !worker_alive_.load(); }))
            log_warning("Orlune", "MIDI worker did not stop within 1.5 s");
    }
    // Anything the worker opened meanwhile is closed too; the recorded selection stays.
    cleanup_resources();
    prefs_.flush_last_tuning();
    std::lock_guard lk(worker_start_mutex_);
    if (worker_.joinable() && !worker_alive_.load()) worker_.join();
}

} // namespace orlune
