// Tuning preset files: the twelve custom targets saved by the user, with the optional A4 and
// display name. Reading validates the whole file first, so a damaged or hostile file is refused
// as a whole and never half applied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orlune {

struct TuningPreset {
    std::array<double, 12> targets_cents{};
    std::optional<double> a4_hz;          // only a finite number counts as present
    std::optional<std::string> mode_name; // only a non-empty string counts as present
};

// A preset is a few hundred bytes; anything far larger is not one, and reading it would only
// stall the menus that list the folder.
inline constexpr std::uintmax_t MAX_TUNING_PRESET_BYTES = 256 * 1024;
// A target is cents above the tonic, nominally 0..1100; a value beyond eight octaves either way
// is damage, not a tuning, and would only push the bends to their limits.
inline constexpr double MAX_TUNING_PRESET_CENTS = 10000.0;
// The display name is one line of the mode label.
inline constexpr std::size_t MAX_TUNING_PRESET_NAME_BYTES = 200;

// Text keys of the refusals; the exceptions carry their text in the current language.
inline constexpr const char* PRESET_NO_TARGETS = "preset_no_targets";
inline constexpr const char* PRESET_NOT_TWELVE = "preset_not_twelve";
inline constexpr const char* PRESET_CENTS_OUT_OF_RANGE = "preset_cents_out_of_range";
inline constexpr const char* PRESET_A4_OUT_OF_RANGE = "preset_a4_out_of_range";
inline constexpr const char* PRESET_NAME_TOO_LONG = "preset_name_too_long";

// Throws std::invalid_argument with PRESET_NO_TARGETS when the value is not an object or lacks
// the member, PRESET_NOT_TWELVE when the member is not an array of exactly twelve finite
// numbers, PRESET_CENTS_OUT_OF_RANGE when a target lies beyond MAX_TUNING_PRESET_CENTS,
// PRESET_A4_OUT_OF_RANGE when "a4_hz" is a number outside the A4 range (300..500 Hz; a value of
// another type counts as absent), and PRESET_NAME_TOO_LONG for a "mode_name" over
// MAX_TUNING_PRESET_NAME_BYTES.
TuningPreset parse_tuning_preset(const nlohmann::json& value);

// Reads and parses a preset file; throws std::runtime_error when the file cannot be read, is
// empty, too large (checked before reading) or is not JSON, and std::invalid_argument as
// parse_tuning_preset does.
TuningPreset read_tuning_preset(const std::filesystem::path& path);

// One valid preset of the user's tunings folder.
struct UserTuning {
    std::string name; // the file name without ".json"
    std::filesystem::path path;
};

// The valid presets directly inside `folder` (files ending in ".json"), sorted by name. Files
// that fail read_tuning_preset, and entries that lead out of the folder, are left out; a
// missing folder gives an empty list.
std::vector<UserTuning> list_user_tunings(const std::filesystem::path& folder);

} // namespace orlune
