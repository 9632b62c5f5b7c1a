/*
 * Turns the tuning's reference frequencies into pixel heights on the tuner graph and builds what
 * is drawn from them: the colour of a deviation, the 600 right-aligned trace points, their split
 * into colour runs, the smoothed and thinned polyline of each run, the grid lines, the piano-roll
 * bands and the cents target a dragged grid line asks for. A TraceMapping keeps the references of
 * notes 0..127 once read, and every other function places things through its freq_to_y or
 * note_to_y. A trace is built in order: trace_points, then split_runs on their colours, then
 * smoothed_polyline for each run.
 */
#include "gui/tuner/trace_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include "core/log.hpp"
#include "gui/widgets/key_colors.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

constexpr const char* GEOMETRY_LOG_COMPONENT = "TunerWindow";

void warn_mapping(const char* what) {
    log_warning(GEOMETRY_LOG_COMPONENT, std::string("Trace mapping failed: ") + what);
}

} // namespace

// A value outside the four enumerators falls through the switch and is drawn white.
const char* trace_colour_text(TraceColour colour) {
    switch (colour) {
    case TraceColour::white: return "#ffffff";
    case TraceColour::in_tune: return "#d4af37";
    case TraceColour::flat: return "#6699ff";
    case TraceColour::sharp: return "#ff6666";
    }
    return "#ffffff";
}

// The threshold is strict: with 10 cents, -9.9 is in tune but -10 is flat; with a non-positive
// threshold nothing is in tune and even 0 cents counts as sharp.
TraceColour trace_colour(double cents, double hit_threshold, bool white_graph) {
    if (white_graph) return TraceColour::white;
    if (std::abs(cents) < hit_threshold) return TraceColour::in_tune;
    return cents < 0.0 ? TraceColour::flat : TraceColour::sharp;
}

TraceMapping::TraceMapping(RefFreqFn ref, int low, int high, double height)
    : ref_fn_(std::move(ref)), low_(low), high_(high), height_(height) {
    // NaN marks a slot not yet asked; a reference that itself comes back NaN is asked again on
    // every read.
    cache_.fill(std::numeric_limits<double>::quiet_NaN());
    try {
        const double f_lo = this->ref(low_);
        const double f_hi = this->ref(high_);
        // Only two positive end references set the span; otherwise span_ stays 0 and freq_to_y
        // puts everything at mid-height, as it also does when f_hi lies below f_lo and the span
        // comes out negative.
        if (f_lo > 0.0 && f_hi > 0.0) {
            log_lo_ = std::log2(f_lo);
            span_ = std::log2(f_hi) - log_lo_;
        }
    } catch (const std::exception& e) {
        // A throwing reference function leaves the same neutral span.
        warn_mapping(e.what());
        span_ = 0.0;
    }
}

double TraceMapping::ref(int note) const {
    // Notes outside 0..127 have no cache slot and ask the function on every call; an empty
    // function answers 0 for every note.
    if (note < 0 || note >= static_cast<int>(cache_.size())) return ref_fn_ ? ref_fn_(note) : 0.0;
    double& slot = cache_[static_cast<std::size_t>(note)];
    if (std::isnan(slot)) slot = ref_fn_ ? ref_fn_(note) : 0.0;
    return slot;
}

double TraceMapping::freq_to_y(double hz) const {
    const double middle = height_ / 2.0;
    // The negated comparisons also send NaN frequencies and NaN spans to the middle.
    if (!(hz > 0.0) || !(span_ > 0.0)) return middle;
    // Example: references 261.63 Hz at low and 523.25 Hz at high give span 1; 370 Hz is half an
    // octave up, so y = (1 - 0.5) * h, the middle; anything above f_hi comes out negative and is
    // clamped to 0, the top.
    const double y = (1.0 - (std::log2(hz) - log_lo_) / span_) * height_;
    if (std::isnan(y)) return middle;
    return std::clamp(y, 0.0, height_);
}

double TraceMapping::note_to_y(double position) const {
    try {
        const double lower = std::floor(position);
        const int lo_note = static_cast<int>(lower);
        const double fraction = position - lower;
        // A whole position reads its own reference; otherwise the pitch is interpolated in log2,
        // so 60.5 between 261.63 and 277.18 Hz lands at about 269.29 Hz, their geometric mean.
        if (fraction == 0.0) return freq_to_y(ref(lo_note));
        const double log_a = std::log2(ref(lo_note));
        const double log_b = std::log2(ref(lo_note + 1));
        return freq_to_y(std::exp2(log_a + (log_b - log_a) * fraction));
    } catch (const std::exception& e) {
        warn_mapping(e.what());
        return height_ / 2.0;
    }
}

