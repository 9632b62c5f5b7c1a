/*
 * Keeps the engine's twelve targets, the cent entries and the sliders in step. Targets are copied
 * into the entries, and the entries are parsed back into slider positions. A single step set from
 * outside is written into slider, label and entry, then pushed to the engine at once. In the
 * automatic modes the entries and sliders are left to the glide and poll paths, and panel writes
 * happen under the panel's edit guard.
 */
#include "gui/actions/slider_sync.hpp"

#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <cmath>

#include "core/log.hpp"
#include "engine/engine_api.hpp"
#include "gui/main_window/failure_log.hpp"
#include "gui/widgets/slider_panel.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

SliderSync::SliderSync(EngineApi& api, SharedWindowState& state, SliderPanel& panel)
    : api_(api), state_(state), panel_(panel) {}

void SliderSync::update_cent_entries() {
    try {
        // In an automatic mode with glide on, the entries stay as they are and the sliders keep
        // following the glide.
        if (api_.get_auto_mode_offsets() && state_.glide_enabled) return;
        const std::array<double, 12> targets = api_.get_current_targets();
        for (int i = 0; i < 12; ++i)
            panel_.set_entry(i, targets[static_cast<std::size_t>(i)]);
    } catch (...) {
        log_caught("GUI", "Could not read the targets for the cent entries");
        // A failed read stops here, so the sliders are not synced from entries that were not
        // refreshed.
        return;
    }
    sync_eq_from_targets();
}

void SliderSync::sync_eq_from_targets() {
    try {
        if (api_.get_auto_mode_offsets()) return;
    } catch (...) {
        log_caught("GUI", "Could not read the automatic offsets");
        return;
    }
    const auto values = panel_.parse_entries();
    // Entries that do not parse leave sliders, colours and signs as they were.
    if (!values) return;
    {
        SliderPanel::EditGuard guard(panel_);
        for (int i = 0; i < 12; ++i)
            panel_.show_target(i, (*values)[static_cast<std::size_t>(i)]);
    }
    panel_.update_eq_colors();
    panel_.update_slider_signs();
}

void SliderSync::update_interval_slider(int step, double target) {
    // Out-of-range steps return before the guard is raised.
    if (step < 0 || step > 11) return;
    SliderPanel::EditGuard guard(panel_);
    try {
        const double deviation = step_offset_cents(target, step);
        panel_.set_slider_value(step, deviation);
        panel_.set_value_label(step, deviation); // not limited: the label tells the truth
        panel_.set_entry(step, target);
        panel_.update_eq_colors();
        // Always applied at once; the tuner repaints the idle colours itself.
        try {
            // mark_applied runs only when the entries parse and the engine calls succeed; a
            // failure here is logged, and the signs below are still updated.
            if (const auto values = panel_.parse_entries()) {
                api_.apply_custom_intervals_realtime(*values);
                api_.retune_active_notes(nullptr);
                if (api_.refresh_tuner_grid) api_.refresh_tuner_grid();
                panel_.mark_applied();
            }
        } catch (...) {
            log_caught("GUI", "Could not apply slider " + std::to_string(step));
        }
        panel_.update_slider_signs();
    } catch (const std::exception& e) {
        log_warning("GUI", "Could not update slider " + std::to_string(step) + ": " + e.what());
    }
}

void SliderSync::refresh_after_tonic_change() {
    panel_.update_step_labels();
    update_cent_entries();
}

void SliderSync::recompute_active_steps() {
    // Without note records, the steps highlighted earlier stay as they were.
    if (state_.note_records.empty()) return;
    const std::optional<int> tonic = tonic_pitch_class(state_, api_);
    state_.active_steps.clear();
    // Notes that fall on one step collapse into a single entry of the set.
    for (const auto& [note, record] : state_.note_records)
        state_.active_steps.insert(step_of(note, tonic));
    panel_.set_highlight_steps(state_.active_steps);
    panel_.update_eq_colors();
}

void SliderSync::reset_sliders_to_zero() {
    panel_.reset_sliders_to_zero();
    panel_.update_slider_signs();
    panel_.repaint();
}

void SliderSync::start_auto_mode_visual() {
    panel_.start_auto_mode_visual();
}

} // namespace orlune
