// A loaded Scala scale as Orlune plays it: the scale and its mapping as they were read, and the
// deviation of every key from equal temperament, computed once at loading so that a note-on only
// looks its key up. Deviations are taken against equal temperament at the A4 in force when the
// scale was loaded; a later A4 change moves every key with it, as it moves any other tuning.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tuning/scala_file.hpp"

namespace orlune {

// How the window reads a scale's keys at a glance. A twelve-note scale is read as every other
// tuning is: each key against its own equal-tempered note. Any other scale is read by its own
// degrees: each key against the nearest step of the equal division its keyboard layout
// implies, the mapping's keys per repetition spread evenly over the interval one repetition
// spans, counted from degree 0 (19-EDO on consecutive keys: 19 equal parts of 2/1, so every key
// reads 0; a just scale in a 3/1 tritave: 13 equal parts of 3/1; seven notes on the white keys:
// 12 equal parts of 2/1).
struct ScaleKeyReading {
    bool sounds = false; // the key has a pitch in the table
    // Its degree within the scale (0 .. notes - 1); none for a key the scale does not retune
    // (unmapped, or outside the mapping's range).
    std::optional<int> degree;
    // Cents from the nearest step of the reference (keys with a degree; 0 for the others).
    double deviation = 0.0;
};

struct ScaleReading {
    bool twelve_tone = true; // read against equal temperament; steps and keys unused
    int steps = 12;          // the reference: `steps` equal parts of `period_cents`
    double period_cents = 1200.0;
    std::array<ScaleKeyReading, 128> keys{};
};

struct ScaleTuning {
    ScalaScale scale;
    // As read from the .kbm; none: the default mapping (degree 0 on key 60 at its equal-tempered
    // pitch).
    std::optional<KeyboardMapping> mapping;
    std::string scl_name; // the .scl's file name, e.g. "19-edo.scl"
    std::string kbm_name; // the .kbm's file name; empty without one
    double load_a4_hz = 440.0;
    // Cents of each key from equal temperament at load_a4_hz; none: the key does not sound.
    std::array<std::optional<double>, 128> key_cents{};
    // How the window shows the keys; made with the table.
    ScaleReading reading;

    // What the mode label shows: the description, or the file name when it is empty.
    std::string label() const;
    // The mapping that gives every key its sounding pitch when A4 is `a4_hz` (the loaded
    // mapping with its reference frequency moved as A4 moved since loading).
    KeyboardMapping mapping_at(double a4_hz) const;
    // Frequency of a key when A4 is `a4_hz`; none for a silent key or a key outside 0..127.
    std::optional<double> frequency(int key, double a4_hz) const;
};

// Builds the key table. ScalaError when the pair cannot be played (the reference key unmapped,
// no key at all with a pitch).
ScaleTuning make_scale_tuning(ScalaScale scale, std::optional<KeyboardMapping> mapping,
                              std::string scl_name, std::string kbm_name, double a4_hz);

// The reading of a scale and mapping with its key table (see ScaleReading). A scale without a
// period to divide (no notes, a formal octave of zero or below) is read against equal
// temperament.
ScaleReading read_scale_keys(const ScalaScale& scale, const std::optional<KeyboardMapping>& mapping,
                             const std::array<std::optional<double>, 128>& key_cents);

// A scale that is the twelve interval targets in other words: twelve notes, formal octave 2/1,
// every key of 0..127 on the next degree. Its degrees 0..11 in cents (degree 0 = 0).
std::optional<std::array<double, 12>> twelve_tone_targets(const ScaleTuning& tuning);
// The key of degree 0 (the tonic of a twelve-tone scale).
int degree_zero_key(const ScaleTuning& tuning);

// A scale in the user's tunings folder as a binding offers it: the .scl, and the .kbm of the
// same name beside it when there is one that reads.
struct UserScale {
    std::string scl_name; // "19-edo.scl"
    std::string kbm_name; // "19-edo.kbm", or empty
};
// The .scl files directly inside `folder` that read as scales, sorted by name; a missing folder
// gives an empty list.
std::vector<UserScale> list_user_scales(const std::filesystem::path& folder);

} // namespace orlune
