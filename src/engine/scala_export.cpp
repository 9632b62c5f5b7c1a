/*
 * Turns the engine's tuning into the text of a Scala .scl and .kbm pair. A loaded scale is written
 * back as it was read, with its mapping recomputed for the current A4. Otherwise twelve degrees
 * are measured from the engine's sounding frequency for each key, so the export follows whatever
 * the active mode plays. write_scala_files builds both texts before writing either.
 */
#include "engine/scala_export.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/constants.hpp"
#include "core/json_file.hpp"
#include "engine/engine.hpp"
#include "tuning/scala_file.hpp"
#include "tuning/scale_tuning.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

// Tags the description line of each file with the program version.
std::string origin_line(const std::string& what) {
    return "Orlune " + std::string(APP_VERSION) + ": " + what;
}

std::string hz_text(double hz) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", hz);
    return buf;
}

} // namespace

ScalaFiles scala_export(const Engine& engine) {
    const double a4 = engine.get_a4();
    if (const auto scale = engine.active_scale()) {
        const std::string name = scale->label();
        return {write_scl(scale->scale, origin_line(scale->scl_name)),
                write_kbm(scale->mapping_at(a4),
                          origin_line(scale->kbm_name.empty() ? "the mapping of " + scale->scl_name
                                                              : scale->kbm_name))};
    }
    const auto t = engine.tuning();
    // Without a tonic, degree 0 is C; tonic 2 puts it on key 62.
    const int tonic = t->tonic.value_or(0);
    const int degree_zero = 60 + tonic;
    const double base = engine.ref_freq_for_midi(degree_zero);
    std::vector<double> cents;
    for (int i = 1; i < 12; ++i)
        cents.push_back(1200.0 * std::log2(engine.ref_freq_for_midi(degree_zero + i) / base));
    // The twelfth degree closes the octave at exactly 1200 cents.
    cents.push_back(1200.0);
    const std::string description = t->mode_name + ", tonic " +
                                    std::string(note_names[static_cast<std::size_t>(tonic)]) +
                                    ", A4 " + hz_text(a4) + " Hz";
    KeyboardMapping m;
    m.map_size = 12;
    m.middle_note = degree_zero;
    m.reference_note = 69;
    m.reference_hz = engine.ref_freq_for_midi(69);
    m.octave_degree = 12;
    for (int i = 0; i < 12; ++i)
        m.map.emplace_back(i);
    return {write_scl(scale_from_cents(description, cents), origin_line(description)),
            write_kbm(m, origin_line("degree 0 on " + std::string(midi_to_note_name(degree_zero)) +
                                     ", A4 at its sounding frequency"))};
}

void write_scala_files(const Engine& engine, const std::filesystem::path& scl_path,
                       const std::optional<std::filesystem::path>& kbm_path) {
    const ScalaFiles files = scala_export(engine);
    write_text_file_atomic(scl_path, files.scl);
    if (kbm_path) write_text_file_atomic(*kbm_path, files.kbm);
}

} // namespace orlune
