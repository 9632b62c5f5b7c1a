// The tonic: choosing one (the tuning moves with it, and the Tavren automat moves to the
// tonic's field) and moving the tonal centre (every pitch stays, A4 takes up the difference).
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "engine/engine.hpp"
#include "engine/mpe.hpp"
#include "tuning/tavren_tables.hpp"
#include "tuning/tonal_centre.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {
// The headless program passes no window, so a null sink leaves nothing to refresh.
void refresh_tonic_views(UiSink* window) {
    if (!window) return;
    window->refresh_mode_label();
    window->refresh_tonic_views();
}
} // namespace

// Stores the current tonic as a note name in the last-tuning record and keeps the cached record's
// mode, intervals, scale, A4 and preset name. With no cached record, it saves custom mode with the
// engine's A4. A cleared tonic is saved as no name.
void Engine::save_tonic_change() {
    const auto tonic = get_current_tonic();
    const std::optional<std::string> name =
        tonic ? std::optional<std::string>(note_names[*tonic]) : std::nullopt;
    LastTuningSave save;
    if (auto record = prefs_.get_cached_last_tuning()) {
        // A record with an empty mode is saved as MODE_CUSTOM instead.
        save.mode = record->mode.empty() ? std::string(MODE_CUSTOM) : record->mode;
        save.custom_intervals = record->custom_intervals;
        save.scale = record->scale;
        save.a4_hz = record->a4_hz;
        save.preset_name = record->preset_name;
    } else {
        save.mode = std::string(MODE_CUSTOM);
        save.a4_hz = get_a4();
    }
    save.tonic = name;
    save_last_tuning(save);
}

// Takes the window's note name. A name becomes a tonic lock, plus an automatic pitch-field choice
// for Tavren. No name clears both. Either way the tonic views are refreshed and the tonic is
// saved.
void Engine::on_tonic_changed_with_pitch_field_update(std::optional<std::string> tonic,
                                                      UiSink* window) {
    const auto t = tuning();
    const bool tavren = t->is_tavren_mode();
    FieldRelaySystem* relay = relay_system();
    // The name is the window's; from here on the tonic is a pitch class.
    const auto pc = tonic ? pitch_class_from_name(*tonic) : std::nullopt;

    // Three inputs clear the tonic: no name, the "-" placeholder, or a name that
    // pitch_class_from_name does not recognise.
    if (!tonic || *tonic == "-" || !pc) {
        run_logged("TonicManager", "Clearing the tonic lock", [relay] {
            if (relay) relay->clear_tonic_lock();
            log_info("TonicManager", "TONIC-LOCK DEAKTIVERT - Full automatisk feltval");
        });
        // The variant cache is reset and sounding notes retuned only when a field was actually
        // set. Clearing an already free automat just refreshes and saves.
        if (tavren_.field()) {
            tavren_.set_field(std::nullopt);
            log_info("TonicManager",
                     "Tavren koyrer no fritt utan pitch-field restriksjonar (ingen grunntone)");
            run_logged("TonicManager", "Clearing the variant cache",
                       [this] { reset_variant_cache(); });
            if (tavren) retune_active_notes_tavren(window);
        }
        refresh_tonic_views(window);
        save_tonic_change();
        return;
    }

    // The tonic is stored before the relay lock and field choice, which both work from the same
    // pitch class.
    set_current_tonic(*pc);
    run_logged("TonicManager", "Setting the tonic lock", [&] {
        if (relay) relay->set_tonic_lock(*pc);
    });
    const auto old_field = tavren_.field();
    const PitchField new_field = auto_select_pitch_field(*pc);
    // When the tonic's field is already active, nothing is retuned. The views are still refreshed
    // and the tonic saved below.
    if (old_field != new_field) {
        tavren_.set_field(new_field);
        log_info("TonicManager",
                 "PITCH-FIELD AUTO-BYTTE: " +
                     (old_field ? std::string(pitch_field_table_name(*old_field)) : "None") +
                     " -> " + std::string(pitch_field_table_name(new_field)) +
                     " (grunntone: " + *tonic + ")");
        // Set without a relay sequence; the field-change listener is told.
        run_logged("TonicManager", "Switching the pitch field", [&] {
            if (relay) relay->set_active_field_directly(new_field, /*notify=*/true);
        });
        // The cache is reset after the relay has switched fields, and before Tavren notes are
        // retuned against the new field.
        run_logged("TonicManager", "Clearing the variant cache", [this] { reset_variant_cache(); });
        if (tavren) retune_active_notes_tavren(window);
    }
    refresh_tonic_views(window);
    save_tonic_change();
}