double trace_deviation(double hz, const TraceMapping& mapping, double a4) {
    if (!(hz > 0.0) || !(a4 > 0.0)) return 0.0;
    // The nearest note is found in 12-TET from a4, but the deviation is measured against that
    // note's reference in the active tuning: 445 Hz at a4 440 gives 69.196, rounds to 69, and
    // against a reference of 440 Hz is about 19.6 cents.
    const int nearest = static_cast<int>(std::nearbyint(69.0 + 12.0 * std::log2(hz / a4)));
    const double ref = mapping.ref(nearest);
    if (!(ref > 0.0)) return 0.0;
    return 1200.0 * std::log2(hz / ref);
}

std::vector<TracePoint> trace_points(const std::vector<double>& buffer, const TraceMapping& mapping,
                                     double width, const TraceStyle& style) {
    // Only the newest 600 samples are used, with padding at the front: 100 samples leave padding
    // 500 and fill indices 500..599, while 700 samples skip the oldest 100.
    const std::size_t n = std::min(buffer.size(), TRACE_CAPACITY);
    const std::size_t padding = TRACE_CAPACITY - n;
    // Dividing by 599 puts the first point at x = 0 and the last at x = width.
    const double step = width / static_cast<double>(TRACE_CAPACITY - 1);
    std::vector<TracePoint> points(TRACE_CAPACITY);

    auto place = [&](std::size_t i, double hz) {
        TracePoint& p = points[i];
        p.x = static_cast<double>(i) * step;
        p.y = mapping.freq_to_y(hz);
        p.colour = trace_colour(trace_deviation(hz, mapping, style.a4), style.hit_threshold,
                                style.white_graph);
    };
    if (padding > 0) {
        double flat_hz = 0.0;
        try {
            // If the reference throws, flat_hz stays 0, which freq_to_y places at the middle and
            // trace_deviation counts as 0 cents.
            flat_hz = mapping.ref(mapping.centre_note());
        } catch (const std::exception& e) {
            warn_mapping(e.what());
        }
        place(0, flat_hz);
        for (std::size_t i = 1; i < padding; ++i) {
            // Padding points copy the first one's height and colour and only take their own x.
            points[i] = points[0];
            points[i].x = static_cast<double>(i) * step;
        }
    }
    const std::size_t skip = buffer.size() - n;
    for (std::size_t i = 0; i < n; ++i)
        place(padding + i, buffer[skip + i]);
    return points;
}

std::vector<TraceRun> split_runs(const std::vector<TraceColour>& colours) {
    std::vector<TraceRun> runs;
    const std::size_t n = colours.size();
    std::size_t start = 0;
    // Runs share their end points, so consecutive polylines join; fewer than two colours give no
    // run. Example [A,A,B,B,A]: {0,2,A} then {2,4,B}, the final A closing the B run.
    while (start + 1 < n) {
        // The colour is taken from the point after start, the end of the run's first segment.
        const TraceColour colour = colours[start + 1];
        std::size_t end = start + 1;
        while (end + 1 < n && colours[end + 1] == colour)
            ++end;
        if (end + 1 < n) ++end; // the first point of another colour closes the run
        runs.push_back(TraceRun{start, end, colour});
        start = end;
    }
    return runs;
}

namespace {

double distance_to_segment(const PlotPoint& p, const PlotPoint& a, const PlotPoint& b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    // t is the projection of p onto a..b clamped to the segment, so the distance is to the
    // segment's nearest point; a zero-length segment measures to a.
    double t = length2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Ramer-Douglas-Peucker over an explicit stack.
std::vector<PlotPoint> thin(const std::vector<PlotPoint>& line, double tolerance) {
    // Fewer than three points have nothing to drop.
    if (line.size() < 3) return line;
    std::vector<char> keep(line.size(), 0);
    keep.front() = keep.back() = 1;
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, line.size() - 1}};
    while (!stack.empty()) {
        const auto [first, last] = stack.back();
        stack.pop_back();
        // Starting at the tolerance means only points strictly farther than it are kept; worst_at
        // stays 0 when none is, since index 0 is never an interior point.
        double worst = tolerance;
        std::size_t worst_at = 0;
        for (std::size_t i = first + 1; i < last; ++i) {
            const double d = distance_to_segment(line[i], line[first], line[last]);
            if (d > worst) {
                worst = d;
                worst_at = i;
            }
        }
        if (worst_at == 0) continue;
        keep[worst_at] = 1;
        // Both halves are split further; the two end points were marked as kept up front.
        stack.emplace_back(first, worst_at);
        stack.emplace_back(worst_at, last);
    }
    std::vector<PlotPoint> kept;
    for (std::size_t i = 0; i < line.size(); ++i)
        if (keep[i]) kept.push_back(line[i]);
    return kept;
}

} // namespace

