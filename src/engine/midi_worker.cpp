// The MIDI worker: the only reader of MIDI input. Each pass runs the queued port commands,
// reads every open input and turns each message into MPE output on every open output.
#include <algorithm>
#include <cmath>
#include <thread>

#include <pthread.h>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "engine/engine.hpp"
#include "engine/mpe.hpp"
#include "engine/pitch_model.hpp"
#include "midi/midi_thru.hpp"
#include "tuning/tavren_tables.hpp"

namespace orlune {

namespace {

// Longest sleep between passes: commands and input wake the worker at once, so this only
// bounds how late housekeeping (the vanished-port check) runs.
constexpr double IDLE_WAIT_S = 0.25;
constexpr int MAX_PASS_FAILURES = 3;

} // namespace

void Engine::start_worker(UiSink* window) {
    std::lock_guard lk(worker_start_mutex_);
    if (worker_.joinable()) return;
    window_.store(window);
    worker_alive_.store(true);
    worker_ = std::thread([this] { worker_main(); });
}

void Engine::restart_worker_if_stopped() {
    std::lock_guard lk(worker_start_mutex_);
    if (!running_.load() || worker_alive_.load() || !worker_.joinable()) return;
    worker_.join(); // it has ended, or is about to
    worker_alive_.store(true);
    worker_ = std::thread([this] { worker_main(); });
    log_info("Orlune", "MIDI worker started again");
}

void Engine::worker_main() {
    worker_thread_id_.store(std::this_thread::get_id());
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "orlune-midi");
#endif
    int failures = 0;
    while (running_.load() && failures < MAX_PASS_FAILURES) {
        try {
            run_worker_pass();
        } catch (const std::exception& e) {
            ++failures;
            log_error("Orlune", std::string("MIDI worker pass failed: ") + e.what());
        } catch (...) {
            ++failures;
            log_error("Orlune", "MIDI worker pass failed");
        }
    }
    {
        std::lock_guard lk(worker_done_mutex_);
        worker_alive_.store(false);
    }
    worker_done_cv_.notify_all();
    // Said only once the worker counts as stopped, so that a connection the user makes on
    // reading it starts a new one.
    if (failures >= MAX_PASS_FAILURES) {
        log_error("Orlune", "MIDI worker stopped after three failures; MIDI is not handled "
                            "until a port is connected again");
        post(UiStatus{_("midi_worker_stopped")});
    }
}

void Engine::process_commands() {
    for (;;) {
        QueuedCommand cmd;
        {
            std::lock_guard lk(cmd_mutex_);
            if (midi_cmd_q_.empty()) return;
            cmd = std::move(midi_cmd_q_.front());
            midi_cmd_q_.pop_front();
        }
        switch (cmd.command) {
        case Command::set_in: {
            auto [ok, info] = ports_->connect_input(cmd.port);
            post(UiStatus{_("midi_input_short") + ": " + info});
            if (ok) post(UiInSelected{info});
            break;
        }
        case Command::set_out: {
            auto [ok, info] = ports_->connect_output(cmd.port);
            // Every synthesiser needs the bend range, not only the first one opened: a later
            // output would otherwise play every note mistuned.
            if (ok) send_mpe_setup(info);
            post(UiStatus{_("midi_output_short") + ": " + info});
            if (ok) post(UiOutSelected{info});
            break;
        }
        case Command::lost_in:
            release_lost_input(cmd.port);
            post(UiStatus{_("midi_port_not_available") + " " + cmd.port});
            post(UiRefreshMidiInputs{});
            break;
        case Command::lost_out:
            if (!ports_->has_outputs()) release_all_notes("the last MIDI output vanished");
            post(UiStatus{_("midi_port_not_available") + " " + cmd.port});
            post(UiRefreshMidiOutputs{});
            break;
        case Command::back_in: reconnect_port(true, cmd.port); break;
        case Command::back_out: reconnect_port(false, cmd.port); break;
        case Command::release_in: release_input(cmd.source, cmd.port); break;
        case Command::virtual_on: open_virtual_ports(); break;
        case Command::virtual_off: close_virtual_ports(); break;
        case Command::panic: panic(); break;
        case Command::set_protocol:
            switch_output_protocol(cmd.port,
                                   cmd.source ? OutputProtocol::mts : OutputProtocol::mpe);
            break;
        }
    }
}

