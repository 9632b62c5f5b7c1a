// The analysed tuning: the temperament measured in a recording, put in force as a fixed mode.
#include <cmath>
#include <map>
#include <string>

#include "core/log.hpp"
#include "engine/engine.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

void Engine::set_last_analyzed_file(std::string name) {
    std::lock_guard lk(analyzed_file_mutex_);
    last_analyzed_file_ = std::move(name);
}

std::optional<std::string> Engine::last_analyzed_file() const {
    std::lock_guard lk(analyzed_file_mutex_);
    return last_analyzed_file_;
}

void Engine::apply_analyzed_tuning(double a4_hz, const std::array<double, 12>& offsets_by_class,
                                   std::optional<std::string> file_name, UiSink* window) {
    for (double v : offsets_by_class)
        if (!std::isfinite(v)) {
            log_warning("AnalysisProfile", "Ignored an analysed tuning with offsets that are not "
                                           "all numbers");
            return;
        }
    // The reference pitch first, so that sounding notes move by the change of offset only.
    shift_to_a4(a4_hz, window);

    std::map<int, double> by_class;
    std::map<std::string, double, std::less<>> by_name;
    for (int pc = 0; pc < 12; ++pc) {
        by_class[pc] = offsets_by_class[static_cast<std::size_t>(pc)];
        by_name[std::string(note_names[pc])] = offsets_by_class[static_cast<std::size_t>(pc)];
    }
    const int tonic = get_current_tonic().value_or(0);
    const Targets targets = build_custom_targets_from_offsets(by_name, note_names[tonic]);
    std::array<double, 12> values{};
    for (std::size_t i = 0; i < 12; ++i)
        values[i] = targets[i];

    // Glides off and consonance off; the fixed mode with the analysed targets.
    enter_fixed_mode(values, window);
    if (file_name) set_last_analyzed_file(*file_name);
    tuning_state_.set_analyzed_tuning(by_class, file_name.value_or(""));
    update_tuning([&](TuningSnapshot& t) {
        t.analyzed_active = true;
        t.last_loaded_tuning_name.reset();
    });
    set_current_tonic(tonic);
    set_mode_name(std::string(MODE_CUSTOM), window);
    if (window) {
        window->refresh_mode_label();
        window->post(UiTonic{});
    }
    if (TuningStrategyManager* mgr = strategy_manager()) {
        try {
            mgr->set_a4(get_a4());
            mgr->set_tonic(note_names[tonic]);
            activate_custom_strategy(values);
        } catch (const std::exception& e) {
            log_warning(
                "AnalysisProfile",
                std::string("Kunne ikkje synkronisere analysert profil med tuning_manager: ") +
                    e.what());
        }
    }
}

} // namespace orlune
