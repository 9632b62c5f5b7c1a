#include "gui/tuner/trace_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include "core/log.hpp"
#include "gui/widgets/key_colors.hpp"
#include "tuning/scale_tuning.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

constexpr const char* GEOMETRY_LOG_COMPONENT = "TunerWindow";

void warn_mapping(const char* what) {
    log_warning(GEOMETRY_LOG_COMPONENT, std::string("Trace mapping failed: ") + what);
}

double equal_pitch_hz(double note, double a4) {
    return a4 * std::exp2((note - 69.0) / 12.0);
}

// The range's ends are whole notes; a key exactly on one belongs to the range.
constexpr double RANGE_TOLERANCE = 1e-9;
// Keys closer than this (cents) sound alike and share a band.
constexpr double SAME_PITCH_CENTS = 0.01;

} // namespace

std::shared_ptr<const ScaleRoll> make_scale_roll(const ScaleReading& reading,
                                                 const std::vector<int>& sounding_keys,
                                                 const RefFreqFn& ref, double a4) {
    auto roll = std::make_shared<ScaleRoll>();
    roll->a4 = a4;
    for (int note : sounding_keys) {
        if (note < 0 || note > 127) continue;
        const double hz = ref ? ref(note) : 0.0;
        if (!(hz > 0.0) || !std::isfinite(hz)) continue;
        ScaleRollKey key;
        key.note = note;
        key.hz = hz;
        if (reading.twelve_tone) {
            // A twelve-note scale keeps the piano's look.
            key.black = is_black(note);
            key.period_start = pitch_class_of(note) == 0;
            if (key.period_start) key.label = midi_to_oct_name(note);
        } else {
            const ScaleKeyReading& r = reading.keys[static_cast<std::size_t>(note)];
            if (r.degree) {
                key.label = std::to_string(*r.degree);
                key.period_start = *r.degree == 0;
                key.tint = r.deviation;
            }
        }
        roll->keys.push_back(std::move(key));
    }
    std::sort(roll->keys.begin(), roll->keys.end(),
              [](const ScaleRollKey& a, const ScaleRollKey& b) {
                  return a.hz != b.hz ? a.hz < b.hz : a.note < b.note;
              });
    std::vector<ScaleRollKey> distinct;
    for (ScaleRollKey& key : roll->keys)
        if (distinct.empty() || 1200.0 * std::log2(key.hz / distinct.back().hz) >= SAME_PITCH_CENTS)
            distinct.push_back(std::move(key));
    roll->keys = std::move(distinct);
    return roll;
}

bool pitch_in_range(double hz, int low, int high, double a4) {
    return hz >= equal_pitch_hz(low, a4) * (1.0 - RANGE_TOLERANCE) &&
           hz <= equal_pitch_hz(high, a4) * (1.0 + RANGE_TOLERANCE);
}

std::pair<int, int> range_note_bounds(const ScaleRoll* scale) {
    int low = 12;   // C0
    int high = 108; // C8
    if (scale && !scale->keys.empty() && scale->a4 > 0.0) {
        const auto semitones = [&](double hz) { return 69.0 + 12.0 * std::log2(hz / scale->a4); };
        low = std::min(low, static_cast<int>(std::floor(semitones(scale->keys.front().hz))));
        high = std::max(high, static_cast<int>(std::ceil(semitones(scale->keys.back().hz))));
    }
    return {low, high};
}

const char* trace_colour_text(TraceColour colour) {
    switch (colour) {
    case TraceColour::white: return "#ffffff";
    case TraceColour::in_tune: return "#d4af37";
    case TraceColour::flat: return "#6699ff";
    case TraceColour::sharp: return "#ff6666";
    }
    return "#ffffff";
}

TraceColour trace_colour(double cents, double hit_threshold, bool white_graph) {
    if (white_graph) return TraceColour::white;
    if (std::abs(cents) < hit_threshold) return TraceColour::in_tune;
    return cents < 0.0 ? TraceColour::flat : TraceColour::sharp;
}

TraceMapping::TraceMapping(RefFreqFn ref, int low, int high, double height,
                           std::shared_ptr<const ScaleRoll> scale)
    : ref_fn_(std::move(ref)), low_(low), high_(high), height_(height), scale_(std::move(scale)) {
    cache_.fill(std::numeric_limits<double>::quiet_NaN());
    if (scale_) {
        // The keys are sorted by pitch: those in the range follow each other.
        const auto& keys = scale_->keys;
        const auto within = [&](const ScaleRollKey& k) {
            return pitch_in_range(k.hz, low_, high_, scale_->a4);
        };
        const auto first = std::find_if(keys.begin(), keys.end(), within);
        const auto last = std::find_if_not(first, keys.end(), within);
        shown_ = {static_cast<std::size_t>(first - keys.begin()),
                  static_cast<std::size_t>(last - keys.begin())};
    }
    try {
        const double f_lo = scale_ ? equal_pitch_hz(low_, scale_->a4) : this->ref(low_);
        const double f_hi = scale_ ? equal_pitch_hz(high_, scale_->a4) : this->ref(high_);
        if (f_lo > 0.0 && f_hi > 0.0) {
            log_lo_ = std::log2(f_lo);
            span_ = std::log2(f_hi) - log_lo_;
        }
    } catch (const std::exception& e) {
        warn_mapping(e.what());
        span_ = 0.0;
    }
}