void Engine::open_virtual_ports() {
    // Switched off again before this command ran: nothing to open.
    if (!ports_->virtual_ports_enabled()) return;
    const auto [ok, info] = ports_->open_virtual_ports();
    if (!ok) {
        log_warning("Orlune", "Own MIDI ports: " + info);
        post(UiStatus{info});
        return;
    }
    if (info.empty()) return; // open already
    // Whoever is connected at creation (an ALSA subscriber that came early) needs the range.
    send_mpe_setup(ports_->virtual_port_names().out);
    log_info("Orlune", "Own MIDI ports open: " + info);
    post(UiStatus{fill_placeholders(_("midi_virtual_on"), {{"name", info}})});
    post(UiRefreshMidiInputs{});
    post(UiRefreshMidiOutputs{});
}

void Engine::close_virtual_ports() {
    const auto names = ports_->virtual_port_names();
    std::uintptr_t source = 0;
    for (const auto& e : *ports_->input_snapshot())
        if (!names.in.empty() && e.name == names.in)
            source = reinterpret_cast<std::uintptr_t>(e.port.get());
    std::array<SoundingNote, 128> notes{};
    std::size_t count = 0;
    for (const auto& e : active_notes_snapshot())
        notes[count++] = {e.record.channel, e.record.out_note};
    ports_->close_virtual_ports(std::span<const SoundingNote>(notes.data(), count));
    if (names.in.empty() && names.out.empty()) return; // were not open
    // What was played into the own input can no longer be released through it.
    if (source != 0) release_input(source, names.in);
    if (!ports_->has_outputs()) release_all_notes("the own MIDI output closed");
    log_info("Orlune", "Own MIDI ports closed");
    post(UiStatus{_("midi_virtual_off")});
    post(UiRefreshMidiInputs{});
    post(UiRefreshMidiOutputs{});
}

void Engine::reconnect_port(bool input, const std::string& name) {
    const auto [ok, info] = input ? ports_->reconnect_input(name) : ports_->reconnect_output(name);
    const bool told = std::erase(reconnect_failed_, name) > 0;
    if (!ok) {
        // Empty: let go of by the user, or open already. Otherwise the next listing tries
        // again; the reason is told once.
        if (!info.empty()) {
            if (!told)
                log_warning("Orlune", "MIDI port " + name + " is back but did not open: " + info);
            reconnect_failed_.push_back(name);
        }
        return;
    }
    // The synthesiser is a new one: it needs the bend range like any output just connected.
    if (!input) send_mpe_setup(name);
    log_warning("Orlune", std::string("MIDI ") + (input ? "input " : "output ") + name +
                              " is back and connected again");
    post(UiStatus{fill_placeholders(_("midi_port_reconnected"), {{"name", name}})});
    if (input)
        post(UiInSelected{name});
    else
        post(UiOutSelected{name});
}

void Engine::release_all_notes(const std::string& reason) {
    std::array<int, 128> ended{};
    std::size_t count = 0;
    {
        std::lock_guard lk(engine_mutex_);
        for (const auto& e : notes_.snapshot()) {
            end_note_locked(e.note, e.record);
            decrease_class_count_locked(e.record.pitch_class, /*keep_variant=*/false);
            ended[count++] = e.note;
        }
        sustained_pending_off_.reset();
        // The synthesisers that had the pedal down are gone with their sound.
        take_thru_pedals_locked(std::nullopt);
    }
    for (std::size_t i = 0; i < count; ++i)
        post(UiOff{ended[i]});
    if (count > 0)
        log_warning("Orlune", "Ended " + std::to_string(count) + " sounding notes: " + reason);
}

// A keyboard that vanished can no longer release its keys: its notes end now, and a pedal it
// held down is lifted, so nothing keeps sounding on the synthesisers.
void Engine::release_lost_input(const std::string& name) {
    std::uintptr_t source = 0;
    for (const auto& e : *ports_->input_snapshot())
        if (e.name == name) source = reinterpret_cast<std::uintptr_t>(e.port.get());
    ports_->lose_input(name);
    if (source != 0) release_input(source, name);
}

