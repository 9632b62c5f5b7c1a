// The on-screen piano keyboard under the status bar. Sounding keys show their deviation from
// equal temperament (grey, towards red when sharp, blue when flat); idle keys are tinted by
// the deviation the tuning gives them; a note played outside the visible range moves the range
// to it; and the mouse plays reference notes: press and hold, Shift-click to latch several,
// double-click to stop them all. It keeps the record of every sounding note in the shared
// window state. UI thread only: engine threads reach it through the window's event messages.
//
// In the scale mode a scale of other than twelve notes is shown by its own degrees: each key
// carries its degree number (where it fits; degree 0 always) and both tints measure the key
// against the nearest step of the scale's reference (ScaleReading), so that 19 or 31 equal
// steps read plain and an irregular scale shows where it departs from them. Keys the scale
// leaves silent are dimmed.
#pragma once

#include <QFont>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QColor>
#include <memory>

#include "gui/main_window/window_state.hpp"

namespace orlune {

class EngineApi;
class KeyboardCanvas;
struct ScaleTuning;

class KeyboardView : public QWidget {
    Q_OBJECT

public:
    static constexpr int WHITE_KEY_WIDTH = 22;
    static constexpr int WHITE_KEY_HEIGHT = 110;
    static constexpr int BLACK_KEY_WIDTH = 14;
    static constexpr int BLACK_KEY_HEIGHT = 70;
    static constexpr int CANVAS_HEIGHT = WHITE_KEY_HEIGHT + 30;
    static constexpr int SIDE_PADDING = 16;
    // Reference notes from the mouse sound until stopped; an hour stands for "until stopped".
    static constexpr int REFERENCE_NOTE_MS = 3'600'000;
    static constexpr int TOAST_MS = 1500;
    // Keys a scale leaves silent: they play nothing, and look it.
    static constexpr const char* SILENT_WHITE_KEY = "#5a5a5a";
    static constexpr const char* SILENT_BLACK_KEY = "#3c3c3c";

    // A key as drawn: its box (edges inclusive), fill and outline.
    struct KeyItem {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool black = false;
        std::string fill;
        std::string outline;
        int outline_width = 1;
        QColor fill_color;
        QColor outline_color;
    };

    KeyboardView(EngineApi& api, SharedWindowState& state, QWidget* parent = nullptr);
    ~KeyboardView() override;

    // Redraws the keyboard over the visible range at the given canvas width (the canvas's own
    // width when none is given). Sounding keys take their colour; idle keys stay plain until
    // the next idle-colour repaint.
    void layout_keys(std::optional<int> width = std::nullopt);

    // The window's event dispatch. note_on follows a note outside the range, colours its key
    // and stores its record (out_note defaults to the incoming note).
    void note_on(int note, double cents, std::optional<int> variant, int velocity,
                 std::optional<int> out_note, double time);
    // Back to the idle colour; the record goes.
    void note_off(int note);
    // New cents for a sounding note (an "update" message): colour and record.
    void update_note(int note, double cents);
    // The engine's retune of a sounding key: cents, and the Tavren variant when given.
    void update_key(int note, double cents, std::optional<int> variant);
    // Drops every record and paints those keys idle (all notes ended at once).
    void clear_notes();
    // Repaints the idle keys with the tint of the current tuning (after a tonic or target
    // change); sounding keys and reference-note keys keep their colour.
    void update_temperament_colors();

    // The canvas the keys are drawn on; the mini view changes its height and lays out again.
    QWidget* get_canvas() const;
    void set_canvas_height(int px);

    // The colour of a sounding key for a cents value. Defaults to the sounding-key ramp with
    // the engine's reference-pitch offset taken off.
    std::function<std::string(double cents)> color_from_cents;

    // State, for the window and for tests.
    int lowest_key() const { return state_.lowest_key; }
    int highest_key() const { return state_.highest_key; }
    const KeyItem* key_item(int note) const;
    std::optional<int> key_at(int x, int y) const; // canvas coordinates; black keys first
    // A text centred at (x, y): an octave name under a C, or in the scale mode a degree number
    // on its key (drawn over the black keys when it belongs to one).
    struct Label {
        int x = 0, y = 0;
        QString text;
        QColor color;
        bool on_black_key = false;
        bool bold = false;
    };
    const std::vector<Label>& labels() const { return labels_; }
    std::optional<int> mouse_held_note() const { return mouse_held_; }
    const std::set<int>& latched_notes() const { return latched_; }
    bool toast_shown() const { return toast_.has_value(); }

signals:
    // The steps (above the tonic) of the notes sounding as reference notes; the slider panel
    // highlights exactly those.
    void reference_steps_changed(const std::set<int>& steps);

private:
    friend class KeyboardCanvas;
    struct Toast {
        QString text;
        QRect box;
    };

    void paint_canvas(QPainter& p);
    void canvas_resized(int width) noexcept;
    void mouse_press(int x, int y, bool shift);
    void mouse_release();
    void double_click();

    void set_fill(int note, const std::string& fill);
    std::string idle_color(int note);
    // The colour of a sounding key: its degree's deviation when the scale is read by degrees,
    // otherwise color_from_cents of the record's cents.
    std::string sounding_color(int note, double cents);
    // The scale whose keys are read by their degrees; null in every other mode and for a
    // twelve-note scale.
    std::shared_ptr<const ScaleTuning> degree_scale() const;
    void rebuild_labels();
    const QFont& font_of(const Label& label) const;
    void show_reference(int note, bool on);
    void update_slider_highlights();
    void show_toast();
    void follow(int note);
    void color_sounding_keys();

    EngineApi& api_;
    SharedWindowState& state_;
    KeyboardCanvas* canvas_ = nullptr;
    std::array<std::optional<KeyItem>, 128> keys_{};
    std::vector<Label> labels_;
    QFont label_font_;
    // Degree numbers: bold for degree 0, a point smaller on the narrow black keys.
    QFont bold_label_font_;
    QFont black_key_font_;
    QFont bold_black_key_font_;
    // The degree scale the labels were made for: a new one recolours the sounding keys too.
    std::shared_ptr<const ScaleTuning> labelled_scale_;
    QFont toast_font_;
    std::optional<int> last_resize_width_;
    std::optional<int> mouse_held_;
    std::set<int> latched_;
    std::optional<Toast> toast_;
};

} // namespace orlune
