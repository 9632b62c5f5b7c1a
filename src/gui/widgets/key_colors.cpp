/*
 * Turns cent deviations into colour texts for keys and slider cells. Every computed colour goes
 * through one formatter as lower-case "#rrggbb", while plain names and theme colours are returned
 * as they are. Each ramp clamps or caps its input and then scales the channels linearly.
 * mix_towards_active parses two colour texts back into channels so it can blend them.
 */
#include "gui/widgets/key_colors.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gui/theme/theme_colors.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

// Channels are cut towards zero, as the ramps are defined.
std::string hex(double r, double g, double b) {
    // Eight bytes hold "#", six hex digits and the terminator. The callers' clamps keep every
    // channel in 0..255, so each channel prints as exactly two digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(r), static_cast<int>(g),
                  static_cast<int>(b));
    return buf;
}

struct Rgb {
    int r, g, b;
};

Rgb parse_rgb(const std::string& text) {
    // Only the full "#rrggbb" form is read. A name such as "white" or a three-digit form falls
    // through to the grey.
    if (text.size() == 7 && text[0] == '#') {
        unsigned r = 0, g = 0, b = 0;
        if (std::sscanf(text.c_str() + 1, "%2x%2x%2x", &r, &g, &b) == 3)
            return {static_cast<int>(r), static_cast<int>(g), static_cast<int>(b)};
    }
    // A named or short colour has no channels to mix; a neutral dark grey stands in.
    return {60, 60, 60};
}

} // namespace

bool is_black(int note) noexcept {
    switch (pitch_class_of(note)) {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10: return true;
    default: return false;
    }
}

std::string midi_to_oct_name(int note) {
    return std::string(note_names[static_cast<std::size_t>(pitch_class_of(note))]) +
           std::to_string(note / 12 - 1);
}

// Worked example: 30 cents gives i = 0.3, so hex(166.1, 89.6, 89.6) yields "#a65959". From 60
// cents up the clamp holds i at 0.6, which yields "#cc3333".
std::string color_from_cents(double cents) {
    const double d = std::clamp(cents, -60.0, 60.0);
    const double i = std::abs(d) / 100.0;
    if (d >= 0) return hex(128 + 127 * i, 128 * (1 - i), 128 * (1 - i));
    return hex(128 * (1 - i), 128 * (1 - i), 128 + 127 * i);
}

std::string gui_color_from_cents(double cents, double a4_offset_cents) {
    return color_from_cents(cents - a4_offset_cents);
}

std::string temperament_color(double cents, bool black_key) {
    const double a = std::abs(cents);
    if (a < 3.0) return black_key ? "black" : "white";
    // Saturation is full at 50 cents. For example, -25 cents on a white key gives i = 0.5 and
    // "#7fcdff".
    const double i = std::min(a / 50.0, 1.0);
    if (cents < 0) {
        if (black_key) return hex(20 * (1 - i), 30 * (1 - i), 60 + 195 * i);
        return hex(255 * (1 - i), 255 - 100 * i, 255);
    }
    if (black_key) return hex(60 + 195 * i, 20 * (1 - i), 20 * (1 - i));
    return hex(255, 255 - 100 * i, 255 * (1 - i));
}

std::string slider_color(double deviation) {
    const double d = std::clamp(deviation, -60.0, 60.0);
    const double a = std::abs(d);
    if (a < 0.3) return theme::BG;
    double s = 0.0;
    // The saturation rises in three linear pieces, reaching 0.4 at 15 cents, 0.75 at 30 and 1.0 at
    // 50. Example: 20 cents gives s ≈ 0.517 and "#992b2b".
    if (a <= 15)
        s = a / 15 * 0.4;
    else if (a <= 30)
        s = 0.4 + (a - 15) / 15 * 0.35;
    else
        s = 0.75 + (a - 30) / 20 * 0.25;
    s = std::clamp(s, 0.0, 1.0);
    if (d > 0) return hex(45 + (255 - 45) * s, 0 + 85 * s, 0 + 85 * s);
    return hex(0 + 85 * s, 0 + 125 * s, 55 + (255 - 55) * s);
}

std::string mix_towards_active(const std::string& color) {
    const Rgb c = parse_rgb(color);
    const Rgb a = parse_rgb(theme::ACTIVE);
    // Each channel moves 40 % of the way to the active colour; a channel of 0 against an active
    // 100 becomes 40.
    return hex(c.r + 0.4 * (a.r - c.r), c.g + 0.4 * (a.g - c.g), c.b + 0.4 * (a.b - c.b));
}

} // namespace orlune
