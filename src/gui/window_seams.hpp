// What the main window needs of its two big panels, the keyboard view and the slider panel.
// The window talks to them only through these interfaces, so that the real widgets plug in
// with a few lines; until then the window runs with the plain stand-ins below.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QLabel>
#include <QString>
#include <QWidget>

namespace orlune {

// The keyboard view's record of one sounding key, as the sounding-notes list reads it.
struct KeyRecord {
    std::string name; // note name with octave, "C4"
    double cents = 0.0;
    std::optional<int> variant;
    int velocity = 0;
    double time = 0.0; // wall-clock seconds of the note-on
    int out_note = 0;
};

class KeyboardViewPort {
public:
    virtual ~KeyboardViewPort() = default;
    virtual QWidget* widget() = 0;
    virtual void note_on(int note, double cents, std::optional<int> variant, int velocity,
                         int out_note, double time) = 0;
    virtual void note_off(int note) = 0;
    // A sounding key's new cents (retuning, glides); unknown keys are ignored.
    virtual void update_note(int note, double cents, std::optional<int> variant) = 0;
    virtual const std::map<int, KeyRecord>& sounding() const = 0;
    virtual void refresh_idle_colors() = 0;
    virtual void layout_keys() = 0;
    // The mini view's keyboard is 80 px high, the full view's 140 px.
    virtual void set_canvas_height(int px) = 0;
};

class SliderPanelPort {
public:
    virtual ~SliderPanelPort() = default;
    virtual QWidget* widget() = 0;
    // The steps (relative to the tonic) that have a sounding note; recolour paints them.
    virtual void set_active_steps(const std::set<int>& steps) = 0;
    virtual void recolor() = 0;
    // The "tonic" message: cent entries (and, outside the automatic modes, sliders) from the
    // engine's current targets.
    virtual void update_from_engine() = 0;
    virtual void set_step_labels(const std::array<std::string, 12>& labels) = 0;
    // The glide controller's slider update for a sounding note; instant holds back glide
    // updates of that slider for a while.
    virtual void slider_update(int note, double cents, bool instant) = 0;
    virtual void set_compact(bool mini) = 0;
    virtual void reset_to_zero() = 0;
    virtual void start_auto_mode_visual() = 0;
    virtual void set_sliders_from_entries() = 0;
};

// Keeps the records of sounding keys without drawing them: the window's keyboard until the
// real view is plugged in.
class NoteRecordKeeper final : public KeyboardViewPort {
public:
    NoteRecordKeeper();
    QWidget* widget() override { return widget_; }
    void note_on(int note, double cents, std::optional<int> variant, int velocity, int out_note,
                 double time) override;
    void note_off(int note) override { notes_.erase(note); }
    void update_note(int note, double cents, std::optional<int> variant) override;
    const std::map<int, KeyRecord>& sounding() const override { return notes_; }
    void refresh_idle_colors() override { ++idle_refreshes; }
    void layout_keys() override {}
    void set_canvas_height(int px) override;

    int idle_refreshes = 0;

private:
    QWidget* widget_; // owned by the window's layout
    std::map<int, KeyRecord> notes_;
};

// A slider panel that remembers what it was told; the window's stand-in.
class SliderPanelPlaceholder final : public SliderPanelPort {
public:
    SliderPanelPlaceholder();
    QWidget* widget() override { return widget_; }
    void set_active_steps(const std::set<int>& steps) override { active_steps = steps; }
    void recolor() override { ++recolors; }
    void update_from_engine() override { ++engine_updates; }
    void set_step_labels(const std::array<std::string, 12>& l) override { labels = l; }
    void slider_update(int note, double cents, bool instant) override;
    void set_compact(bool m) override { mini = m; }
    void reset_to_zero() override {}
    void start_auto_mode_visual() override {}
    void set_sliders_from_entries() override {}

    std::set<int> active_steps;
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

std::string note_name_with_octave(int note);

} // namespace orlune
