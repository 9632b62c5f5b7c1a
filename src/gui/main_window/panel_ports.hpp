// What the main window needs of the parts plugged into it: its two big panels (the keyboard
// view and the slider panel) and the windows it opens (ports panel, settings, help, relay
// panel, tuner). The window talks to them only through these interfaces: window_panels.hpp fits
// the real keyboard and sliders to them, the session wiring plugs in the real windows, and the
// window's own tests put small recording doubles in their place.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QLabel>
#include <QString>
#include <QWidget>

#include "engine/ui_events.hpp"
#include "gui/main_window/window_state.hpp"

namespace orlune {

class KeyboardViewPort {
public:
    virtual ~KeyboardViewPort() = default;
    virtual QWidget* widget() = 0;
    virtual void note_on(int note, double cents, std::optional<int> variant, int velocity,
                         int out_note, double time) = 0;
    virtual void note_off(int note) = 0;
    // A sounding key's new cents (retuning, glides); unknown keys are ignored.
    virtual void update_note(int note, double cents, std::optional<int> variant) = 0;
    virtual const std::map<int, NoteRecord>& sounding() const = 0;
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

    // The entries as twelve numbers; none when one does not parse (the preset files).
    virtual std::optional<std::array<double, 12>> entry_values() const = 0;
    // Writes a target into entry `step` with one decimal; nothing is applied.
    virtual void set_entry(int step, double target) = 0;
    // Slider and value label of `step` to a deviation (limited to +-100); nothing is applied.
    virtual void set_slider(int step, double deviation) = 0;
    // Runs edit with the sliders' shared edit guard raised, so their own change handling
    // stands aside; the guard is lowered again even when edit throws.
    virtual void with_edit_guard(const std::function<void()>& edit) = 0;
    // Applies the entries as the custom targets now, ignoring the 30 ms limit, and retunes the
    // sounding notes. False when an entry does not parse or the apply failed.
    virtual bool apply_entries_now() = 0;
};

// A window the shell opens (ports panel, settings, help, ...): the shell only toggles it and
// asks it to re-read its texts.
class SecondaryWindow {
public:
    virtual ~SecondaryWindow() = default;
    virtual void toggle() = 0;
    // Opens the window or brings an open one to the front; a toggle by default.
    virtual void show_or_raise() { toggle(); }
    virtual void update_language() {}
    // Re-reads what it shows from the engine (the ports panel's port lists).
    virtual void refresh() {}
};

// The relay panel as the shell and the engine's threads see it.
class RelayPanelPort : public SecondaryWindow {
public:
    virtual void set_tavren_mode_active(bool active) = 0;
    virtual void update_active_field(int field) = 0;
    virtual void update_relay_notes(const RelayStatus& status) = 0;
};

// The tuner window: opened and closed by the shell, which also hands it the mode text.
class TunerWindowPort : public SecondaryWindow {
public:
    virtual bool is_open() const = 0;
    virtual void toggle_audio_settings() = 0;
    virtual void set_temperament_label(const QString& text) noexcept = 0;
};

std::string note_name_with_octave(int note);

} // namespace orlune
