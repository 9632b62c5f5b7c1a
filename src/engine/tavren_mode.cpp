// The Tavren automat in the engine: the field relay system and its timing thread, the Tavren
// branch of the note-on, the relay-panel status, and the activation of the Tavren mode.
#include <chrono>
#include <thread>

#include <pthread.h>

#include "adaptive/variant_selector.hpp"
#include "core/log.hpp"
#include "engine/engine.hpp"
#include "tuning/tavren_tables.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

void Engine::create_relay_system() {
    if (relay_) return;
    FieldRelayOptions options;
    options.clock = &clock_; // the analyzer and the voting read the same clock as the relays
    options.initial_field = PitchField::RF1;
    options.tavren = &tavren_;
    relay_ = std::make_unique<FieldRelaySystem>(options);
    // Both run after the relay system has let go of its mutex.
    relay_->set_on_field_change([this](std::optional<PitchField>, PitchField) {
        if (UiSink* w = window()) w->refresh_mode_label();
    });
    relay_->set_on_variant_cache_reset([this] { reset_variant_cache(); });
    relay_ptr_.store(relay_.get());
}

void Engine::start_relay_thread() {
    if (relay_thread_.joinable() || !relay_system()) return;
    relay_thread_ = std::thread([this] {
#if defined(__linux__)
        pthread_setname_np(pthread_self(), "orlune-relay");
#endif
        while (running_.load()) {
            auto pause = std::chrono::milliseconds(10);
            bool quiet = false;
            try {
                if (FieldRelaySystem* relay = relay_system()) {
                    relay->update(clock_.now());
                    quiet = relay->is_quiescent();
                }
            } catch (const std::exception& e) {
                log_warning("FieldRelay", std::string("Relay update failed: ") + e.what());
                pause = std::chrono::milliseconds(100);
            } catch (...) {
                log_failure("FieldRelay", "Relay update");
                pause = std::chrono::milliseconds(100);
            }
            std::unique_lock lk(relay_thread_mutex_);
            // Nothing can change until a key moves: sleep until one does (no 100 wake-ups a
            // second on an idle stage).
            if (quiet)
                relay_thread_cv_.wait(lk, [this] { return relay_wake_ || !running_.load(); });
            else
                relay_thread_cv_.wait_for(lk, pause, [this] { return !running_.load(); });
            relay_wake_ = false;
        }
    });
}

void Engine::wake_relay_thread() {
    {
        std::lock_guard lk(relay_thread_mutex_);
        relay_wake_ = true;
    }
    relay_thread_cv_.notify_one();
}

void Engine::stop_relay_thread() {
    wake_relay_thread();
    if (relay_thread_.joinable() && relay_thread_.get_id() != std::this_thread::get_id())
        relay_thread_.join();
}

int Engine::select_variant_for(int pc, std::optional<int> skip_note) const {
    return select_variant_for(pc, skip_note, tavren_.field());
}

int Engine::select_variant_for(int pc, std::optional<int> skip_note,
                               std::optional<PitchField> field) const {
    // Engine lock held. Pairs of the sounding notes whose variant is known, in start order.
    std::array<NoteVariant, 128> pairs{};
    std::size_t count = 0;
    for (const auto& e : notes_.snapshot()) {
        if (skip_note && e.note == *skip_note) continue;
        if (e.record.variant) pairs[count++] = {e.record.pitch_class, *e.record.variant};
    }
    return simple_variant_selector(pc, std::span(pairs.data(), count), field);
}

std::size_t Engine::tune_struck_chord_locked(int note, double now, double offset,
                                             VariantMoves& moves) {
    // One entry per sounding class at the variant it sounds at; a class is free when every one
    // of its keys went down within the window (the new key, about to sound at its cached
    // variant, counts as going down now).
    std::array<std::optional<int>, 12> sounds_at{};
    std::array<bool, 12> held_before{};
    const auto new_pc = static_cast<std::size_t>(pitch_class_of(note));
    sounds_at[new_pc] = variant_by_class_[new_pc].value_or(1);
    std::size_t struck = 1;
    for (const auto& e : notes_.snapshot()) {
        const auto pc = static_cast<std::size_t>(e.record.pitch_class);
        if (!sounds_at[pc]) sounds_at[pc] = e.record.variant.value_or(1);
        if (now - e.record.started >= TAVREN_STRUCK_CHORD_WINDOW_S)
            held_before[pc] = true;
        else if (pc != new_pc)
            ++struck;
    }
    if (struck < 2 || held_before[new_pc]) return 0;

    std::array<ChordClass, 12> chord{};
    std::size_t count = 0;
    for (std::size_t pc = 0; pc < 12; ++pc)
        if (sounds_at[pc])
            chord[count++] = {static_cast<int>(pc), *sounds_at[pc], !held_before[pc]};
    if (!tune_struck_chord(std::span(chord.data(), count), tavren_.field())) return 0;

    const ActiveNotesSnapshot sounding = notes_.snapshot();
    std::size_t moved = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ChordClass& c = chord[i];
        if (!c.free || c.variant == sounds_at[static_cast<std::size_t>(c.pitch_class)]) continue;
        variant_by_class_[static_cast<std::size_t>(c.pitch_class)] = c.variant;
        const double cents = tavren_tuning[static_cast<std::size_t>(c.pitch_class)][c.variant];
        for (const auto& e : sounding) {
            if (e.record.pitch_class != c.pitch_class) continue;
            ActiveNote* r = notes_.find(e.note);
            r->variant = c.variant;
            r->cents = cents;
            // Still part of the attack: a jump, not a glide.
            glide_set_now(r->channel, cents + offset);
            moves[moved++] = {e.note, cents, c.variant};
        }
    }
    return moved;
}

