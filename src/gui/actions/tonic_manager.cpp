/*
 * Applies tonic choices and keeps the tonic-dependent displays in line with the engine. The
 * engine's tonic is set first, and the step labels and highlighted steps are then derived from it
 * through the API. A "no tonic" choice also re-saves the cached last tuning without a tonic.
 * Changes are announced to the window with a posted UiTonic message.
 */
#include "gui/actions/tonic_manager.hpp"

#include <cstdio>

#include "core/log.hpp"
#include "gui/main_window/failure_log.hpp"
#include "gui/main_window/main_window.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

std::array<std::string, 12> TonicManager::step_labels(std::optional<int> tonic) {
    std::array<std::string, 12> labels;
    for (int i = 0; i < 12; ++i) {
        char buf[8];
        if (tonic) {
            // Step i names the pitch class (tonic + i) modulo 12: with tonic 9, step 3 names
            // note_names[0].
            const auto name = note_names[static_cast<std::size_t>((*tonic + i) % 12)];
            // The precision limits the copy to the name's length, since a string_view need not end
            // in a null; width 2 pads one-letter names.
            std::snprintf(buf, sizeof buf, "%-2.*s ", static_cast<int>(name.size()), name.data());
        } else {
            std::snprintf(buf, sizeof buf, "%2d ", i + 1);
        }
        labels[static_cast<std::size_t>(i)] = buf;
    }
    return labels;
}

void TonicManager::update_step_labels() {
    std::optional<int> tonic;
    // No tonic getter, or no tonic reported, gives the numeric labels.
    if (auto name = w_.api().get_current_tonic ? w_.api().get_current_tonic() : std::nullopt) {
        tonic = pitch_class_from_name(*name);
        // A tonic that is not one of the twelve names leaves the labels as they were.
        if (!tonic) return;
    }
    w_.slider_panel().set_step_labels(step_labels(tonic));
}

void TonicManager::recompute_active_steps() {
    const auto& sounding = w_.keyboard_view().sounding();
    // With nothing sounding, the steps highlighted earlier stay.
    if (sounding.empty()) return;
    auto& steps = w_.active_steps();
    steps.clear();
    for (const auto& [note, record] : sounding)
        steps.insert(w_.note_step(note));
    w_.slider_panel().set_active_steps(steps);
    w_.slider_panel().recolor();
}

void TonicManager::set_tonic_from_menu(std::optional<std::string> tonic) {
    Engine& engine = w_.engine();
    const std::optional<int> pc = tonic ? pitch_class_from_name(*tonic) : std::nullopt;
    // A name that is not one of the twelve falls through to the no-tonic branch below.
    if (tonic && pc) {
        // The engine is set before the labels, which read the tonic back through the API.
        engine.set_current_tonic(pc);
        update_step_labels();
        recompute_active_steps();
        try {
            w_.api().on_tonic_changed(*tonic);
        } catch (const std::exception& e) {
            log_warning("TonicManager", std::string("Tonic change failed: ") + e.what());
        }
        w_.post(UiTonic{});
        w_.set_tonic_choice(*tonic);
        return;
    }
    // No tonic: absolute pitch classes everywhere, and the saved record loses its tonic.
    engine.set_current_tonic(std::nullopt);
    w_.set_tonic_choice("-");
    update_step_labels();
    recompute_active_steps();
    if (auto record = engine.prefs().get_cached_last_tuning()) {
        try {
            LastTuningSave save;
            // An empty saved mode is stored as the custom mode; the other fields are copied
            // unchanged, and the tonic is left out.
            save.mode = record->mode.empty() ? std::string(MODE_CUSTOM) : record->mode;
            save.custom_intervals = record->custom_intervals;
            save.a4_hz = record->a4_hz;
            save.preset_name = record->preset_name;
            engine.prefs().save_last_tuning(save);
        } catch (...) {
            log_caught("TonicManager", "Could not save the tuning without its tonic");
        }
    }
    w_.post(UiTonic{});
}

void TonicManager::sync_tonic_display() {
    std::optional<std::string> tonic;
    if (w_.api().get_current_tonic) tonic = w_.api().get_current_tonic();
    // A missing tonic shows as the menu's "-" choice.
    w_.set_tonic_choice(tonic.value_or("-"));
    update_step_labels();
}

} // namespace orlune
