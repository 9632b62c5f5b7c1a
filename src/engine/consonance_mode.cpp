// The two consonance modes: after every change of the sounding notes the solver gives each
// note an offset so that all pairs lie as close as possible to just intervals.
#include <algorithm>
#include <cmath>

#include "core/log.hpp"
#include "engine/engine.hpp"
#include "engine/pitch_model.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

// Empties the tuner's memory, so the next solve starts without earlier offsets; consonance_memory
// reads the same memory.
void Engine::clear_consonance_memory() {
    tuner_.clear_memory();
}

// Does nothing outside the consonance modes or with no sounding notes; strict mode solves with
// solve_total, mild with solve.
void Engine::retune_consonance_mode(UiSink* window) {
    const auto t = tuning();
    if (!t->is_consonance()) return;
    const auto notes = active_notes_snapshot();
    if (notes.empty()) return;

    std::array<int, 128> all{};
    std::size_t sounding = 0;
    for (const auto& e : notes)
        all[sounding++] = e.note;
    // Only the notes in the returned span are retuned, and the offsets match it by position.
    const std::span<const int> order = solvable_chord(std::span(all.data(), sounding));
    const std::size_t count = order.size();
    const int* incoming = order.data();
    const auto offsets =
        t->mode == TuningMode::strict_consonance ? tuner_.solve_total(order) : tuner_.solve(order);

    std::optional<int> locked;
    // With the bass locked, the lowest solved note is skipped and keeps its current bend and
    // stored cents.
    if (lock_lowest_bass_.load()) locked = *std::min_element(order.begin(), order.end());
    const bool immediate = !glide_enabled_.load();
    const double global = t->global_offset_cents();
    for (std::size_t i = 0; i < count; ++i) {
        const int n = incoming[i];
        if (locked && n == *locked) continue;
        // Notes past the end of the offsets get 0 cents.
        double offset = i < offsets.size() ? offsets[i].cents : 0.0;
        if (!std::isfinite(offset)) offset = 0.0; // never a non-finite bend
        // The record stores the offset alone, but the bend also carries A4's offset: for example,
        // an offset of -14 with a global offset of +8 sends -6.
        const double target = offset + global;
        int channel = 0;
        {
            // The lock is held only to update the record; a note released since the snapshot is
            // skipped, and the bend is sent after unlocking.
            std::lock_guard lk(engine_mutex_);
            ActiveNote* r = notes_.find(n);
            if (!r) continue;
            r->cents = offset;
            channel = r->channel;
        }
        if (immediate)
            glide_set_now(channel, target);
        else
            glide_set_target(channel, target);
        if (window) window->post(UiUpdate{n, offset, target, {}});
    }
}

// Mode and scale change in one published edit, then the memory is cleared and glides are forced
// on; skip_save leaves last_tuning.json untouched.
void Engine::activate_consonance_mode(bool strict, UiSink* window, bool skip_save) {
    update_tuning([&](TuningSnapshot& t) {
        t.mode = strict ? TuningMode::strict_consonance : TuningMode::mild_consonance;
        t.scale.reset();
    });
    clear_consonance_memory();
    glide_enabled_.store(true);
    if (window) {
        window->set_glide_check_box(true);
        window->reset_interval_sliders();
        window->start_auto_mode_display();
    }
    set_current_tonic(std::nullopt);
    if (window) window->sync_tonic_display();
    const std::string mode(strict ? MODE_STRICT_CONSONANCE : MODE_MILD_CONSONANCE);
    set_mode_name(mode, window);
    if (!skip_save) {
        LastTuningSave save;
        save.mode = mode;
        save.a4_hz = get_a4();
        save.glide_enabled = true; // as switched on above, so a restart finds it so
        save_last_tuning(save);
    }
}

void Engine::activate_mild_consonance(UiSink* window, bool skip_save) {
    activate_consonance_mode(false, window, skip_save);
}

void Engine::activate_strict_consonance(UiSink* window, bool skip_save) {
    activate_consonance_mode(true, window, skip_save);
}

} // namespace orlune
