// The geometry of the tuner's trace graph, free of widgets: where a frequency or a note sits
// vertically when the grid lines are placed at the reference frequencies of the active tuning,
// the colour of a deviation, the trace's points and its colour runs, the piano-roll key bands
// and the retuning a dragged grid line asks for.
//
// In the scale mode the graph shows pitches rather than key numbers: the range's two notes
// stand for their equal-tempered pitches, and every key of the scale that sounds between them
// has its grid line and its band in the roll, placed by its pitch, whatever its key number.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orlune {

struct ScaleReading;

// Reference frequency of a MIDI note under the active tuning.
using RefFreqFn = std::function<double(int note)>;

// A key of the scale mode as the roll shows it.
struct ScaleRollKey {
    int note = 0;
    double hz = 0.0;
    // Its degree number, or under a twelve-note scale the octave name of a C ("C4"); empty for
    // none.
    std::string label;
    // Where each repetition of the scale begins (degree 0; a C under a twelve-note scale): its
    // label is always drawn and its grid line is a strong one.
    bool period_start = false;
    // The deviation the band is tinted by when the scale is read by its degrees; none: plain.
    std::optional<double> tint;
    bool black = false; // a twelve-note scale keeps the piano's black keys
};

// The keys of the scale mode that sound, lowest pitch first. Keys that sound alike (within a
// hundredth of a cent) share the band of the lowest of them.
struct ScaleRoll {
    std::vector<ScaleRollKey> keys;
    double a4 = 440.0; // the range's notes stand for their equal-tempered pitches at this A4
};
std::shared_ptr<const ScaleRoll> make_scale_roll(const ScaleReading& reading,
                                                 const std::vector<int>& sounding_keys,
                                                 const RefFreqFn& ref, double a4);

// Whether a pitch lies between the equal-tempered pitches of the notes low and high.
bool pitch_in_range(double hz, int low, int high, double a4);
// The notes the range choosers offer: C0 .. C8, widened in the scale mode to the pitches of its
// lowest and highest keys, so that every key can be brought into the range.
std::pair<int, int> range_note_bounds(const ScaleRoll* scale);

inline constexpr std::size_t TRACE_CAPACITY = 600;

// The colours of a deviation, in the order the trace runs index them.
enum class TraceColour : unsigned char { white, in_tune, flat, sharp };
const char* trace_colour_text(TraceColour colour);
// White-graph mode wins; then within the hit threshold, flat, sharp.
TraceColour trace_colour(double cents, double hit_threshold, bool white_graph);

// Heights on a graph h pixels high showing the notes low .. high, the highest on top. The
// reference frequencies are read through ref and kept for the mapping's lifetime (one redraw),
// so a redraw asks the tuning once per note. With a scale (the scale mode) the graph spans the
// equal-tempered pitches of low and high and shows the scale's keys that sound in between.
class TraceMapping {
public:
    TraceMapping(RefFreqFn ref, int low, int high, double height,
                 std::shared_ptr<const ScaleRoll> scale = nullptr);

    int low() const { return low_; }
    int high() const { return high_; }
    double height() const { return height_; }
    // The centre note's integer part: the flat line of a graph without samples sits there.
    int centre_note() const { return (low_ + high_) / 2; }

    double ref(int note) const;
    // h/2 when f or the range's references are not positive; otherwise clamped to 0 .. h.
    double freq_to_y(double hz) const;
    // A fractional position interpolates between its neighbours' references in log frequency.
    double note_to_y(double position) const;

    // The scale mode's keys (null in every other mode) and the part of them in the range:
    // keys()[first .. last).
    const ScaleRoll* scale() const { return scale_.get(); }
    std::pair<std::size_t, std::size_t> shown() const { return shown_; }
    // The pitch of a graph without samples: the centre note's reference, or in the scale mode
    // the shown key nearest the middle of the range.
    double flat_hz() const;

private:
    RefFreqFn ref_fn_;
    int low_;
    int high_;
    double height_;
    std::shared_ptr<const ScaleRoll> scale_;
    std::pair<std::size_t, std::size_t> shown_{0, 0};
    mutable std::array<double, 128> cache_;
    double log_lo_ = 0.0;
    double span_ = 0.0; // log2(f_hi / f_lo); not positive means the middle height
};

struct TracePoint {
    double x = 0.0;
    double y = 0.0;
    TraceColour colour = TraceColour::in_tune;
};

// A stretch of the trace drawn as one polyline: points first .. last (inclusive).
struct TraceRun {
    std::size_t first = 0;
    std::size_t last = 0;
    TraceColour colour = TraceColour::in_tune;
    bool operator==(const TraceRun&) const = default;
};

struct TraceStyle {
    double a4 = 440.0;
    double hit_threshold = 10.0;
    bool white_graph = false;
};

// Deviation of f from the reference of the note nearest to it (counted in 12-TET under a4; in
// the scale mode the scale's key nearest in pitch); a non-positive frequency counts as 0 cents.
double trace_deviation(double hz, const TraceMapping& mapping, double a4);

// The 600 points of the trace, right-aligned: missing history is filled with the centre note's
// reference, so a graph without samples shows a flat line.
std::vector<TracePoint> trace_points(const std::vector<double>& buffer, const TraceMapping& mapping,
                                     double width, const TraceStyle& style);

// A run takes the colour of the point after its start and goes on while points keep that
// colour; the first point of another colour closes it and starts the next run.
std::vector<TraceRun> split_runs(const std::vector<TraceColour>& colours);

struct PlotPoint {
    double x = 0.0;
    double y = 0.0;
};
// A run as the polyline that is stroked: quadratic segments through the midpoints of its points
// (the points themselves are the control points, the ends stay on the first and last point),
// flattened, then thinned wherever the dropped points lie within tolerance pixels of the line
// that replaces them, so a steady note costs a handful of vertices instead of hundreds.
std::vector<PlotPoint> smoothed_polyline(const std::vector<TracePoint>& points, const TraceRun& run,
                                         double tolerance);

struct GridLine {
    int note = 0;
    double y = 0.0;
    bool period_start = false; // a C (in the scale mode: degree 0), drawn stronger
};
std::vector<GridLine> grid_lines(const TraceMapping& mapping);

// The note whose grid line is nearest to y when it is closer than max_distance pixels.
std::optional<int> grid_line_near(const TraceMapping& mapping, double y, double max_distance);

struct PianoKey {
    int note = 0;
    double top = 0.0;    // height of note + 0.5
    double bottom = 0.0; // height of note - 0.5
    bool black = false;
    // The scale mode: the band reaches halfway to the pitches of the keys beside it, and the
    // key's label, its period start and its tint as the roll shows them.
    bool in_scale = false;
    std::string label;
    bool period_start = false;
    std::optional<double> tint;
};
// White keys first, then black keys, each low to high: the order they are painted in. In the
// scale mode one band per shown key, lowest pitch first, none overlapping another.
std::vector<PianoKey> piano_keys(const TraceMapping& mapping);
// The key whose band holds y, searching low to high. In the right 35 % of the roll black keys
// are passed over, and a pointer over a black key's band takes the nearer white neighbour (the
// scale mode's bands do not overlap: the band under the pointer).
std::optional<int> piano_key_at(const TraceMapping& mapping, double y, double x_fraction);

// What dragging note's grid line up by dy pixels asks of the slider operation: the step of the
// note above the tonic (its pitch class without one) and its new target in cents.
struct DragRetune {
    int step = 0;
    double target = 0.0;
};
DragRetune drag_retune(int note, double ref_at_start, double dy, int low, int high, double height,
                       double a4, std::optional<int> tonic_class);

} // namespace orlune
