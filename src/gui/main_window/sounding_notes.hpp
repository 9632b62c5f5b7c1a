// One line of the sounding-notes list: "1.  C4  +3.9¢   262.22 Hz  vel 100".
#pragma once

#include <string>

#include "gui/main_window/panel_ports.hpp"

namespace orlune {

// The frequency is A4 x 2^((note - 69) / 12) x 2^(cents / 1200); shown_cents is the cents
// value as the list shows it.
std::string format_sounding_line(int number, int note, const NoteRecord& record, double a4_hz,
                                 double shown_cents);

} // namespace orlune
