// Scala scale files (.scl) as the import reads them, from a file and as text. A scale that is
// accepted holds only finite pitches within the format's bounds, keeps a written pitch per
// degree, and gives every key a playable frequency or none.
#include <cmath>

#include "fuzz_support.hpp"
#include "tuning/scala_file.hpp"

using namespace orlune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<ScalaScale> parsed;
    try {
        parsed = parse_scl(text, "fuzz.scl");
    } catch (const ScalaError&) {
    }
    auto& folder = fuzz::fuzz_folder();
    folder.clear();
    const auto path = folder.write("fuzz.scl", data, size);
    std::optional<ScalaScale> read;
    try {
        read = read_scl_file(path);
    } catch (const ScalaError&) {
    }
    if (parsed.has_value() != read.has_value() || (parsed && *parsed != *read))
        fuzz::fail("the file and its text give different scales");
    if (!parsed) return 0;

    if (parsed->pitches.size() != parsed->cents.size()) fuzz::fail("a pitch without its text");
    for (double c : parsed->cents)
        if (!std::isfinite(c) || std::abs(c) > MAX_SCALA_CENTS)
            fuzz::fail("an accepted pitch out of range");
    // Without a mapping every key is mapped, and the reference key sounds at its pitch.
    const KeyFrequencies keys = key_frequencies(*parsed, default_keyboard_mapping(440.0), 440.0);
    for (const auto& hz : keys)
        if (hz && !(std::isfinite(*hz) && *hz > 0.0)) fuzz::fail("an unplayable frequency");
    if (!keys[60] || std::abs(*keys[60] - 440.0 * std::exp2(-9.0 / 12.0)) > 1e-6)
        fuzz::fail("degree 0 is not on key 60 at its equal-tempered pitch");
    return 0;
}
