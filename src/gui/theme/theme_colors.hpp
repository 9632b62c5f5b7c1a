// The colours of the dark theme that every window shares, as colour texts the widgets and the
// style sheets take directly. The ramps that encode cents live in key_colors.hpp.
#pragma once

namespace orlune::theme {

inline constexpr const char* BG = "#23000e";           // dark background
inline constexpr const char* ACCENT = "#d8b586";       // parchment: text on dark, input fields
inline constexpr const char* ACTIVE = "#995500";       // amber: pressed and highlighted things
inline constexpr const char* PLAYING = "#FFD700";      // gold: what is sounding
inline constexpr const char* FG_DARKBG = ACCENT;       // text on a dark background
inline constexpr const char* FG_LIGHTBG = "black";     // text on a light background
inline constexpr const char* CHECK_ACTIVE = "#3A0C0C"; // a pressed or selected check box

// Keys played from the screen as reference notes.
inline constexpr const char* REFERENCE_FILL = PLAYING;
inline constexpr const char* REFERENCE_OUTLINE = "#FF8C00";
inline constexpr const char* WHITE_KEY_OUTLINE = "#444";
inline constexpr const char* BLACK_KEY_OUTLINE = "#222";

// The slider cell of a highlighted step (sounding, or played as a reference note).
inline constexpr const char* HIGHLIGHT_BORDER = "#ffd090";

// The notice that mouse play is off in the automatic modes.
inline constexpr const char* TOAST_TEXT = "#FFFFFF";
inline constexpr const char* TOAST_FILL = "#333333";
inline constexpr const char* TOAST_OUTLINE = "#666666";

} // namespace orlune::theme
