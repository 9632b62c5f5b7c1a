// Scala keyboard mappings (.kbm) as the import reads them, from a file and as text, played with
// a 12-note and a 5-note scale. An accepted mapping holds keys within MIDI, a positive finite
// reference frequency and no more entries than its size; every key it gives sounds at a playable
// frequency or not at all, and the reference key at the reference frequency.
#include <cmath>

#include "fuzz_support.hpp"
#include "tuning/scala_file.hpp"

using namespace orlune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<KeyboardMapping> parsed;
    try {
        parsed = parse_kbm(text, "fuzz.kbm");
    } catch (const ScalaError&) {
    }
    auto& folder = fuzz::fuzz_folder();
    folder.clear();
    const auto path = folder.write("fuzz.kbm", data, size);
    std::optional<KeyboardMapping> read;
    try {
        read = read_kbm_file(path);
    } catch (const ScalaError&) {
    }
    if (parsed.has_value() != read.has_value() || (parsed && *parsed != *read))
        fuzz::fail("the file and its text give different mappings");
    if (!parsed) return 0;

    const KeyboardMapping& m = *parsed;
    for (int key : {m.first_note, m.last_note, m.middle_note, m.reference_note})
        if (key < 0 || key > 127) fuzz::fail("an accepted key outside MIDI");
    if (m.first_note > m.last_note) fuzz::fail("an accepted range that is upside down");
    if (!(std::isfinite(m.reference_hz) && m.reference_hz > 0.0))
        fuzz::fail("an accepted reference frequency that is no frequency");
    if (m.map_size < 0 || m.map.size() > static_cast<std::size_t>(m.map_size))
        fuzz::fail("more entries than the map size");

    ScalaScale twelve, five;
    for (int i = 1; i <= 12; ++i)
        twelve.cents.push_back(100.0 * i);
    for (double c : {200.0, 500.0, 700.0, 900.0, 1200.0})
        five.cents.push_back(c);
    twelve.pitches.resize(twelve.cents.size());
    five.pitches.resize(five.cents.size());
    for (const ScalaScale* scale : {&twelve, &five}) {
        KeyFrequencies keys;
        try {
            keys = key_frequencies(*scale, m, 440.0);
        } catch (const ScalaError&) {
            continue; // an unmapped reference key
        }
        for (const auto& hz : keys)
            if (hz && !(std::isfinite(*hz) && *hz > 0.0)) fuzz::fail("an unplayable frequency");
        const bool retuned = m.reference_note >= m.first_note && m.reference_note <= m.last_note;
        const auto& ref = keys[static_cast<std::size_t>(m.reference_note)];
        if (retuned && ref && std::abs(*ref / m.reference_hz - 1.0) > 1e-9)
            fuzz::fail("the reference key is not at the reference frequency");
    }
    return 0;
}
