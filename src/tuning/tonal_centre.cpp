#include "tuning/tonal_centre.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "core/log.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

RecalculatedTonic recalculate_tonic_without_transposing(std::span<const double> targets,
                                                        std::string_view old_tonic,
                                                        std::string_view new_tonic,
                                                        double old_a4_hz) {
    const auto old_index = pitch_class_from_name(old_tonic);
    const auto new_index = pitch_class_from_name(new_tonic);
    if (!old_index || !new_index)
        throw std::invalid_argument("Ugyldig tonic: old_tonic=" + std::string(old_tonic) +
                                    ", new_tonic=" + std::string(new_tonic));
    if (targets.size() != 12)
        throw std::invalid_argument("targets_cents må ha 12 verdiar, fekk " +
                                    std::to_string(targets.size()));

    // Absolute value (cents above the old tonic) of each pitch class.
    std::array<double, 12> absolute{};
    for (int i = 0; i < 12; ++i)
        absolute[static_cast<std::size_t>(pitch_class_of(*old_index + i))] =
            targets[static_cast<std::size_t>(i)];

    const double v = absolute[static_cast<std::size_t>(*new_index)];
    int d = pitch_class_of(*new_index - *old_index);
    if (d > 6) d -= 12;
    // fmod first, so that no target however large keeps the loops below running.
    double pure = std::fmod(v - 100.0 * d, 1200.0);
    while (pure > 600.0)
        pure -= 1200.0;
    while (pure < -600.0)
        pure += 1200.0;

    char line[256];
    std::snprintf(line, sizeof line,
                  "[recalc_tonic] old=%s new=%s d=%d v=%.2f c 100*d=%.2f c pure=%.2f c "
                  "old_a4=%.2f Hz",
                  std::string(old_tonic).c_str(), std::string(new_tonic).c_str(), d, v, 100.0 * d,
                  pure, old_a4_hz);
    log_debug("TuningData", line);

    RecalculatedTonic result;
    result.a4_hz = old_a4_hz * std::exp2(pure / 1200.0);
    // Each class keeps its absolute pitch: its deviation from equal temperament drops by the
    // amount A4 rises. A target is therefore its old distance from the new tonic in the octave
    // that keeps the pitch, not that distance folded into 0..1200: where two steps share a
    // target (several world tunings), folding would drop one of them by an octave. Away from
    // such ties the two agree.
    const int d_up = pitch_class_of(*new_index - *old_index);
    // Zero unless the new tonic lay more than half an octave from its own key.
    const double tonic_octaves = 1200.0 * std::round(((v - 100.0 * d_up) - pure) / 1200.0);
    for (int j = 0; j < 12; ++j) {
        const int i = pitch_class_of(d_up + j); // the same class's step above the old tonic
        const double value = targets[static_cast<std::size_t>(i)] - v;
        result.targets[static_cast<std::size_t>(j)] =
            value + 100.0 * (j - i + d_up) + tonic_octaves;
    }
    return result;
}

} // namespace orlune
