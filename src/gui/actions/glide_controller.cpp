/*
 * Applies glide and retune values to the interval sliders. Each MIDI note is mapped to its slider
 * step relative to the tonic. Retunes set the slider at once and lock the step briefly against
 * glides, while glides are smoothed per step. The clock throttles the costly recolouring, and a
 * std::exception is logged, not passed on.
 */
#include "gui/actions/glide_controller.hpp"

#include <cmath>
#include <exception>
#include <string>

#include "core/log.hpp"
#include "gui/main_window/window_state.hpp"
#include "gui/widgets/slider_panel.hpp"

namespace orlune {

GlideController::GlideController(EngineApi& api, SharedWindowState& state, const Clock& clock,
                                 SliderPanel* panel)
    : api_(api), state_(state), clock_(clock), panel_(panel) {}

void GlideController::do_glide_slider_update(int midi_note, double cents, bool instant) {
    if (!panel_) return;
    try {
        const int step = step_of(midi_note, tonic_pitch_class(state_, api_));
        // The range check comes before the lock and smoothing code, so an ignored value neither
        // clears a lock nor changes the smoothing state.
        if (std::abs(cents) > EQ_SLIDER_RANGE) return;
        const double now = clock_.now();
        if (!instant) {
            if (auto lock = instant_locks_.find(step); lock != instant_locks_.end()) {
                // A retune just set this slider; the glide that follows it must not pull it back.
                if (now < lock->second) return;
                // An expired lock is removed, so later glides on this step are smoothed normally
                // again.
                instant_locks_.erase(lock);
            }
        }
        double value = cents;
        // An instant value drops the step's smoothing history and locks it for INSTANT_LOCK_S (0.2
        // s); the value itself becomes the start of the next smoothing.
        if (instant) {
            smoothed_.erase(step);
            instant_locks_[step] = now + INSTANT_LOCK_S;
        } else if (auto p = smoothed_.find(step); p != smoothed_.end()) {
            // Exponential smoothing: from 0, glides towards 10 give 3.0, then 5.1, then 6.57, so
            // the slider trails the sound.
            value = p->second + GLIDE_SMOOTHING * (cents - p->second);
        }
        smoothed_[step] = value;
        {
            // The guard spans only the two set calls and is lowered before the recolouring below.
            SliderPanel::EditGuard guard(*panel_);
            panel_->set_slider_value(step, value);
            panel_->set_value_label(step, value);
        }
        // Recolouring all twelve cells is the expensive part; about 15 times a second is enough.
        if (now - last_recolor_ > GLIDE_RECOLOR_S) {
            panel_->update_eq_colors();
            last_recolor_ = now;
        }
    } catch (const std::exception& e) {
        log_error("GUI", "Flux slider update error for note " + std::to_string(midi_note) + ": " +
                             e.what());
    }
}

} // namespace orlune
