#include "gui/main_window/panel_ports.hpp"

#include "tuning/tuning_tables.hpp"

namespace orlune {

std::string note_name_with_octave(int note) {
    // Octaves counted downwards too: -1 is B-2, not B-1 (a scale's keys may sound that low).
    const int octave = note >= 0 ? note / 12 : -((11 - note) / 12);
    return std::string(note_names[static_cast<std::size_t>(((note % 12) + 12) % 12)]) +
           std::to_string(octave - 1);
}

} // namespace orlune
