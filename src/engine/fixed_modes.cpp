// The switches into a fixed tuning: plain 12-TET, a library temperament, a world tuning.
#include "core/log.hpp"
#include "engine/engine.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

// Switches the engine into a fixed tuning: 12-TET uses EQUAL_TARGETS, while the two selectors look
// a name up in their own table and hand its twelve targets to select_table_temperament, which
// enters the fixed mode under the given TuningMode, sets the mode name, posts UiTonic so the
// window rereads the tonic, and records the choice as the last tuning.
void Engine::temper_intervals_12tet(UiSink* window) {
    enter_fixed_mode(EQUAL_TARGETS, window);
    set_mode_name(std::string(MODE_EQUAL), window);
    if (window) window->post(UiTonic{});
}

void Engine::select_table_temperament(const std::string& name,
                                      const std::array<double, 12>& targets, UiSink* window,
                                      TuningMode mode) {
    enter_fixed_mode(targets, window, mode);
    set_mode_name(name, window);
    if (window) window->post(UiTonic{});
    // Saved after the switch, so the record holds the name and targets now in force; the 12-TET
    // path makes no such call here.
    save_last_tuning_now(name, targets);
}

void Engine::select_temperament(const std::string& name, UiSink* window) {
    // An empty name, or one its table does not know, returns without touching the current mode.
    if (name.empty()) return;
    if (auto targets = find_temperament(name))
        select_table_temperament(name, *targets, window, TuningMode::fixed);
}

void Engine::select_world_temperament(const std::string& name, UiSink* window) {
    if (name.empty()) return;
    if (auto targets = find_world_temperament(name))
        select_table_temperament(name, *targets, window, TuningMode::world);
}

} // namespace orlune
