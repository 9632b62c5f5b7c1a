// The glide controller: moves the interval sliders while notes glide, and makes a slider jump
// when a note is retuned, so that in the automatic modes the sliders follow what is heard.
// UI thread only; glide values reach it through the window's event queue.
#pragma once

#include <map>

#include "core/clock.hpp"

namespace orlune {

class EngineApi;
class SliderPanel;
struct SharedWindowState;

class GlideController {
public:
    static constexpr double INSTANT_LOCK_S = 0.2;
    static constexpr double GLIDE_SMOOTHING = 0.3;
    static constexpr double GLIDE_RECOLOR_S = 0.067;

    // panel may be null while the window has no sliders; the clock gives the time of the locks
    // and of the recolour throttle.
    GlideController(EngineApi& api, SharedWindowState& state, const Clock& clock,
                    SliderPanel* panel);

    void set_slider_panel(SliderPanel* panel) { panel_ = panel; }

    // Moves the slider of the note's step to the cents: at once when instant (a retune),
    // smoothed otherwise (a glide). Values beyond the slider range are ignored.
    void do_glide_slider_update(int midi_note, double cents, bool instant = false);

private:
    EngineApi& api_;
    SharedWindowState& state_;
    const Clock& clock_;
    SliderPanel* panel_;
    // Smoothing and locks belong to the slider step, not to the note: two notes of one pitch
    // class share them.
    std::map<int, double> smoothed_;
    std::map<int, double> instant_locks_;
    double last_recolor_ = 0.0;
};

} // namespace orlune
