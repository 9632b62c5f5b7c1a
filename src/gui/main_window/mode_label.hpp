// The one-line text that names the active mode at the top of the window. The rule is a pure
// function of the engine's mode state, so both languages and every mode can be checked
// without a window.
#pragma once

#include <optional>
#include <string>

#include "engine/engine_api.hpp"

namespace orlune {

// First match wins: consonance, then the fixed modes, then the Tavren mode. Texts come from
// the current language's table.
std::string mode_label_text(const ModeLabelInputs& in);

} // namespace orlune
