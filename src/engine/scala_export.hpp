// The current tuning as Scala files, so that another tool that reads them plays every key at
// the pitch Orlune gives it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orlune {

class Engine;

struct ScalaFiles {
    std::string scl;
    std::string kbm;
};

// Any thread. Outside the scale mode: twelve degrees from the tonic's key (C without a tonic),
// each the cents between the keys' sounding pitches, and a .kbm that puts degree 0 on that key
// and gives A4 (key 69) its sounding frequency. In the scale mode: the loaded scale as it was
// written, and its mapping with the reference frequency moved as A4 moved since loading.
ScalaFiles scala_export(const Engine& engine);

// Writes the files (the .kbm only when a path is given), each replaced whole or not at all.
// std::runtime_error naming the file when one cannot be written.
void write_scala_files(const Engine& engine, const std::filesystem::path& scl_path,
                       const std::optional<std::filesystem::path>& kbm_path);

} // namespace orlune
