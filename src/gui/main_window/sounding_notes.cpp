/*
 * Formats one numbered line of the sounding-notes list. The frequency comes from the record's own
 * cents, while the cents column shows shown_cents. With note 60, 0 cents and A4 at 440, the
 * frequency is 440·2^(-9/12) ≈ 261.63 Hz.
 */
#include "gui/main_window/sounding_notes.hpp"

#include <cmath>
#include <cstdio>

namespace orlune {

std::string format_sounding_line(int number, int note, const NoteRecord& record, double a4_hz,
                                 double shown_cents) {
    const double freq =
        a4_hz * std::pow(2.0, (note - 69) / 12.0) * std::pow(2.0, record.cents / 1200.0);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d. %3s  %+.1f\u00a2  %7.2f Hz  vel %d", number,
                  record.name.c_str(), shown_cents, freq, record.velocity);
    return buf;
}

} // namespace orlune
