// Moving the tonal centre without moving any pitch: the interval targets are rewritten relative
// to a new tonic and the difference is taken up by A4.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace orlune {

struct RecalculatedTonic {
    std::array<double, 12> targets{};
    double a4_hz = 440.0;
};

// targets[i] are cents above the old tonic for the class i semitones above it. The result's
// targets and A4 give every class exactly the pitch it had. Target 0 is 0 (unless the new tonic
// lay more than half an octave from its own key), and a target lies outside 0..1200 only where
// the tuning itself puts a class beyond its neighbours (two steps on one pitch, as in several
// world tunings, give the upper step 1200 rather than 0). Throws
// std::invalid_argument("Ugyldig tonic: old_tonic=X, new_tonic=Y") for names that are not note
// names, ("targets_cents må ha 12 verdiar, fekk N") for a wrong count.
RecalculatedTonic recalculate_tonic_without_transposing(std::span<const double> targets,
                                                        std::string_view old_tonic,
                                                        std::string_view new_tonic,
                                                        double old_a4_hz = 440.0);

} // namespace orlune
