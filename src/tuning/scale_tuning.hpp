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