// Changes only fixed tunings without a scale; for any other tuning it returns without a message.
// The new targets and A4 keep every key's pitch. Sounding notes get new pitch bends, the window is
// updated, and the result is saved. A thrown exception is shown in an error box and logged.
void Engine::recalculate_tonal_center(const std::string& new_tonic, UiSink* window) {
    // A scale's keys have their pitches from its mapping, not from a tonic.
    const auto before = tuning();
    if (!before->is_fixed() || before->scale) return;
    try {
        // An unset tonic is taken as pitch class 0.
        const std::string old_name(note_names[before->tonic.value_or(0)]);
        const auto result = recalculate_tonic_without_transposing(before->custom_targets, old_name,
                                                                  new_tonic, before->a4_hz);
        const int new_pc = *pitch_class_from_name(new_tonic);
        // This offset comes from the new A4 and is added to every bend sent below.
        const double offset = global_offset_for_a4(result.a4_hz);
        ActiveNotesSnapshot sounding;
        {
            // The targets, A4 and tonic change together for the note path, and the notes
            // moved below are exactly those that started before.
            std::lock_guard lk(engine_mutex_);
            update_tuning([&](TuningSnapshot& t) {
                t.custom_targets = result.targets;
                t.a4_hz = result.a4_hz;
                t.tonic = new_pc;
            });
            tavren_.set_tonic(new_pc);
            // The snapshot is taken under the same lock as the tuning change, so it holds exactly
            // the notes that began under the old tuning.
            sounding = notes_.snapshot();
        }
        if (window) {
            window->sync_tonic_display();
            window->show_a4(result.a4_hz);
            window->post(UiTonic{});
        }
        const bool keyboard = window && window->has_keyboard_view();
        // Each note is looked up again under the lock. A note released, or moved to another
        // channel, since the snapshot is skipped.
        for (const auto& e : sounding) {
            const double delta = fixed_offset_cents(result.targets, e.record.pitch_class, new_pc);
            int channel = 0;
            {
                std::lock_guard lk(engine_mutex_);
                ActiveNote* r = notes_.find(e.note);
                if (!r || r->channel != e.record.channel) continue;
                r->cents = delta;
                channel = r->channel;
                // The bend is relative to the output note. For example, a delta of 30 cents with
                // out_note one above the note and an offset of 0 gives 30 − 100 + 0 = −70.
                const double bend = delta - 100.0 * (r->out_note - e.note) + offset;
                if (GlideManager* glide = glide_manager()) glide->clear_channel(channel);
                broadcast([channel, bend](MidiOutPort& p) { mpe_pitchbend(&p, channel, bend); });
            }
            // Called outside the lock, as UiSink requires.
            if (keyboard) window->update_key(e.note, delta, std::nullopt);
        }
        if (window) window->refresh_sounding_notes();
        // Saved only when a cached record exists. The scale stays empty because this path runs
        // only for tunings without one.
        if (auto record = prefs_.get_cached_last_tuning()) {
            LastTuningSave save;
            save.mode = record->mode.empty() ? std::string(MODE_CUSTOM) : record->mode;
            save.tonic = new_tonic;
            save.custom_intervals = result.targets;
            save.a4_hz = result.a4_hz;
            save.preset_name = record->preset_name;
            save_last_tuning(save);
        }
    } catch (const std::exception& e) {
        if (window)
            window->show_error(_("error"), fill_placeholders(_("tonal_centre_recalc_failed"),
                                                             {{"error", e.what()}}));
        log_error("Orlune", std::string("recalculate_tonal_center failed: ") + e.what());
    }
}

} // namespace orlune
