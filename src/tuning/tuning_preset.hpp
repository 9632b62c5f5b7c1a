// Tuning preset files: the twelve custom targets saved by the user, with the optional A4 and
// display name. Reading validates the whole file first, so a damaged or hostile file is refused
// as a whole and never half applied.
#pragma once

#include <array>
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

// Throws std::invalid_argument with "Fila inneheld ikkje 'targets_cents'." when the value is
// not an object or lacks the member, and "Forventa ei liste med 12 cent-verdiar." when the
// member is not an array of exactly twelve finite numbers.
TuningPreset parse_tuning_preset(const nlohmann::json& value);

// Reads and parses a preset file; throws std::runtime_error when the file cannot be read, is
// too large or is not JSON, and std::invalid_argument as parse_tuning_preset does.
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
