// The window's synchronisation between the engine's targets, the cent entries and the sliders:
// what the window runs on a "tonic" message, when the tuner drags a grid line, and when an
// adaptive mode starts. UI thread only.
#pragma once

#include "gui/main_window/window_state.hpp"

namespace orlune {

class EngineApi;
class KeyboardView;
class SliderPanel;

class SliderSync {
public:
    SliderSync(EngineApi& api, SharedWindowState& state, SliderPanel& panel);

    // Entries from the engine's current targets, then the sliders from the entries. Skipped
    // in an automatic mode while glide drives the sliders.
    void update_cent_entries();
    // Sliders and value labels from the entries; the automatic modes leave them to the poll.
    void sync_eq_from_targets();
    // One step set from outside (the tuner's grid line): slider, label, entry, then applied
    // at once to the engine; sounding keys are not recoloured.
    void update_interval_slider(int step, double target);
    // A "tonic" message: the step labels and the entries follow the engine.
    void refresh_after_tonic_change();
    // The sounding steps recomputed against the current tonic from the note records (after a
    // tonic choice), handed to the panel and recoloured. Nothing changes without records.
    void recompute_active_steps();
    // The window's reset used when a consonance mode starts: sliders to zero, signs, and the
    // drawing done at once.
    void reset_sliders_to_zero();
    // The adaptive modes ask for the automatic-mode display.
    void start_auto_mode_visual();

private:
    EngineApi& api_;
    SharedWindowState& state_;
    SliderPanel& panel_;
};

} // namespace orlune