void Engine::release_input(std::uintptr_t source, const std::string& name) {
    std::array<int, 128> ended{};
    std::size_t count = 0;
    bool pedal_lifted = false;
    std::uint16_t pedals = 0;
    {
        std::lock_guard lk(engine_mutex_);
        for (const auto& e : notes_.snapshot()) {
            if (e.record.source != source) continue;
            end_note_locked(e.note, e.record);
            sustained_pending_off_.reset(static_cast<std::size_t>(e.note));
            decrease_class_count_locked(e.record.pitch_class, /*keep_variant=*/false);
            ended[count++] = e.note;
        }
        if (sustain_down_ && sustain_source_ == source) {
            sustain_down_ = false;
            pedal_lifted = true;
        }
        pedals = take_thru_pedals_locked(source);
    }
    for (std::size_t i = 0; i < count; ++i)
        post(UiOff{ended[i]});
    if (pedal_lifted) {
        post(UiSustain{false});
        sustain_change(0, 0);
    } else if (count > 0) {
        retune_consonance_mode(window());
    }
    // Thru passed the input's pedal press to the synthesisers; its release will never come.
    send_pedal_releases(pedals);
    if (count > 0 || pedal_lifted || pedals != 0)
        log_warning("Orlune", "Released " + std::to_string(count) + " notes" +
                                  (pedal_lifted || pedals != 0 ? " and the pedal" : "") +
                                  " of the input " + name);
}

std::uint16_t Engine::take_thru_pedals_locked(std::optional<std::uintptr_t> source) {
    std::uint16_t taken = 0;
    for (int ch = 1; ch <= 16; ++ch) {
        const auto bit = static_cast<std::uint16_t>(1u << (ch - 1));
        if ((thru_pedal_down_ & bit) &&
            (!source || thru_pedal_source_[static_cast<std::size_t>(ch - 1)] == *source))
            taken |= bit;
    }
    thru_pedal_down_ &= static_cast<std::uint16_t>(~taken);
    return taken;
}

void Engine::send_pedal_releases(std::uint16_t channels) {
    for (int ch = 1; ch <= 16; ++ch) {
        if (!(channels & (1u << (ch - 1)))) continue;
        run_logged("Orlune", "Releasing the synthesisers' pedal", [this, ch] {
            ports_->send_to_all(MidiMessage::control_change(ch, MIDI_CC_SUSTAIN, 0));
        });
    }
}

void Engine::note_thru_pedal_locked(const MidiMessage& passed, std::uintptr_t source) {
    const int ch = passed.channel();
    if (ch < 1 || ch > 16) return;
    const auto bit = static_cast<std::uint16_t>(1u << (ch - 1));
    if (passed.value() >= 64) {
        thru_pedal_down_ |= bit;
        thru_pedal_source_[static_cast<std::size_t>(ch - 1)] = source;
    } else {
        thru_pedal_down_ &= static_cast<std::uint16_t>(~bit);
    }
}