double TraceMapping::ref(int note) const {
    if (note < 0 || note >= static_cast<int>(cache_.size())) return ref_fn_ ? ref_fn_(note) : 0.0;
    double& slot = cache_[static_cast<std::size_t>(note)];
    if (std::isnan(slot)) slot = ref_fn_ ? ref_fn_(note) : 0.0;
    return slot;
}

double TraceMapping::freq_to_y(double hz) const {
    const double middle = height_ / 2.0;
    if (!(hz > 0.0) || !(span_ > 0.0)) return middle;
    const double y = (1.0 - (std::log2(hz) - log_lo_) / span_) * height_;
    if (std::isnan(y)) return middle;
    return std::clamp(y, 0.0, height_);
}

double TraceMapping::flat_hz() const {
    if (!scale_) return ref(centre_note());
    const double middle = std::exp2(log_lo_ + span_ / 2.0);
    if (shown_.first == shown_.second) return middle;
    double best = scale_->keys[shown_.first].hz;
    for (std::size_t i = shown_.first; i < shown_.second; ++i) {
        const double hz = scale_->keys[i].hz;
        if (std::abs(std::log2(hz / middle)) < std::abs(std::log2(best / middle))) best = hz;
    }
    return best;
}

double TraceMapping::note_to_y(double position) const {
    try {
        const double lower = std::floor(position);
        const int lo_note = static_cast<int>(lower);
        const double fraction = position - lower;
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
    if (!(hz > 0.0)) return 0.0;
    if (const ScaleRoll* scale = mapping.scale()) {
        // The nearest key in pitch: the first at or above hz, or the one below it.
        const auto& keys = scale->keys;
        if (keys.empty()) return 0.0;
        auto above = std::lower_bound(keys.begin(), keys.end(), hz,
                                      [](const ScaleRollKey& k, double f) { return k.hz < f; });
        double nearest = above == keys.end() ? keys.back().hz : above->hz;
        if (above != keys.begin() &&
            (above == keys.end() || std::log2(above->hz / hz) > std::log2(hz / (above - 1)->hz)))
            nearest = (above - 1)->hz;
        return 1200.0 * std::log2(hz / nearest);
    }
    if (!(a4 > 0.0)) return 0.0;
    const int nearest = static_cast<int>(std::nearbyint(69.0 + 12.0 * std::log2(hz / a4)));
    const double ref = mapping.ref(nearest);
    if (!(ref > 0.0)) return 0.0;
    return 1200.0 * std::log2(hz / ref);
}

std::vector<TracePoint> trace_points(const std::vector<double>& buffer, const TraceMapping& mapping,
                                     double width, const TraceStyle& style) {
    const std::size_t n = std::min(buffer.size(), TRACE_CAPACITY);
    const std::size_t padding = TRACE_CAPACITY - n;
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
            flat_hz = mapping.flat_hz();
        } catch (const std::exception& e) {
            warn_mapping(e.what());
        }
        place(0, flat_hz);
        for (std::size_t i = 1; i < padding; ++i) {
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
    while (start + 1 < n) {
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
    double t = length2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Ramer-Douglas-Peucker over an explicit stack.
std::vector<PlotPoint> thin(const std::vector<PlotPoint>& line, double tolerance) {
    if (line.size() < 3) return line;
    std::vector<char> keep(line.size(), 0);
    keep.front() = keep.back() = 1;
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, line.size() - 1}};
    while (!stack.empty()) {
        const auto [first, last] = stack.back();
        stack.pop_back();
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
    if (run.last <= run.first) return line;
    if (run.last - run.first < 2) {
        line.push_back(at(run.last));
        return line;
    }
    line.reserve(2 * (run.last - run.first) + 1);
    // One quadratic segment from the current point to `to` around the control point, sampled
    // at its middle and its end: the points lie under 2 px apart, so that is smooth enough.
    auto quad = [&line](const PlotPoint& control, const PlotPoint& to) {
        const PlotPoint from = line.back();
        line.push_back({0.25 * from.x + 0.5 * control.x + 0.25 * to.x,
                        0.25 * from.y + 0.5 * control.y + 0.25 * to.y});
        line.push_back(to);
    };
    for (std::size_t i = run.first + 1; i + 1 < run.last; ++i) {
        const PlotPoint p = at(i);
        const PlotPoint q = at(i + 1);
        quad(p, {(p.x + q.x) / 2.0, (p.y + q.y) / 2.0});
    }
    quad(at(run.last - 1), at(run.last));
    return thin(line, tolerance);
}

std::vector<GridLine> grid_lines(const TraceMapping& mapping) {
    std::vector<GridLine> lines;
    if (const ScaleRoll* scale = mapping.scale()) {
        for (std::size_t i = mapping.shown().first; i < mapping.shown().second; ++i) {
            const ScaleRollKey& key = scale->keys[i];
            lines.push_back(GridLine{key.note, mapping.freq_to_y(key.hz), key.period_start});
        }
        return lines;
    }
    for (int note = mapping.low(); note <= mapping.high(); ++note)
        lines.push_back(GridLine{note, mapping.note_to_y(note), pitch_class_of(note) == 0});
    return lines;
}

std::optional<int> grid_line_near(const TraceMapping& mapping, double y, double max_distance) {
    std::optional<int> best;
    double best_distance = max_distance;
    for (const GridLine& line : grid_lines(mapping)) {
        const double distance = std::abs(line.y - y);
        if (distance < best_distance) {
            best_distance = distance;
            best = line.note;
        }
    }
    return best;
}

namespace {

// The scale mode's bands: each reaches halfway (in log frequency) to the keys beside it, the
// outermost keys as far beyond as their one neighbour lies.
std::vector<PianoKey> scale_piano_keys(const TraceMapping& mapping, const ScaleRoll& scale) {
    std::vector<PianoKey> bands;
    const auto& keys = scale.keys;
    const auto edge = [&](std::size_t i, bool upper) {
        const double hz = keys[i].hz;
        const bool has_next = upper ? i + 1 < keys.size() : i > 0;
        const bool has_other = upper ? i > 0 : i + 1 < keys.size();
        double half = 0.0; // log2 of the half gap
        if (has_next)
            half = std::abs(std::log2(keys[upper ? i + 1 : i - 1].hz / hz)) / 2.0;
        else if (has_other)
            half = std::abs(std::log2(keys[upper ? i - 1 : i + 1].hz / hz)) / 2.0;
        else
            half = 1.0 / 24.0; // a lone key: a semitone's band
        return mapping.freq_to_y(hz * std::exp2(upper ? half : -half));
    };
    for (std::size_t i = mapping.shown().first; i < mapping.shown().second; ++i) {
        const ScaleRollKey& key = keys[i];
        PianoKey band;
        band.note = key.note;
        band.top = edge(i, true);
        band.bottom = edge(i, false);
        band.black = key.black;
        band.in_scale = true;
        band.label = key.label;
        band.period_start = key.period_start;
        band.tint = key.tint;
        bands.push_back(std::move(band));
    }
    return bands;
}

} // namespace

std::vector<PianoKey> piano_keys(const TraceMapping& mapping) {
    if (const ScaleRoll* scale = mapping.scale()) return scale_piano_keys(mapping, *scale);
    std::vector<PianoKey> keys;
    for (bool black : {false, true})
        for (int note = mapping.low(); note <= mapping.high(); ++note)
            if (is_black(note) == black) {
                PianoKey key;
                key.note = note;
                key.top = mapping.note_to_y(note + 0.5);
                key.bottom = mapping.note_to_y(note - 0.5);
                key.black = black;
                keys.push_back(std::move(key));
            }
    return keys;
}

std::optional<int> piano_key_at(const TraceMapping& mapping, double y, double x_fraction) {
    if (mapping.scale()) {
        for (const PianoKey& band : piano_keys(mapping))
            if (band.top <= y && y <= band.bottom) return band.note;
        return std::nullopt;
    }
    const bool white_only = x_fraction > 0.65;
    for (int note = mapping.low(); note <= mapping.high(); ++note) {
        if (white_only && is_black(note)) continue;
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
    const bool inside =
        y >= mapping.note_to_y(mapping.high() + 0.5) && y <= mapping.note_to_y(mapping.low() - 0.5);
    return inside ? nearest : std::nullopt;
}

DragRetune drag_retune(int note, double ref_at_start, double dy, int low, int high, double height,
                       double a4, std::optional<int> tonic_class) {
    const double cents_per_pixel = (high - low) * 100.0 / height;
    const double delta_cents = dy * cents_per_pixel;
    const int pc = pitch_class_of(note);
    const int step = tonic_class ? pitch_class_of(pc - *tonic_class) : pc;
    const double new_freq = ref_at_start * std::exp2(delta_cents / 1200.0);
    const double deviation = 1200.0 * std::log2(new_freq / (a4 * std::exp2((note - 69) / 12.0)));
    return DragRetune{step, step * 100.0 + deviation};
}

} // namespace orlune
