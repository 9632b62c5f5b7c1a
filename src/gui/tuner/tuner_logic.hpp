// The tuner window's arithmetic, kept apart from its widgets so it can be checked exactly: the
// choice of the reference note with hysteresis, the lock indication, the heavy-redraw throttle,
// the pitch scale's motion and geometry, colour fading and the readout formats. Time comes in
// as an argument (seconds on a monotonic scale).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlune::tuner {

// The range choosers offer C0 .. C8.
inline constexpr int RANGE_NOTE_MIN = 12;
inline constexpr int RANGE_NOTE_MAX = 108;
inline constexpr int DEFAULT_RANGE_LOW = 41;  // F2
inline constexpr int DEFAULT_RANGE_HIGH = 77; // F5

// Heavy redraws (piano roll, trace) at most once per this many seconds.
inline constexpr double HEAVY_REDRAW_S = 0.033;

// "C0" .. "C8", one per MIDI note 12 .. 108.
std::vector<std::string> range_note_names();
// The index of a name in range_note_names() as a MIDI note, or none.
std::optional<int> range_note_from_name(std::string_view name);

// Readout formats: one decimal, and one decimal with its sign ("+3.9", "-14.0").
std::string format_one_decimal(double value);
std::string format_signed(double value);

// A reference's deviation from the equal-tempered pitch of its note.
double cents_from_equal(double ref_hz, int note, double a4);

// The range after a user choice: high must stay above low.
std::pair<int, int> settle_range(int low, int high);

struct NoteChoice {
    int note;
    double ref_hz;
    double cents;
};

// The reference note a measurement is shown against: the nearest of the three notes around
// the equal-tempered guess under the active tuning, the note chosen last time favoured by half
// the hit threshold so a tone between two targets does not flicker. A scale whose keys lie far
// from their equal-tempered notes (19 to the octave, a tritave) names the keys to search
// instead: every key that sounds.
class BestNoteChooser {
public:
    using RefFn = std::function<double(int note)>;
    NoteChoice choose(double freq, const RefFn& ref, double a4,
                      std::optional<double> hit_threshold,
                      const std::vector<int>* keys = nullptr);
    std::optional<int> last() const { return last_; }

private:
    std::optional<int> last_;
};

// The lock mark: shown once the averaged deviation has stayed within the hit threshold for the
// lock time; any excursion starts the wait again.
class LockTracker {
public:
    bool update(double avg_cents, double hit_threshold, double lock_time_s, double now);

private:
    std::optional<double> since_;
};

class RedrawThrottle {
public:
    explicit RedrawThrottle(double interval_s = HEAVY_REDRAW_S) : interval_(interval_s) {}
    bool throttled(double now) const { return last_ && now - *last_ < interval_; }
    void mark(double now) { last_ = now; }

private:
    double interval_;
    std::optional<double> last_;
};

// A colour text faded towards the window's blend background (30, 20, 30) by the factor k;
// "#abc" is expanded first; anything else that is not "#rrggbb" gives the background itself.
std::string fade_color(std::string_view color, double k);

// The pitch scale: a strip of notes that scrolls under a fixed pointer.
class PitchScale {
public:
    static constexpr int LOW_NOTE = 21;
    static constexpr int HIGH_NOTE = 108;
    static constexpr double PX_PER_SEMITONE = 120.0;

    // Moves toward the position (fractional MIDI) with the smoothing factor; returns whether
    // the strip moved by a pixel or more since it was last drawn, i.e. whether to redraw.
    bool update(double position, double alpha, int width);
    // Marks the strip as drawn at its current offset for the width.
    void mark_drawn(int width) { drawn_offset_ = offset(width); }

    double smoothed() const { return smoothed_; }
    int centre_note() const { return centre_; }
    double offset(int width) const;
    // The notes to draw for an offset, clamped to the strip.
    static std::pair<int, int> visible_notes(double offset, int width);
    static double note_x(int note, double offset) {
        return (note - LOW_NOTE) * PX_PER_SEMITONE - offset;
    }
    static double fade_factor(double x, int width);

private:
    double smoothed_ = 60.0;
    int centre_ = 60;
    std::optional<double> drawn_offset_;
};

} // namespace orlune::tuner
