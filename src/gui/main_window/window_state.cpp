/*
 * Finds the tonic's pitch class, asking the window's own tonic source before the engine's, and the
 * step of a note above it.
 */
#include "gui/main_window/window_state.hpp"

#include "engine/engine_api.hpp"
#include "gui/main_window/failure_log.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

std::optional<int> tonic_pitch_class(const SharedWindowState& state, EngineApi& api) {
    std::optional<std::string> name;
    // Any exception while reading the tonic is logged and counts as no tonic.
    try {
        if (state.current_tonic)
            name = state.current_tonic();
        else if (api.get_current_tonic)
            name = api.get_current_tonic();
    } catch (...) {
        log_caught("GUI", "Could not read the tonic");
        return std::nullopt;
    }
    if (!name) return std::nullopt;
    return pitch_class_from_name(*name);
}

int step_of(int note, std::optional<int> tonic_pc) noexcept {
    return pitch_class_of(note - tonic_pc.value_or(0));
}

} // namespace orlune
