// The colour ramps that show cents: sounding keys, idle keys tinted by the tuning, and the
// slider cells. Each returns a colour text ("#rrggbb" in lower case, or a plain colour name)
// so that the same value can go into a painter or a style sheet.
#pragma once

#include <string>

namespace orlune {

// True for the black keys (pitch classes 1, 3, 6, 8, 10).
bool is_black(int note) noexcept;
// "C4" for note 60, "C-1" for note 0, "G9" for note 127.
std::string midi_to_oct_name(int note);

// A sounding key: grey at 0, towards red when sharp and blue when flat, saturating at 60 cents.
std::string color_from_cents(double cents);
// The same colour with the reference-pitch offset taken off first.
std::string gui_color_from_cents(double cents, double a4_offset_cents);
// An idle key tinted by the deviation its step has in the tuning; below 3 cents it stays plain
// "black" or "white".
std::string temperament_color(double cents, bool black_key);

// A slider cell: the background colour at 0, then dark to bright red (sharp) or blue (flat).
std::string slider_color(double deviation);
// A colour moved 40 % towards the active colour (a highlighted slider cell).
std::string mix_towards_active(const std::string& color);

} // namespace orlune
