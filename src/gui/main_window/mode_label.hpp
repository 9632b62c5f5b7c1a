// The one-line text that names the active mode at the top of the window. The rule is a pure
// function of the engine's mode state, so both languages and every mode can be checked
// without a window.
#pragma once

#include <optional>
#include <string>

namespace orlune {

class Engine;

struct ModeLabelInputs {
    bool consonance = false;       // a consonance mode is active
    bool strict = true;            // strict rather than mild (strict when never set)
    bool custom_intervals = false; // a fixed mode
    std::string mode_name;
    bool analyzed_active = false;
    std::optional<std::string> analyzed_filename;
    std::optional<std::string> loaded_preset_name;
    std::optional<std::string> tonic;         // note name as stored
    std::optional<std::string> relay_field;   // display name of the relay's active field
    std::optional<std::string> current_field; // the tuning tables' current pitch field
};

// First match wins: consonance, then the fixed modes, then the Tavren mode. Texts come from
// the current language's table.
std::string mode_label_text(const ModeLabelInputs& in);

// Reads the inputs from the engine; any thread (every source is a snapshot or locked).
ModeLabelInputs mode_label_inputs(Engine& engine);

} // namespace orlune
