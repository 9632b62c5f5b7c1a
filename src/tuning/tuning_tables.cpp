#include "tuning/tuning_tables.hpp"

namespace orlune {

std::string_view midi_to_note_name(int midi_note) noexcept {
    return note_names[static_cast<std::size_t>(pitch_class_of(midi_note))];
}

std::optional<int> pitch_class_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < note_names.size(); ++i)
        if (note_names[i] == name) return static_cast<int>(i);
    return std::nullopt;
}

} // namespace orlune
