// Where the program keeps its files: the user data folder (preferences, presets, tunings,
// binding presets), the log folder and the home folder.
#pragma once

#include <filesystem>

namespace orlune {

// $HOME (USERPROFILE on Windows); the current folder if neither is set.
std::filesystem::path home_dir();
// $ORLUNE_HOME when set; else the platform's per-user application data folder for Orlune.
std::filesystem::path data_dir();
// The per-user log folder (not created here).
std::filesystem::path default_log_dir();
// Creates the folder and its parents; false on failure (never throws).
bool ensure_dir(const std::filesystem::path& dir) noexcept;

} // namespace orlune
