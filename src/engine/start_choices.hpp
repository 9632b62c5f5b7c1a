// What the command line asks of a start: ports to connect instead of the saved ones, and a
// temperament or Scala scale, tonic and A4 to start in. Each is applied and saved as the same choice made in
// the window would be.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "midi/mts.hpp"
#include "tuning/scala_file.hpp"

namespace orlune {

// A temperament or mode as the menus offer it, already resolved to what runs it.
struct StartTemperament {
    enum class Kind { library, world, tavren, mild_consonance, strict_consonance, custom };
    Kind kind = Kind::custom;
    std::string name; // the library or world temperament's own name; empty for the modes

    bool operator==(const StartTemperament&) const = default;
};

// A Scala scale read from its files (and checked to have a key to play).
struct StartScale {
    ScalaScale scale;
    std::optional<KeyboardMapping> mapping;
    std::string scl_name;
    std::string kbm_name; // empty without a .kbm
};

struct StartChoices {
    // Exact port names; when set, they replace the saved selection of that kind.
    std::optional<std::vector<std::string>> inputs;
    std::optional<std::vector<std::string>> outputs;
    // What the outputs named above speak (recorded for them as the ports window records it).
    std::optional<OutputProtocol> protocol;
    std::optional<StartTemperament> temperament;
    std::optional<StartScale> scale; // instead of a temperament
    std::optional<int> tonic;        // pitch class
    std::optional<double> a4_hz;
    bool virtual_ports = false; // turn Orlune's own ports on (and keep the setting)
};

} // namespace orlune