void Engine::run_worker_pass() {
    process_commands();
    // A program connected to the own output: it needs the bend range like any synthesiser.
    if (auto own = ports_->take_virtual_peer_connected())
        run_logged("Orlune", "MPE set-up of the own output", [&] { mpe_init(own.get()); });
    auto inputs = ports_->input_snapshot();
    // Devices can vanish without a failed send (a JACK peer that quits): a fresh listing every
    // few seconds tells, while any port is open or chosen.
    // The same listing finds a chosen port that was absent when the system offers it again.
    if (ports_->has_ports_to_watch()) ports_->refresh_cache_if_stale();
    if (!inputs || inputs->empty()) {
        wake_.wait_for(IDLE_WAIT_S);
        return;
    }
    // Learn start: what was pending before the request must not become the binding.
    const bool learning = learn_pending_.load();
    if (learning && !learn_was_active_) {
        learn_was_active_ = true;
        MidiMessage discard;
        for (const auto& e : *inputs)
            while (e.port->read(discard)) {
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
    learn_was_active_ = learning;

    bool handled_any = false;
    for (const auto& e : *inputs) {
        if (e.port->is_closed()) continue;
        const auto source = reinterpret_cast<std::uintptr_t>(e.port.get());
        MidiMessage m;
        while (e.port->read(m)) {
            handled_any = true;
            handle_message(m, e.name, source);
        }
        if (std::size_t lost = e.port->take_overflow_count())
            log_warning("Orlune", "MIDI input " + e.name + " overflowed; " + std::to_string(lost) +
                                      " messages were lost");
    }
    if (!handled_any) wake_.wait_for(IDLE_WAIT_S);
}

void Engine::handle_message(const MidiMessage& m, std::string_view port_name,
                            std::uintptr_t source) {
    const std::string_view device = port_name.empty() ? std::string_view("*") : port_name;
    const MidiType type = m.type();

    if (hooks_.message_tap) hooks_.message_tap(m);

    // Learn capture takes the message whole.
    if (learn_pending_.load()) {
        if (type == MidiType::note_off) return; // the request stays pending
        MidiInPort* port = nullptr;
        for (const auto& e : *ports_->input_snapshot())
            if (reinterpret_cast<std::uintptr_t>(e.port.get()) == source) port = e.port.get();
        learn_capture(m, device, port);
        return;
    }

    if (thru_enabled() && ports_->has_outputs() && should_thru(m)) pass_thru(m, source);
    if (apply_binding(m, device)) return;

    // The message's own effect on the notes.
    switch (type) {
    case MidiType::control_change:
        if (m.control() == MIDI_CC_SUSTAIN) {
            sustain_change(m.value(), source);
        } else if (m.control() == MIDI_CC_TIMBRE) {
            const int value = m.value();
            broadcast([value](MidiOutPort& p) { mpe_cc74(&p, MPE_MASTER_CH, value); });
        }
        return;
    case MidiType::polytouch: {
        int channel = 0;
        {
            std::lock_guard lk(engine_mutex_);
            if (const ActiveNote* r = notes_.find(m.note())) channel = r->channel;
        }
        if (channel) {
            const int value = m.value();
            broadcast([channel, value](MidiOutPort& p) { mpe_ch_pressure(&p, channel, value); });
        }
        return;
    }
    case MidiType::note_on:
        if (m.velocity() > 0)
            note_on(m.note(), m.velocity(), source, m.channel());
        else
            note_off(m.note(), NoteRelease::of(m));
        return;
    case MidiType::note_off: note_off(m.note(), NoteRelease::of(m)); return;
    default: return;
    }
}

void Engine::pass_thru(const MidiMessage& m, std::uintptr_t source) {
    const MidiMessage out = THRU_TARGET_CHANNEL ? m.with_channel(*THRU_TARGET_CHANNEL) : m;
    run_logged("Orlune", "MIDI thru", [&] {
        ports_->send_to_all([&out](MidiOutPort& port) {
            port.send(out);
            // A program or bank chosen on the keyboard reaches the member channels too.
            mpe_spread_sound_choice(&port, out);
        });
    });
    // Where the synthesisers' pedal went down, so that it can be lifted if the input goes.
    if (m.type() == MidiType::control_change && m.control() == MIDI_CC_SUSTAIN) {
        std::lock_guard lk(engine_mutex_);
        note_thru_pedal_locked(out, source);
    }
}

bool Engine::apply_binding(const MidiMessage& m, std::string_view device) {
    if (bindings_->empty()) return false;
    auto hit = bindings_->lookup_binding(device, m);
    if (!hit) return false;
    // A failed action counts as no binding.
    // A key's or button's release: a note-off, or a controller back at 0.
    const bool release = m.type() == MidiType::note_off ||
                         (m.type() == MidiType::note_on && m.velocity() == 0) ||
                         (m.type() == MidiType::control_change && m.value() == 0);
    try {
        apply_midi_action(hit->second, window(), release);
    } catch (const std::exception& e) {
        log_warning("MIDIActions", std::string("Action failed: ") + e.what());
        return false;
    } catch (...) {
        log_failure("MIDIActions", "Action");
        return false;
    }
    // A bound note, program change, pedal or timbre controller does nothing else; other bound
    // messages go on.
    const MidiType type = m.type();
    if (type == MidiType::note_on || type == MidiType::note_off || type == MidiType::program_change)
        return true;
    return type == MidiType::control_change &&
           (m.control() == MIDI_CC_TIMBRE || m.control() == MIDI_CC_SUSTAIN);
}

void Engine::sustain_change(int value, std::uintptr_t source) {
    const bool down = value >= 64;
    bool changed = false;
    std::array<int, 128> ended{};
    std::size_t count = 0;
    {
        std::lock_guard lk(engine_mutex_);
        if (down != sustain_down_) {
            sustain_down_ = down;
            changed = true;
        }
        if (down) sustain_source_ = source;
        if (!down) {
            for (int n = 0; n < 128; ++n) {
                if (!sustained_pending_off_[static_cast<std::size_t>(n)]) continue;
                if (const ActiveNote* r = notes_.find(n)) {
                    const ActiveNote record = *r;
                    end_note_locked(n, record);
                    decrease_class_count_locked(record.pitch_class, /*keep_variant=*/false);
                    ended[count++] = n;
                }
            }
            sustained_pending_off_.reset();
        }
    }
    if (changed) post(UiSustain{down});
    for (std::size_t i = 0; i < count; ++i)
        post(UiOff{ended[i]});
    retune_consonance_mode(window());
}

void Engine::end_note_locked(int note, const ActiveNote& record) {
    const int ch = record.channel;
    const int out = record.out_note;
    const NoteRelease release = record.release;
    broadcast([ch, out, release](MidiOutPort& p) { mpe_note_off(&p, ch, out, release); });
    if (snap_back_enabled_.load()) {
        run_logged("Orlune", "Snap-back bend",
                   [&] { broadcast([ch](MidiOutPort& p) { mpe_pitchbend(&p, ch, 0.0); }); });
    }
    if (GlideManager* glide = glide_mgr_ptr_.load()) glide->clear_channel(ch);
    pool_.release_member_channel(ch);
    notes_.erase(note);
}

void Engine::decrease_class_count_locked(int pitch_class, bool keep_variant) {
    int& count = active_count_by_class_[static_cast<std::size_t>(pitch_class)];
    if (count > 0) --count;
    if (count == 0 && !keep_variant)
        variant_by_class_[static_cast<std::size_t>(pitch_class)].reset();
}

// What a note-on decided under the engine lock, for the window once the lock is released.
struct Engine::NoteStart {
    std::shared_ptr<const TuningSnapshot> tuning; // as the note started
    bool consonance = false;
    VariantMoves moves; // struck notes that moved with this key
    std::size_t moved = 0;
    std::optional<UiOn> on_event; // none when the note found no channel
};

void Engine::note_on(int n, int v, std::uintptr_t source, int channel) {
    UiSink* w = window();
    const bool relay_panel = w && w->has_relay_panel();

    {
        std::lock_guard lk(engine_mutex_);
        end_retriggered_note_locked(n);
    }

    // The Tavren mode first tells the relay system, which may switch the field and retune the
    // sounding notes; that takes the engine lock itself.
    {
        const auto t = tuning();
        if (t->is_tavren_mode()) tavren_follow_relay(n);
    }

    const double now = clock_.now();
    NoteStart started;
    {
        std::lock_guard lk(engine_mutex_);
        start_note_locked(n, v, source, channel, now, started);
    }
    post_note_start(started, w, relay_panel);
}

void Engine::end_retriggered_note_locked(int n) {
    // The key's earlier note ends first and may give up its channel to this one.
    ActiveNote* old = notes_.find(n);
    if (!old) return;
    const ActiveNote record = *old;
    notes_.erase(n);
    // The key is struck again, not let go: no release velocity.
    const int ch = record.channel, out = record.out_note;
    broadcast([ch, out](MidiOutPort& p) { mpe_note_off(&p, ch, out); });
    // A held record was already uncounted at its release; a sounding one is replaced by the new
    // note, so the class keeps its count (and its variant).
    if (!sustained_pending_off_[static_cast<std::size_t>(n)])
        decrease_class_count_locked(pitch_class_of(n), /*keep_variant=*/true);
    sustained_pending_off_.reset(static_cast<std::size_t>(n));
    // The channel may go to a reference note before this note takes one again: no glide of the
    // old note may follow it there.
    if (GlideManager* glide = glide_mgr_ptr_.load()) glide->clear_channel(ch);
    pool_.release_member_channel(ch);
}

void Engine::start_note_locked(int n, int v, std::uintptr_t source, int in_channel, double now,
                               NoteStart& started) {
    // Read under the lock: an A4 change shifts exactly the notes that started before it.
    started.tuning = tuning();
    const TuningSnapshot& t = *started.tuning;
    const double offset = t.global_offset_cents();
    const int pc = pitch_class_of(n);
    started.consonance = t.is_consonance();

    // Pitch. A consonance mode starts the note on its key and re-solves the chord once the
    // lock is released; the fixed and Tavren modes know the pitch now.
    NotePitch pitch{n, offset, 0.0, offset};
    std::optional<int> variant = 0;
    if (!started.consonance) {
        const bool fixed = t.is_fixed();
        if (fixed && t.scale && !fixed_key_cents(t, n)) return; // a silent key of the scale
        auto& cached = variant_by_class_[static_cast<std::size_t>(pc)];
        if ((!fixed || !t.tonic) && !cached) cached = select_variant_for(pc, n);
        // A note that finds no channel is dropped and joins no chord.
        if (!fixed && (pool_.get_free_member_channel() || ports_->has_mts_outputs()))
            started.moved = tune_struck_chord_locked(n, now, offset, started.moves);
        pitch = fixed ? fixed_pitch(n, t) : tavren_pitch(n, cached.value_or(1), offset);
        variant = cached;
    }

    // Channel: the bend goes out before the note-on.
    // Beyond the fifteen member channels a note still sounds on the MTS outputs.
    auto ch = pool_.take_free_member_channel();
    if (!ch && ports_->has_mts_outputs()) ch = pool_.take_free_extra_voice();
    if (!ch) return;
    const int chan = *ch;
    glide_set_now(chan, pitch.bend);
    const int out = pitch.out_note;
    broadcast([chan, out, v, n, in_channel](MidiOutPort& p) {
        mpe_note_on(&p, chan, out, v, n, in_channel);
    });

    // Record. The struck-chord window counts only the notes a Tavren or fixed key started.
    ActiveNote rec;
    rec.pitch_class = pc;
    rec.variant = variant;
    rec.channel = chan;
    rec.out_note = out;
    rec.cents = pitch.cents;
    rec.source = source;
    if (!started.consonance) rec.started = now;
    notes_.insert(n, rec);
    ++active_count_by_class_[static_cast<std::size_t>(pc)];
    started.on_event = UiOn{n, pitch.shown, variant, v, out};
}

void Engine::post_note_start(const NoteStart& started, UiSink* w, bool relay_panel) {
    if (!started.on_event) return; // dropped: nothing moved either
    // The struck notes that moved with this key, before its own "on".
    const bool keyboard = w && w->has_keyboard_view();
    for (std::size_t i = 0; i < started.moved; ++i) {
        const VariantMove& m = started.moves[i];
        post(UiUpdate{m.note, m.cents, std::nullopt, {}});
        if (keyboard) w->update_key(m.note, m.cents, m.variant);
    }
    if (started.consonance) {
        post(*started.on_event);
        retune_consonance_mode(w);
        return;
    }
    if (relay_panel && started.tuning->is_fixed()) refresh_relay_status(true);
    post(*started.on_event);
    if (relay_panel) refresh_relay_status(false);
}

void Engine::note_off(int n, NoteRelease release) {
    if (FieldRelaySystem* relay = relay_system()) {
        run_logged("FieldRelay", "Relay note-off", [&] { relay->note_off(n, clock_.now()); });
        wake_relay_thread();
    }
    const bool tavren = tuning()->is_tavren_mode();
    UiSink* w = window();
    const bool relay_panel = w && w->has_relay_panel();
    bool ended = false;
    {
        std::lock_guard lk(engine_mutex_);
        ActiveNote* r = notes_.find(n);
        if (!r) return;
        ActiveNote record = *r;
        if (sustain_down_) {
            // A second release of a key already held changes nothing (and must not uncount
            // its class twice).
            if (record.held) return;
            r->held = true;
            // The pedal ends it later as its key was let go now.
            r->release = release;
            sustained_pending_off_.set(static_cast<std::size_t>(n));
            decrease_class_count_locked(record.pitch_class, tavren);
        } else {
            record.release = release;
            end_note_locked(n, record);
            decrease_class_count_locked(record.pitch_class, tavren);
            ended = true;
        }
    }
    if (ended) {
        post(UiOff{n});
        retune_consonance_mode(w);
    }
    if (relay_panel) refresh_relay_status(false);
}

} // namespace orlune
