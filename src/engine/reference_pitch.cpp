// The reference pitch A4: every pitch sent carries the same global offset, its distance in
// cents from 440 Hz. Changing A4 moves the sounding notes by the change of offset.
#include <algorithm>
#include <cmath>

#include "core/log.hpp"
#include "engine/engine.hpp"
#include "engine/mpe.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

bool Engine::shift_to_a4(double hz, UiSink* window) {
    if (!std::isfinite(hz)) return false;
    const double a4 = std::clamp(hz, A4_MIN_HZ, A4_MAX_HZ);
    double old_offset = 0.0;
    double new_offset = 0.0;
    ActiveNotesSnapshot shifted;
    {
        // Under the engine lock, so that a note starting now is either in the shift below
        // (started at the old offset) or starts at the new one, never both.
        std::lock_guard lk(engine_mutex_);
        update_tuning([&](TuningSnapshot& t) {
            old_offset = t.global_offset_cents();
            t.a4_hz = a4;
            new_offset = t.global_offset_cents();
        });
        shifted = notes_.snapshot();
    }
    shift_notes(shifted, new_offset - old_offset);
    if (window && window->has_keyboard_view()) update_active_note_colors_after_a4_change(window);
    if (window) {
        window->show_a4(a4);
        window->refresh_mode_label();
    }
    return true;
}

void Engine::set_a4_and_shift(double hz, UiSink* window) {
    if (!shift_to_a4(hz, window)) return;
    const double a4 = get_a4();
    if (auto record = prefs_.get_cached_last_tuning()) {
        LastTuningSave save;
        save.mode = record->mode.empty() ? std::string(MODE_CUSTOM) : record->mode;
        save.tonic = record->tonic;
        save.custom_intervals = record->custom_intervals;
        save.scale = record->scale;
        save.preset_name = record->preset_name;
        save.a4_hz = a4;
        save_last_tuning(save);
    } else {
        LastTuningSave save;
        save.mode = std::string(MODE_CUSTOM);
        save.a4_hz = a4;
        save_last_tuning(save);
    }
}

void Engine::shift_notes(const ActiveNotesSnapshot& notes, double delta) {
    if (delta == 0.0 || !std::isfinite(delta)) return;
    GlideManager* glide = glide_manager();
    const double previous_offset = tuning()->global_offset_cents() - delta;
    for (const auto& e : notes) {
        const int ch = e.record.channel;
        // A glide in every mode: the note moves to its new pitch over the glide time. The fixed
        // modes send their bends without the manager, so it starts from the bend sent.
        if (glide && glide->has_value(ch)) {
            // From where it is now towards where it was heading, plus the change: a note
            // gliding to a new variant still arrives on it.
            glide->set_target(ch, glide->target_value(ch) + delta);
        } else if (glide) {
            const double sent =
                e.record.cents - 100.0 * (e.record.out_note - e.note) + previous_offset;
            glide->glide_from(ch, sent, sent + delta);
        } else {
            const double current =
                e.record.cents - 100.0 * (e.record.out_note - e.note) + previous_offset;
            broadcast(
                [ch, bend = current + delta](MidiOutPort& p) { mpe_pitchbend(&p, ch, bend); });
        }
    }
}

void Engine::update_active_note_colors_after_a4_change(UiSink* window) {
    if (!window) return;
    const auto notes = active_notes_snapshot();
    if (notes.empty()) return;
    const auto t = tuning();
    try {
        for (const auto& e : notes) {
            if (const auto delta = fixed_key_cents(*t, e.note))
                window->update_key(e.note, *delta, std::nullopt);
        }
    } catch (const std::exception& e) {
        log_error("Orlune",
                  std::string("update_active_note_colors_after_a4_change failed: ") + e.what());
    }
}

} // namespace orlune
