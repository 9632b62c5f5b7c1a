// What the tuner window needs of its lower half, the trace graph with the piano roll beside it,
// and what the graph may ask of the tuner window. The window owns the range choosers, the
// listening state and the report flow; the graph owns the trace buffer, the drawing, the grid
// drag and the intonation suggestion. UI thread only, both ways.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

namespace orlune {

struct ScaleRoll;

struct TraceGraphHost {
    // Reference frequency of a MIDI note under the active tuning (the engine's).
    std::function<double(int note)> ref_freq;
    // In the scale mode the scale's keys that sound, by pitch; null (or no function) otherwise.
    // Read when the grid is drawn anew (range, size, refresh).
    std::function<std::shared_ptr<const ScaleRoll>()> scale_roll;
    std::function<double()> a4;
    // The window's hit threshold in cents and white-graph toggle (read at every redraw).
    std::function<double()> hit_threshold;
    std::function<bool()> white_graph;
    // The current tonic of the engine's state ("C" .. "B"), none when unset.
    std::function<std::optional<std::string>()> current_tonic;
    // The tuner's own reference-note pair (piano roll: play on press, stop on release).
    std::function<void(int note, int duration_ms)> play_reference_note;
    std::function<void(int note)> stop_reference_note;
    // Dragging a grid line: the main window's slider operation (step relative to the tonic,
    // new target in cents) and the keyboard view's temperament colours.
    std::function<void(int step, double target)> update_interval_slider;
    std::function<void()> refresh_keyboard_colors;
    // The main window's apply_learned_offsets (pitch class -> cents, detected A4); empty when
    // the window has none.
    std::function<void(const std::map<int, double>& offsets, std::optional<double> a4)>
        apply_learned_offsets;
    // The suggestion's range: the window puts the names into its choosers and applies the
    // range as a user change does (which calls set_range back).
    std::function<void(int low, int high)> apply_suggested_range;
};

class TraceGraphPort {
public:
    virtual ~TraceGraphPort() = default;
    // The graph and the 80 px piano roll, as one widget for the window's layout.
    virtual QWidget* widget() = 0;
    // The shown notes low .. high: recompute the trace range, redraw grid and piano roll.
    virtual void set_range(int low, int high) = 0;
    // One accepted measurement (Hz); the last 600 are kept.
    virtual void append(double hz) = 0;
    virtual void redraw_trace() = 0;
    // The piano roll with an optional highlighted note coloured by its deviation.
    virtual void redraw_piano_roll(std::optional<int> note, double cents) = 0;
    // The temperament moved: redraw grid and piano roll, keeping the last detected note lit.
    virtual void refresh_grid(std::optional<int> last_note, double last_cents) = 0;
    // The clear-graph icon.
    virtual void clear() = 0;
    // The suggest-intonation icon.
    virtual void analyze_and_set_range() = 0;
};

} // namespace orlune
