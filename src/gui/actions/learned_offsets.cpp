/*
 * Applies offsets learned from a recording. The detected A4 goes to the window and the engine
 * first. The offsets are then shifted so that the tonic reads near zero, and each pitch class is
 * placed on its slider step counted from the tonic. Slider and cent entry are set together under
 * the edit guard, then recoloured and applied at once. A std::exception is logged and leaves
 * whatever was already set.
 */
#include "gui/actions/learned_offsets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/log.hpp"
#include "engine/engine_api.hpp"
#include "gui/main_window/main_window.hpp"
#include "gui/widgets/slider_panel.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

// Formats one double with a printf pattern; the 64-byte buffer bounds the text, and snprintf
// truncates anything longer.
std::string fixed(const char* pattern, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, v);
    return buf;
}

} // namespace

void LearnedOffsets::apply_learned_offsets(const std::map<int, double>& offsets,
                                           std::optional<double> detected_a4) {
    SliderPanelPort& sliders = w_.slider_panel();
    try {
        EngineApi& api = w_.api();
        if (detected_a4) {
            w_.set_a4_value(*detected_a4);
            api.set_a4_and_shift(*detected_a4);
            log_info("GUI",
                     "Updated pitch standard to A4 = " + fixed("%.2f", *detected_a4) + " Hz");
        }

        std::optional<std::string> tonic;
        if (api.get_current_tonic) tonic = api.get_current_tonic();
        std::optional<int> t;
        // A tonic of "-", or a name pitch_class_from_name does not know, leaves t empty: no shift
        // is made and steps then equal pitch classes.
        if (tonic && *tonic != "-") {
            t = pitch_class_from_name(*tonic);
            log_info("GUI", "Tonic is set to: " + *tonic);
        }

        std::map<int, double> adjusted = offsets;
        if (t) {
            if (auto it = offsets.find(*t); it != offsets.end()) {
                const double o = it->second;
                const std::string o_text = fixed("%+.1f", o);
                // Example: tonic C at +3.0 and G at +5.0 become 0.0 and +2.0; a tonic offset
                // within ±0.5 ¢ is left alone.
                if (std::abs(o) > 0.5) {
                    for (auto& [pc, cents] : adjusted)
                        cents -= o;
                    log_info("GUI", "Tonic " + *tonic + " had offset " + o_text + "¢");
                    log_info("GUI", "Resetting tonic (subtracting " + o_text + "¢ from all notes)");
                } else {
                    log_info("GUI", "Tonic " + *tonic + " already has near 0¢ offset (" + o_text +
                                        "¢) - no adjustment");
                }
            }
        }

        const int base = t.value_or(0);
        sliders.with_edit_guard([&] {
            for (const auto& [pc, cents] : adjusted) {
                if (pc < 0 || pc > 11) continue;
                // Pitch class relative to the tonic, kept in 0..11: with tonic D (2), pitch class
                // 0 gives ((0-2)%12+12)%12 = 10.
                const int i = ((pc - base) % 12 + 12) % 12;
                const double c = std::clamp(cents, -EQ_SLIDER_RANGE, EQ_SLIDER_RANGE);
                sliders.set_slider(i, c);
                // The entry is the absolute target in cents from the tonic, built from the clamped
                // value: step 10 at -1.5 gives 998.5.
                sliders.set_entry(i, 100.0 * i + c);
            }
        });
        sliders.recolor();
        // Recolouring runs after the guard is lowered, and the entries are then applied straight
        // away.
        sliders.apply_entries_now();
        log_info("GUI", "Updated sliders with learned intonation from " +
                            std::to_string(offsets.size()) + " notes");
    } catch (const std::exception& e) {
        // with_edit_guard has lowered the guard on its way out.
        log_error("GUI", std::string("Could not update sliders: ") + e.what());
    }
}

} // namespace orlune
