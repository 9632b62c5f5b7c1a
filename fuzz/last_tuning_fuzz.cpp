// last_tuning.json through the loader start-up uses. A record it accepts holds only usable
// values, and survives a save and a second load unchanged.
#include <cmath>

#include "core/constants.hpp"
#include "core/prefs.hpp"
#include "fuzz_support.hpp"

using namespace orlune;

// Each input becomes last_tuning.json in an emptied folder, which is the folder Prefs reads from.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& folder = fuzz::fuzz_folder();
    folder.clear();
    folder.write("last_tuning.json", data, size);
    Prefs prefs(folder.files());
    const auto loaded = prefs.load_last_tuning();
    // When the file is refused, the cache must be empty as well. A stale record there would stand
    // in for the refused one.
    if (!loaded) {
        if (prefs.get_cached_last_tuning()) fuzz::fail("a refused file left a cached record");
        return 0;
    }

    // The test is written as a negated range so that NaN also counts as out of range.
    if (!(loaded->a4_hz >= A4_MIN_HZ && loaded->a4_hz <= A4_MAX_HZ))
        fuzz::fail("A4 outside its range");
    if (loaded->custom_intervals) {
        for (double c : *loaded->custom_intervals)
            if (!std::isfinite(c)) fuzz::fail("a target that is not a finite number");
        // Targets that loaded may not also be flagged as damaged.
        if (loaded->custom_intervals_invalid) fuzz::fail("targets both present and damaged");
    }
    // The glide time is optional. When it is present it must be finite and not negative, so NaN
    // and infinity both fail.
    if (loaded->glide_time && !(std::isfinite(*loaded->glide_time) && *loaded->glide_time >= 0))
        fuzz::fail("an unusable glide time");

    // The four option fields are copied as loaded, not as their defaults, so an absent value is
    // saved as absent.
    LastTuningSave save = tuning_of(*loaded);
    save.glide_enabled = loaded->glide_enabled;
    save.glide_time = loaded->glide_time;
    save.lock_lowest_bass = loaded->lock_lowest_bass;
    save.snap_back_enabled = loaded->snap_back_enabled;
    // A failed save is no broken promise, so the input simply ends.
    if (!prefs.save_last_tuning(save)) return 0; // logged; the folder may be full
    // A fresh Prefs reads the file from disk instead of the cache left by the save.
    const auto again = Prefs(folder.files()).load_last_tuning();
    if (!again) fuzz::fail("a saved record does not load back");
    // The options are compared through their defaults, so absent and an explicit default value
    // count as the same.
    if (again->mode != loaded->mode || again->tonic != loaded->tonic ||
        again->custom_intervals != loaded->custom_intervals || again->a4_hz != loaded->a4_hz ||
        again->preset_name != loaded->preset_name ||
        again->glide_enabled_or_default() != loaded->glide_enabled_or_default() ||
        again->glide_time_or_default() != loaded->glide_time_or_default() ||
        again->lock_lowest_bass_or_default() != loaded->lock_lowest_bass_or_default() ||
        again->snap_back_or_default() != loaded->snap_back_or_default())
        fuzz::fail("the saved record does not load back as it was");
    return 0;
}
