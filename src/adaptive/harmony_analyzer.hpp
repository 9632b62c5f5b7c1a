// Recognises the chord formed by the keys that are down and drives two relays of the Tavren
// automat: Z, on while the last clearly recognised chord was major and off for minor, and Py,
// on unless the sounding classes hold many fifths. It also tells the relay system whether the
// harmony is settled enough for a field change.
//
// Time comes from the injected clock (seconds; only differences are used), so tests move a
// ManualClock instead of sleeping. Thread rule: not locked on its own; the field relay system
// owns one and calls it under its mutex.
#pragma once

#include <bitset>
#include <optional>
#include <string_view>

#include "core/clock.hpp"
#include "tuning/tavren_tables.hpp"

namespace orlune {

// The analysis produces MAJOR, MINOR, DOMINANT, SUBDOMINANT and UNDEFINED only.
enum class ChordQuality { MAJOR, MINOR, DOMINANT, SUBDOMINANT, DIMINISHED, AUGMENTED, UNDEFINED };

// "dur", "moll", "dominant", "subdominant", "diminished", "augmented", "undefined".
std::string_view to_string(ChordQuality quality) noexcept;

// Keys that are down, bit = MIDI note; pitch classes, bit = class.
using KeySet = std::bitset<128>;
using ClassSet = std::bitset<12>;

struct HarmonicContext {
    ChordQuality chord_quality = ChordQuality::UNDEFINED;
    std::optional<int> root_note;         // pitch class 0 .. 11
    ClassSet active_pitch_classes;        // bit = pitch class
    double confidence = 0.0;              // 0 .. 1
    double timestamp = 0.0;               // seconds of the analyzer's clock
};

class TavrenHarmonyAnalyzer {
public:
    // Z stays set this long after the last change of chord quality while no chord is recognised.
    static constexpr double Z_HOLD_TIME = 2.5;
    // A weak chord (a dyad) may re-set Z only after this long.
    static constexpr double Z_WEAK_HOLD_TIME = Z_HOLD_TIME / 2.0;
    // Above this confidence the chord is plain enough that the field must not move.
    static constexpr double PERMISSION_MAX_CONFIDENCE = 0.8;
    // The field must not move this soon after a change of chord quality.
    static constexpr double PERMISSION_SETTLE_TIME = 1.0;
    // Py drops when more than this many pairs of classes are a fifth or fourth apart.
    static constexpr int PY_MAX_FIFTH_PAIRS = 3;
    // Confidence of a bare third, and the bounds between strong, weak and ignored chords.
    static constexpr double DYAD_CONFIDENCE = 0.6;
    static constexpr double STRONG_CHORD_CONFIDENCE = 0.7;
    static constexpr double WEAK_CHORD_CONFIDENCE = 0.5;

    explicit TavrenHarmonyAnalyzer(const Clock& clock = steady_clock_instance());

    // Identifies the chord of the given MIDI notes and updates Z and Py. With no notes it
    // answers UNDEFINED with confidence 0.5 and changes nothing.
    HarmonicContext analyze_current_harmony(const KeySet& midi_notes);

    bool z_relay_energized() const noexcept { return z_relay_; }
    bool py_relay_energized() const noexcept { return py_relay_; }

    // False for a plainly recognised chord (confidence above 0.8) and within a second of the
    // last change of chord quality. The target field does not matter.
    bool should_allow_field_change(PitchField target_field, const HarmonicContext& context) const;

private:
    void update_z_relay(const HarmonicContext& context, double now);
    void set_z_from(ChordQuality quality, double now);

    const Clock* clock_;
    bool z_relay_ = false;
    std::optional<ChordQuality> last_chord_quality_;
    double z_timestamp_ = 0.0;
    bool py_relay_ = false;
};

} // namespace orlune
