/*
 * Holds the tuner window's pure arithmetic: note names for the range choosers, readout formats, a
 * reference's deviation from equal temperament, and three small stateful helpers. BestNoteChooser
 * remembers its last note to bias the next choice, LockTracker remembers when the current
 * in-threshold stretch began, and PitchScale keeps a smoothed position and the offset it was last
 * drawn at. The caller passes in every measurement and time, and reads back what to show or
 * whether to redraw.
 */
#include "gui/tuner/tuner_logic.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "gui/main_window/panel_ports.hpp"

namespace orlune::tuner {

// Builds one name per MIDI note from RANGE_NOTE_MIN to RANGE_NOTE_MAX, which is 97 entries.
std::vector<std::string> range_note_names() {
    std::vector<std::string> names;
    names.reserve(RANGE_NOTE_MAX - RANGE_NOTE_MIN + 1);
    for (int m = RANGE_NOTE_MIN; m <= RANGE_NOTE_MAX; ++m)
        names.push_back(note_name_with_octave(m));
    return names;
}

// Compares against the same formatter that range_note_names uses, so the two stay exact inverses;
// a name outside C0..C8 gives none.
std::optional<int> range_note_from_name(std::string_view name) {
    for (int m = RANGE_NOTE_MIN; m <= RANGE_NOTE_MAX; ++m)
        if (note_name_with_octave(m) == name) return m;
    return std::nullopt;
}

std::string format_one_decimal(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    return buf;
}

std::string format_signed(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.1f", value);
    return buf;
}

// Example: ref 442 Hz for note 69 with A4 440 gives 1200·log2(442/440) ≈ +7.85 cents; ref 440
// gives 0.
double cents_from_equal(double ref_hz, int note, double a4) {
    return 1200.0 * std::log2(ref_hz / (a4 * std::exp2((note - 69) / 12.0)));
}

// Only high moves, and low is neither changed nor clamped: (60, 60) or (60, 55) becomes (60, 61).
std::pair<int, int> settle_range(int low, int high) {
    if (high <= low) high = low + 1;
    return {low, high};
}

NoteChoice BestNoteChooser::choose(double freq, const RefFn& ref, double a4,
                                   std::optional<double> hit_threshold,
                                   const std::vector<int>* keys) {
    // The negated test also catches NaN. A4 is returned with zero deviation, and last_ is left as
    // it was.
    if (!(freq > 0.0)) return {69, ref(69), 0.0};
    // Equal-tempered guess: 445 Hz against 440 gives 69 + 0.196, which rounds to 69.
    const int m0 = static_cast<int>(std::lround(69.0 + 12.0 * std::log2(freq / a4)));
    std::vector<int> around{m0 - 1, m0, m0 + 1};
    if (!keys || keys->empty()) keys = &around;
    // Hysteresis margin is half the hit threshold, so a threshold of 10 gives 5; with no threshold
    // it is 2.5.
    const double margin = hit_threshold ? *hit_threshold / 2.0 : 2.5;
    std::optional<NoteChoice> best;
    double best_score = 0.0;
    for (const int m : *keys) {
        const double r = ref(m);
        const double dev = 1200.0 * std::log2(std::max(1e-9, freq) / std::max(1e-9, r));
        double score = std::abs(dev);
        // Example with margin 5: last note 69 is 52 cents away and note 70 is 48 away. Note 69
        // scores 47 and is kept.
        if (last_ && *last_ == m) score = std::max(0.0, score - margin);
        // The strict less-than means a tie keeps the earlier candidate in the list.
        if (!best || score < best_score) {
            best = NoteChoice{m, r, dev};
            best_score = score;
        }
    }
    // best is always set here, because the candidate list was replaced by the three neighbours
    // when it was null or empty.
    last_ = best->note;
    return *best;
}

bool LockTracker::update(double avg_cents, double hit_threshold, double lock_time_s, double now) {
    if (std::abs(avg_cents) > hit_threshold) {
        since_.reset();
        return false;
    }
    // The first in-threshold call starts the clock. A lock time of 0 reports a lock at once.
    if (!since_) since_ = now;
    return now - *since_ >= lock_time_s;
}

std::string fade_color(std::string_view color, double k) {
    static constexpr int BG[3] = {30, 20, 30};
    std::string hex;
    if (color.size() == 4 && color[0] == '#') {
        for (char c : color.substr(1))
            hex += {c, c};
    } else if (color.size() == 7 && color[0] == '#') {
        hex = std::string(color.substr(1));
    }
    const bool valid = hex.size() == 6 && std::all_of(hex.begin(), hex.end(), [](char c) {
                           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                       });
    // This fallback is BG written in hex.
    if (!valid) return "#1e141e";
    char out[8];
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        const int value = std::stoi(hex.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16);
        // Linear blend with the background, floored. Example: #ff0000 at k 0.5 gives floor(142.5),
        // floor(10), floor(15), which is #8e0a0f.
        rgb[i] = static_cast<int>(std::floor(value * k + BG[i] * (1.0 - k)));
        rgb[i] = std::clamp(rgb[i], 0, 255);
    }
    std::snprintf(out, sizeof out, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return out;
}

// Exponential smoothing; centre_ follows the rounded position whenever it changes. Until
// mark_drawn is first called, the result is always true.
bool PitchScale::update(double position, double alpha, int width) {
    smoothed_ = alpha * position + (1.0 - alpha) * smoothed_;
    const int nearest = static_cast<int>(std::lround(smoothed_));
    if (std::abs(nearest - centre_) >= 1) centre_ = nearest;
    return !drawn_offset_ || std::abs(offset(width) - *drawn_offset_) >= 1.0;
}

// Example: smoothed 60 at width 800 gives (60 − 21)·120 − 400 = 4280 px.
double PitchScale::offset(int width) const {
    return (smoothed_ - LOW_NOTE) * PX_PER_SEMITONE - width / 2.0;
}

std::pair<int, int> PitchScale::visible_notes(double offset, int width) {
    // 240 px (two semitones) is added on each side. Offset 4280 at width 800 gives notes 54..66.
    const int first = static_cast<int>(std::floor((offset - 240.0) / PX_PER_SEMITONE + LOW_NOTE));
    const int last =
        static_cast<int>(std::floor((offset + width + 240.0) / PX_PER_SEMITONE + LOW_NOTE)) + 1;
    return {std::clamp(first, LOW_NOTE, HIGH_NOTE), std::clamp(last, LOW_NOTE, HIGH_NOTE)};
}

double PitchScale::fade_factor(double x, int width) {
    if (width <= 0) return 1.0;
    // The value is 1 at the centre and falls linearly, never below 0.2. At width 800 the left edge
    // gives 1 − 400/520 ≈ 0.23.
    return std::max(0.2, 1.0 - std::abs(x - width / 2.0) / (0.65 * width));
}

} // namespace orlune::tuner
