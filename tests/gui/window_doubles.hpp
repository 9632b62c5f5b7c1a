// Recording doubles of the window's two big panels, for the tests of the window's own dispatch:
// they remember what the window told them, so a test can check the calls without the drawing.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QWidget>

#include "gui/main_window/panel_ports.hpp"

namespace orlune::test {

// Keeps the records of sounding keys without drawing them.
class NoteRecordKeeper final : public KeyboardViewPort {
public:
    // The fixed height is the starting canvas height; set_canvas_height later replaces it on the
    // same widget.
    NoteRecordKeeper() : widget_(new QWidget) {
        widget_->setObjectName("keyboard_view");
        widget_->setFixedHeight(140);
    }
    QWidget* widget() override { return widget_; }
    // A second note_on for a key replaces its record; the display name comes from
    // note_name_with_octave.
    void note_on(int note, double cents, std::optional<int> variant, int velocity, int out_note,
                 double time) override {
        notes_[note] =
            NoteRecord{note_name_with_octave(note), cents, variant, velocity, time, out_note};
    }
    void note_off(int note) override { notes_.erase(note); }
    // Updates for keys with no record are dropped, and an empty variant keeps the stored one:
    // update_note(64, -13.7, nullopt) changes only the cents.
    void update_note(int note, double cents, std::optional<int> variant) override {
        auto it = notes_.find(note);
        if (it == notes_.end()) return;
        it->second.cents = cents;
        if (variant) it->second.variant = variant;
    }
    const std::map<int, NoteRecord>& sounding() const override { return notes_; }
    // Only counts calls, so a test can check how often the window asked for an idle-colour
    // refresh.
    void refresh_idle_colors() override { ++idle_refreshes; }
    void layout_keys() override {}
    void set_canvas_height(int px) override { widget_->setFixedHeight(px); }

    int idle_refreshes = 0;

private:
    QWidget* widget_; // owned by the window's layout
    std::map<int, NoteRecord> notes_;
};

// A slider panel that remembers what it was told.
class SliderPanelPlaceholder final : public SliderPanelPort {
public:
    // Nothing is drawn; the widget only holds its place in the window's layout.
    SliderPanelPlaceholder() : widget_(new QWidget) {
        widget_->setObjectName("slider_panel");
        widget_->setMinimumHeight(180);
    }
    QWidget* widget() override { return widget_; }
    void set_active_steps(const std::set<int>& steps) override { active_steps = steps; }
    void recolor() override { ++recolors; }
    void update_from_engine() override { ++engine_updates; }
    void set_step_labels(const std::array<std::string, 12>& l) override { labels = l; }
    // Kept in call order, repeats included, so a test can check the sequence and the instant flag
    // of each update.
    void slider_update(int note, double cents, bool instant) override {
        updates.push_back({note, cents, instant});
    }
    void set_compact(bool m) override { mini = m; }
    void reset_to_zero() override {}
    void start_auto_mode_visual() override {}
    void set_sliders_from_entries() override {}
    // Always returns a value, so a caller's check for unreadable entries never fires against this
    // double.
    std::optional<std::array<double, 12>> entry_values() const override { return entries; }
    // The step must be 0..11; it indexes the array unchecked, as set_slider does.
    void set_entry(int step, double target) override {
        entries[static_cast<std::size_t>(step)] = target;
    }
    void set_slider(int step, double deviation) override {
        slider_values[static_cast<std::size_t>(step)] = deviation;
    }
    // Runs the edit at once with no guard around it.
    void with_edit_guard(const std::function<void()>& edit) override { edit(); }
    // Counts the forced apply and always reports success.
    bool apply_entries_now() override {
        ++forced_applies;
        return true;
    }

    std::set<int> active_steps;
    std::array<double, 12> entries{};
    std::array<double, 12> slider_values{};
    int forced_applies = 0;
    int recolors = 0;
    int engine_updates = 0;
    std::array<std::string, 12> labels{};
    struct Update {
        int note;
        double cents;
        bool instant;
    };
    std::vector<Update> updates;
    bool mini = false;

private:
    QWidget* widget_;
};

} // namespace orlune::test