std::vector<PlotPoint> smoothed_polyline(const std::vector<TracePoint>& points, const TraceRun& run,
                                         double tolerance) {
    auto at = [&](std::size_t i) { return PlotPoint{points[i].x, points[i].y}; };
    std::vector<PlotPoint> line{at(run.first)};
    // A one-point run returns that point alone, and a two-point run a straight segment.
    if (run.last <= run.first) return line;
    if (run.last - run.first < 2) {
        line.push_back(at(run.last));
        return line;
    }
    // Each quad adds two points, so the line ends with 1 + 2 * (last - first - 1) points, within
    // this reservation.
    line.reserve(2 * (run.last - run.first) + 1);
    // One quadratic segment from the current point to `to` around the control point, sampled
    // at its middle and its end: the points lie under 2 px apart, so that is smooth enough.
    auto quad = [&line](const PlotPoint& control, const PlotPoint& to) {
        const PlotPoint from = line.back();
        // The curve's point at t = 0.5 is 0.25 from + 0.5 control + 0.25 to.
        line.push_back({0.25 * from.x + 0.5 * control.x + 0.25 * to.x,
                        0.25 * from.y + 0.5 * control.y + 0.25 * to.y});
        line.push_back(to);
    };
    for (std::size_t i = run.first + 1; i + 1 < run.last; ++i) {
        const PlotPoint p = at(i);
        const PlotPoint q = at(i + 1);
        // Each interior point controls a segment ending at the midpoint to its next neighbour; the
        // final segment ends exactly on the run's last point. A run 0..3 gives five points before
        // thinning.
        quad(p, {(p.x + q.x) / 2.0, (p.y + q.y) / 2.0});
    }
    quad(at(run.last - 1), at(run.last));
    return thin(line, tolerance);
}

std::vector<GridLine> grid_lines(const TraceMapping& mapping) {
    std::vector<GridLine> lines;
    for (int note = mapping.low(); note <= mapping.high(); ++note)
        lines.push_back(GridLine{note, mapping.note_to_y(note), pitch_class_of(note) == 0});
    return lines;
}

std::optional<int> grid_line_near(const TraceMapping& mapping, double y, double max_distance) {
    std::optional<int> best;
    double best_distance = max_distance;
    for (int note = mapping.low(); note <= mapping.high(); ++note) {
        const double distance = std::abs(mapping.note_to_y(note) - y);
        // A line must be strictly closer than max_distance; on a tie the lower note stays.
        if (distance < best_distance) {
            best_distance = distance;
            best = note;
        }
    }
    return best;
}

std::vector<PianoKey> piano_keys(const TraceMapping& mapping) {
    std::vector<PianoKey> keys;
    // Whites are collected before blacks so the black bands are painted over the whites; each band
    // runs from the height of note + 0.5 at its top to that of note - 0.5 at its bottom.
    for (bool black : {false, true})
        for (int note = mapping.low(); note <= mapping.high(); ++note)
            if (is_black(note) == black)
                keys.push_back(PianoKey{note, mapping.note_to_y(note + 0.5),
                                        mapping.note_to_y(note - 0.5), black});
    return keys;
}

std::optional<int> piano_key_at(const TraceMapping& mapping, double y, double x_fraction) {
    const bool white_only = x_fraction > 0.65;
    for (int note = mapping.low(); note <= mapping.high(); ++note) {
        if (white_only && is_black(note)) continue;
        // Bands are searched low to high, so on a shared border the lower note wins.
        if (mapping.note_to_y(note + 0.5) <= y && y <= mapping.note_to_y(note - 0.5)) return note;
    }
    if (!white_only) return std::nullopt;
    // The black keys span the roll's full width, so the white keys beside them are reached
    // through their band: the nearer neighbour takes the click.
    std::optional<int> nearest;
    double best = 0.0;
    for (int note = mapping.low(); note <= mapping.high(); ++note) {
        if (is_black(note)) continue;
        const double distance = std::abs(mapping.note_to_y(note) - y);
        if (!nearest || distance < best) {
            nearest = note;
            best = distance;
        }
    }
    // The fallback only answers inside the whole roll, from the top of the highest band to the
    // bottom of the lowest.
    const bool inside =
        y >= mapping.note_to_y(mapping.high() + 0.5) && y <= mapping.note_to_y(mapping.low() - 0.5);
    return inside ? nearest : std::nullopt;
}

DragRetune drag_retune(int note, double ref_at_start, double dy, int low, int high, double height,
                       double a4, std::optional<int> tonic_class) {
    // The grid is taken as 100 cents per note over the height: low 48, high 72 and 480 px give 5
    // cents per pixel, so dy 10 asks for +50 cents.
    const double cents_per_pixel = (high - low) * 100.0 / height;
    const double delta_cents = dy * cents_per_pixel;
    const int pc = pitch_class_of(note);
    const int step = tonic_class ? pitch_class_of(pc - *tonic_class) : pc;
    const double new_freq = ref_at_start * std::exp2(delta_cents / 1200.0);
    // The deviation is from the note's 12-TET pitch at a4, and the target adds it to the step's
    // 12-TET cents: note 64 starting at its 12-TET 329.63 Hz and raised 50 cents gives, for step
    // 4, target 450.
    const double deviation = 1200.0 * std::log2(new_freq / (a4 * std::exp2((note - 69) / 12.0)));
    return DragRetune{step, step * 100.0 + deviation};
}

} // namespace orlune
