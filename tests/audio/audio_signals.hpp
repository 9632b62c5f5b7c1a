// Synthetic test signals for the audio analysis tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace orlune::test {

// Appends `seconds` of a tone with `harmonics` partials (amplitudes 1/k) whose sum peaks at no
// more than `amplitude`.
inline void append_tone(std::vector<float>& out, double f0, double seconds, int harmonics = 5,
                        double amplitude = 0.4, double sr = 44100.0) {
    const auto n = static_cast<std::size_t>(seconds * sr);
    const std::size_t start = out.size();
    out.resize(start + n);
    double norm = 0.0;
    for (int k = 1; k <= harmonics; ++k)
        norm += 1.0 / k;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(start + i) / sr;
        double v = 0.0;
        for (int k = 1; k <= harmonics; ++k)
            if (f0 * k < sr / 2) v += std::sin(2.0 * std::numbers::pi * f0 * k * t) / k;
        out[start + i] = static_cast<float>(amplitude * v / norm);
    }
}

inline std::vector<float> tone(double f0, double seconds, int harmonics = 5,
                               double amplitude = 0.4) {
    std::vector<float> out;
    append_tone(out, f0, seconds, harmonics, amplitude);
    return out;
}

// Equal-tempered frequency of a MIDI note at the given A4, moved by `cents`.
inline double note_hz(int midi, double a4_hz = 440.0, double cents = 0.0) {
    return a4_hz * std::pow(2.0, (midi - 69) / 12.0 + cents / 1200.0);
}

} // namespace orlune::test
