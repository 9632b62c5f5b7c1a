// Tuning preset files as the File menu and the tunings folder listing read them, and the same
// text as parsed JSON. A preset that is accepted holds only usable values, and the file and the
// parsed text agree.
#include <cmath>

#include "core/constants.hpp"
#include "fuzz_support.hpp"
#include "tuning/tuning_preset.hpp"

using namespace orlune;

namespace {

void check_usable(const TuningPreset& p) {
    for (double c : p.targets_cents)
        if (!std::isfinite(c) || std::abs(c) > MAX_TUNING_PRESET_CENTS)
            fuzz::fail("an accepted target out of range");
    if (p.a4_hz && !(*p.a4_hz >= A4_MIN_HZ && *p.a4_hz <= A4_MAX_HZ))
        fuzz::fail("an accepted A4 out of range");
    if (p.mode_name && (p.mode_name->empty() || p.mode_name->size() > MAX_TUNING_PRESET_NAME_BYTES))
        fuzz::fail("an accepted name that is empty or too long");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& folder = fuzz::fuzz_folder();
    folder.clear();
    const auto path = folder.write("fuzz.json", data, size);

    std::optional<TuningPreset> from_file;
    try {
        from_file = read_tuning_preset(path);
    } catch (const std::invalid_argument&) {
    } catch (const std::runtime_error&) {
    }
    if (from_file) check_usable(*from_file);

    std::optional<TuningPreset> from_json;
    const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (!json.is_discarded()) {
        try {
            from_json = parse_tuning_preset(json);
        } catch (const std::invalid_argument&) {
        }
    }
    if (from_json) check_usable(*from_json);
    if (from_file &&
        (!from_json || from_json->targets_cents != from_file->targets_cents ||
         from_json->a4_hz != from_file->a4_hz || from_json->mode_name != from_file->mode_name))
        fuzz::fail("the file and its parsed text give different presets");

    // The menu lists exactly the presets that read.
    const auto listed = list_user_tunings(folder.files());
    if (listed.size() != (from_file ? 1u : 0u))
        fuzz::fail("the tunings listing disagrees with reading the file");
    return 0;
}