bool Engine::tavren_follow_relay(int note) {
    FieldRelaySystem* relay = relay_system();
    if (!relay) return false;
    const double t = clock_.now();
    relay->note_on(note, t);
    relay->update(t);
    wake_relay_thread();
    const auto field = relay->get_active_field();
    if (!field) return false;
    if (tavren_.field() == field) return false;
    tavren_.set_field(field);
    {
        std::lock_guard lk(engine_mutex_);
        variant_by_class_.fill(std::nullopt); // the counts stay
    }
    if (UiSink* w = window()) w->refresh_mode_label();
    retune_active_notes_tavren(window());
    return true;
}

void Engine::refresh_relay_status(bool advance) {
    UiSink* w = window();
    FieldRelaySystem* relay = relay_system();
    if (!w || !relay || !w->has_relay_panel()) return;
    try {
        if (advance) relay->update(clock_.now());
        RelayStatus status;
        if (auto field = relay->get_active_field())
            status.active_field = pitch_field_number(*field);
        const auto allowed = relay->get_allowed_variants_from_field();
        // The panel's lamps: the one place the fixed sets become lists.
        auto classes = [](const ClassSet& set) {
            std::set<int> out;
            for (int pc = 0; pc < 12; ++pc)
                if (set[static_cast<std::size_t>(pc)]) out.insert(pc);
            return out;
        };
        status.sm_notes = classes(allowed[0]);
        status.z_notes = classes(allowed[1]);
        status.sh_notes = classes(allowed[2]);
        status.active_notes = classes(relay->get_active_pitch_classes());
        for (const auto& e : active_notes_snapshot())
            if (e.record.variant)
                status.active_notes_with_variants[static_cast<std::size_t>(e.record.pitch_class)] =
                    e.record.variant;
        w->update_tavren_relay_status(status);
    } catch (const std::exception& e) {
        log_debug("Orlune", std::string("Relay status refresh failed: ") + e.what());
    }
}

void Engine::activate_tavren_auto(UiSink* window, bool preserve_tonic, bool skip_save) {
    update_tuning([](TuningSnapshot& t) {
        t.mode = TuningMode::tavren;
        t.analyzed_active = false;
        t.analyzed_filename.reset();
        t.scale.reset();
        t.last_loaded_tuning_name.reset();
    });
    if (!preserve_tonic) {
        set_current_tonic(std::nullopt);
        if (FieldRelaySystem* relay = relay_system()) relay->clear_tonic_lock();
    }
    // No field: the relay system chooses one from what is played, and until it does the
    // variants follow the tonic's three fields (all three variants without a tonic).
    tavren_.set_field(std::nullopt);
    const auto tonic = get_current_tonic();
    const std::optional<std::string> tonic_name =
        tonic ? std::optional<std::string>(note_names[*tonic]) : std::nullopt;
    glide_enabled_.store(true);
    if (window) window->set_glide_check_box(true);
    clear_consonance_memory();
    run_logged("AutoModes", "Clearing the variant cache", [this] { reset_variant_cache(); });
    log_info("AutoModes", "Tavren Auto-Reint aktivert - grunntone: " +
                              (tonic_name ? *tonic_name : std::string("fritt (alle felt)")));
    if (window) window->sync_tonic_display();
    set_mode_name(std::string(MODE_TAVREN), window);
    if (window) {
        window->start_auto_mode_display();
        window->post(UiTonic{});
    }
    if (!skip_save) {
        LastTuningSave save;
        save.mode = std::string(MODE_TAVREN);
        save.tonic = tonic_name;
        save.a4_hz = get_a4();
        save.glide_enabled = true; // as switched on above, so a restart finds it so
        save_last_tuning(save);
    }
}

} // namespace orlune
