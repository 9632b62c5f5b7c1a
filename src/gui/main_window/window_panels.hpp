// The real keyboard view and interval sliders fitted to the window's panel interfaces. Both
// share the window's one SharedWindowState, so the records of sounding notes exist once: the
// keyboard view writes them, the window's list and the sliders read them. UI thread only.
#pragma once

#include <map>
#include <memory>

#include "core/clock.hpp"
#include "gui/actions/glide_controller.hpp"
#include "gui/actions/slider_sync.hpp"
#include "gui/main_window/panel_ports.hpp"
#include "gui/widgets/keyboard_view.hpp"
#include "gui/widgets/slider_panel.hpp"

namespace orlune {

class EngineApi;

class KeyboardPanel final : public KeyboardViewPort {
public:
    KeyboardPanel(EngineApi& api, SharedWindowState& state);

    QWidget* widget() override { return view_; }
    KeyboardView& view() { return *view_; }
    void note_on(int note, double cents, std::optional<int> variant, int velocity, int out_note,
                 double time) override;
    void note_off(int note) override { view_->note_off(note); }
    void update_note(int note, double cents, std::optional<int> variant) override;
    const std::map<int, NoteRecord>& sounding() const override { return state_.note_records; }
    void refresh_idle_colors() override { view_->update_temperament_colors(); }
    void layout_keys() override { view_->layout_keys(); }
    void set_canvas_height(int px) override { view_->set_canvas_height(px); }

private:
    SharedWindowState& state_;
    KeyboardView* view_; // owned by the window's layout
};

// The slider panel with its synchronisation; the glide controller moves its sliders.
class IntervalSliderPanel final : public SliderPanelPort {
public:
    // keyboard: the view whose idle keys follow applied changes and whose reference notes the
    // sliders highlight (may be null).
    IntervalSliderPanel(EngineApi& api, SharedWindowState& state, KeyboardView* keyboard,
                        const Clock& clock);

    QWidget* widget() override { return panel_; }
    SliderPanel& panel() { return *panel_; }
    SliderSync& sync() { return *sync_; }
    GlideController& glide_controller() { return glide_; }
    void set_keyboard_view(KeyboardView* keyboard);

    void set_active_steps(const std::set<int>& steps) override;
    void recolor() override { panel_->update_eq_colors(); }
    void update_from_engine() override { sync_->update_cent_entries(); }
    void set_step_labels(const std::array<std::string, 12>& labels) override;
    void slider_update(int note, double cents, bool instant) override;
    void set_compact(bool mini) override { panel_->set_compact(mini); }
    void reset_to_zero() override { sync_->reset_sliders_to_zero(); }
    void start_auto_mode_visual() override { sync_->start_auto_mode_visual(); }
    void set_sliders_from_entries() override { sync_->sync_eq_from_targets(); }
    std::optional<std::array<double, 12>> entry_values() const override {
        return panel_->parse_entries();
    }
    void set_entry(int step, double target) override { panel_->set_entry(step, target); }
    void set_slider(int step, double deviation) override;
    void with_edit_guard(const std::function<void()>& edit) override {
        SliderPanel::EditGuard guard(*panel_);
        edit();
    }
    bool apply_entries_now() override;

private:
    SharedWindowState& state_;
    SliderPanel* panel_; // owned by the window's layout
    std::unique_ptr<SliderSync> sync_;
    GlideController glide_;
};

} // namespace orlune
