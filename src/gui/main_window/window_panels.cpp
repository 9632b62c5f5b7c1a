/*
 * Adapts the keyboard view and the slider panel to the window's port interfaces, forwarding each
 * call to the wrapped widget, the slider sync or the glide controller. The constructors create the
 * widgets and name them; the slider panel starts from the engine's current targets and follows the
 * keyboard's reference steps through a signal.
 */
#include "gui/main_window/window_panels.hpp"

#include <algorithm>
#include <cmath>

#include "core/log.hpp"
#include "engine/engine_api.hpp"

namespace orlune {

KeyboardPanel::KeyboardPanel(EngineApi& api, SharedWindowState& state)
    : state_(state), view_(new KeyboardView(api, state)) {
    view_->setObjectName("keyboard_view");
}

void KeyboardPanel::note_on(int note, double cents, std::optional<int> variant, int velocity,
                            int out_note, double time) {
    view_->note_on(note, cents, variant, velocity, out_note, time);
}

void KeyboardPanel::update_note(int note, double cents, std::optional<int> variant) {
    // Only a known variant goes through update_key, which takes it; without one just the cents are
    // passed on.
    if (variant)
        view_->update_key(note, cents, variant);
    else
        view_->update_note(note, cents);
}

IntervalSliderPanel::IntervalSliderPanel(EngineApi& api, SharedWindowState& state,
                                         KeyboardView* keyboard, const Clock& clock)
    : state_(state), panel_(new SliderPanel(api, state, api.get_current_targets(), clock)),
      sync_(std::make_unique<SliderSync>(api, state, *panel_)), glide_(api, state, clock, panel_) {
    panel_->setObjectName("slider_panel");
    set_keyboard_view(keyboard);
}

void IntervalSliderPanel::set_keyboard_view(KeyboardView* keyboard) {
    panel_->set_keyboard_view(keyboard);
    // A null keyboard connects nothing; the connection's context is the panel, so it ends when the
    // panel is destroyed.
    if (!keyboard) return;
    QObject::connect(
        keyboard, &KeyboardView::reference_steps_changed, panel_,
        [p = panel_](const std::set<int>& steps) { p->set_reference_note_pcs(steps); });
}

void IntervalSliderPanel::set_active_steps(const std::set<int>& steps) {
    // The shared set is written as well as the highlight, so every reader of active_steps sees the
    // same steps.
    state_.active_steps = steps;
    panel_->set_highlight_steps(steps);
}

void IntervalSliderPanel::set_step_labels(const std::array<std::string, 12>& labels) {
    for (int i = 0; i < 12; ++i)
        panel_->step_label(i)->setText(QString::fromStdString(labels[static_cast<std::size_t>(i)]));
    // The third character carries the slider's sign.
    panel_->update_slider_signs();
}

void IntervalSliderPanel::set_slider(int step, double deviation) {
    // Out-of-range values are pinned to plus or minus EQ_SLIDER_RANGE, and the label shows the
    // pinned value, not the one asked for.
    const double d = std::clamp(deviation, -EQ_SLIDER_RANGE, EQ_SLIDER_RANGE);
    panel_->set_slider_value(step, d);
    panel_->set_value_label(step, d);
}

bool IntervalSliderPanel::apply_entries_now() {
    // The slider signs are refreshed whether or not anything was applied.
    const bool applied = panel_->realtime_apply(/*force=*/true);
    panel_->update_slider_signs();
    return applied;
}

void IntervalSliderPanel::slider_update(int note, double cents, bool instant) {
    glide_.do_glide_slider_update(note, cents, instant);
}

} // namespace orlune
