// The Vandrel theme every window shares: wine-red background, parchment accent, amber for what
// is pressed or highlighted, gold for what sounds. Icons are drawn from the SVG set compiled
// into the program and rendered once per size.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <QApplication>
#include <QFont>
#include <QPixmap>
#include <QPushButton>
#include <QSize>
#include <QString>

#include "gui/theme/theme_colors.hpp"

namespace orlune {

// The style sheet of the theme (exposed so tests and secondary windows can read it).
QString vandrel_style_sheet();

// Installs palette and style sheet on the application (all windows, later ones included) and
// the background on the root window. Returns the palette by role: "BG", "ACCENT", "ACTIVE",
// "FG_DARKBG", "FG_LIGHTBG".
std::map<std::string, QString> apply_vandrel_theme(QWidget* root);

// The system's fixed-pitch font at the size: numbers and note names line up in columns.
QFont fixed_font(int point_size);

// The width in pixels of that many digits in the font: room for a number of that length, so
// a field sized by it never cuts a value (in a proportional font a digit is wider than the
// average character).
int char_width(const QFont& font, int chars);

// The folder icons are read from; the compiled-in set (":/icons") unless changed. Tests point
// it at an empty folder to see the text fallbacks.
void set_icon_root(const QString& folder);
QString icon_root();

// The icon by name ("tuner", "lukk_hover", ...) at the size, or none with a logged warning
// ("Ikon ikkje funne: {icon_path}") when the file is missing or cannot be drawn.
std::optional<QPixmap> load_button_icon(const std::string& icon_name, QSize size = {24, 24});

// A button showing the icon (its "_hover" variant while the pointer is over it) at 40 x 40 px,
// or the fallback text when the icon cannot be loaded.
QPushButton* make_icon_button(const std::string& icon_name, const QString& fallback_text,
                              QWidget* parent);

// Renders every icon of the set at 40 x 40 px once, so later loads come from the cache.
void preload_icons();

} // namespace orlune
