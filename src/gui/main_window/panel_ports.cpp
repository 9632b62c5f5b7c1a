#include "gui/main_window/panel_ports.hpp"

#include "tuning/tuning_tables.hpp"

namespace orlune {

std::string note_name_with_octave(int note) {
    return std::string(note_names[static_cast<std::size_t>(((note % 12) + 12) % 12)]) +
           std::to_string(note / 12 - 1);
}

} // namespace orlune
