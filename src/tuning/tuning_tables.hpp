// Static data of the tuning model: note names and the just-intonation targets.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orlune {

// Sharp names only, index = pitch class (C = 0).
inline constexpr std::array<std::string_view, 12> note_names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                                "F#", "G",  "G#", "A",  "A#", "B"};

// 5-limit just intonation rounded to whole cents, by step above the tonic.
inline constexpr std::array<double, 12> JUST_TARGETS = {0,   112, 204, 316, 386,  498,
                                                        600, 702, 814, 884, 1018, 1088};

inline constexpr std::array<double, 12> EQUAL_TARGETS = {0,   100, 200, 300, 400,  500,
                                                         600, 700, 800, 900, 1000, 1100};

inline constexpr int pitch_class_of(int midi_note) noexcept {
    return ((midi_note % 12) + 12) % 12;
}

// How far an interval target of `step` lies from its equal-tempered place (100 cents a step).
inline constexpr double step_offset_cents(double target, int step) noexcept {
    return target - 100.0 * step;
}
inline constexpr double target_offset_cents(const std::array<double, 12>& targets,
                                            int step) noexcept {
    return step_offset_cents(targets[static_cast<std::size_t>(step)], step);
}

// Every step's offset: the tuning strategies take offsets where the window edits targets.
inline constexpr std::array<double, 12>
target_offsets(const std::array<double, 12>& targets) noexcept {
    std::array<double, 12> offsets{};
    for (int step = 0; step < 12; ++step)
        offsets[static_cast<std::size_t>(step)] = target_offset_cents(targets, step);
    return offsets;
}

// The offset of a key under interval targets: the targets count from the tonic, so the key's
// step above the tonic (above C without one) picks the target.
inline constexpr double fixed_offset_cents(const std::array<double, 12>& targets, int midi_note,
                                           std::optional<int> tonic) noexcept {
    return target_offset_cents(targets, pitch_class_of(tonic ? midi_note - *tonic : midi_note));
}

std::string_view midi_to_note_name(int midi_note) noexcept;
// The pitch class of an exact sharp note name; none for anything else.
std::optional<int> pitch_class_from_name(std::string_view name) noexcept;

// 1200 * log2(a4 / 440): the offset in cents every pitch carries; 0.0 when a4 is not a positive
// finite number.
inline double global_offset_for_a4(double a4_hz) noexcept {
    if (!(a4_hz > 0.0) || !std::isfinite(a4_hz)) return 0.0;
    return 1200.0 * std::log2(a4_hz / 440.0);
}

} // namespace orlune
