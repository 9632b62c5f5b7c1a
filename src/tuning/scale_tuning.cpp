/*
 * Builds a ScaleTuning from a parsed scale and an optional mapping, and answers questions about
 * it. make_scale_tuning stores each key's cents away from equal temperament at the load pitch, so
 * frequency can follow any later A4 by scaling the equal-tempered frequency. read_scale_keys then
 * gives each sounding key its degree and its distance from an even division of the period.
 * twelve_tone_targets recognises a plain 12-note octave scale. list_user_scales offers the .scl
 * files in a folder that parse, each with a same-named .kbm when that parses too.
 */
#include "tuning/scale_tuning.hpp"

#include <algorithm>
#include <cmath>

namespace orlune {

namespace {
double equal_hz(int key, double a4_hz) {
    return a4_hz * std::exp2((key - 69) / 12.0);
}
} // namespace

std::string ScaleTuning::label() const {
    // A scale with a blank description line is labelled by its file name.
    return scale.description.empty() ? scl_name : scale.description;
}

KeyboardMapping ScaleTuning::mapping_at(double a4_hz) const {
    // The default mapping is built at the load pitch and then scaled like a file's mapping.
    // Example: loaded at 440 and asked for at 442, reference_hz is multiplied by 442/440.
    KeyboardMapping m = mapping ? *mapping : default_keyboard_mapping(load_a4_hz);
    m.reference_hz *= a4_hz / load_a4_hz;
    return m;
}

std::optional<double> ScaleTuning::frequency(int key, double a4_hz) const {
    if (key < 0 || key > 127) return std::nullopt;
    const auto cents = key_cents[static_cast<std::size_t>(key)];
    if (!cents) return std::nullopt;
    // Offsets are stored against equal temperament, so a different a4_hz moves every key in
    // proportion. Example: key 69 with 0 cents at 442 gives 442 Hz.
    return equal_hz(key, a4_hz) * std::exp2(*cents / 1200.0);
}

ScaleTuning make_scale_tuning(ScalaScale scale, std::optional<KeyboardMapping> mapping,
                              std::string scl_name, std::string kbm_name, double a4_hz) {
    ScaleTuning t;
    t.scale = std::move(scale);
    t.mapping = std::move(mapping);
    t.scl_name = std::move(scl_name);
    t.kbm_name = std::move(kbm_name);
    t.load_a4_hz = a4_hz;
    const KeyFrequencies hz =
        key_frequencies(t.scale, t.mapping ? *t.mapping : default_keyboard_mapping(a4_hz), a4_hz);
    bool any = false;
    for (int key = 0; key < 128; ++key) {
        const auto f = hz[static_cast<std::size_t>(key)];
        if (!f) continue;
        // Each key's distance from its own equal-tempered pitch. Keys without a frequency keep no
        // offset, and frequency() returns none for them.
        t.key_cents[static_cast<std::size_t>(key)] = 1200.0 * std::log2(*f / equal_hz(key, a4_hz));
        any = true;
    }
    // At least one key must sound, or the tuning is refused.
    if (!any) throw ScalaError(t.scl_name + ": no key has a pitch that can be played");
    t.reading = read_scale_keys(t.scale, t.mapping, t.key_cents);
    return t;
}

ScaleReading read_scale_keys(const ScalaScale& scale, const std::optional<KeyboardMapping>& mapping,
                             const std::array<std::optional<double>, 128>& key_cents) {
    ScaleReading r;
    for (std::size_t key = 0; key < 128; ++key)
        r.keys[key].sounds = key_cents[key].has_value();
    const auto notes = static_cast<long long>(scale.cents.size());
    // Twelve-note and empty scales keep the reading's defaults, with only sounds filled in.
    if (notes == 12 || notes == 0) return r;
    // The default mapping is linear from key 60; its reference does not matter here.
    const KeyboardMapping m = mapping ? *mapping : default_keyboard_mapping(440.0);
    const long long octave_degree = m.octave_degree > 0 ? m.octave_degree : notes;
    const int steps = m.map_size > 0 ? m.map_size : static_cast<int>(notes);
    // The period is what one pass of the keys spans: the formal octave degree's cents when there
    // is a map, else the scale's last degree. A zero, negative or non-finite period leaves the
    // reading at its defaults.
    const double period = degree_cents(scale, m.map_size > 0 ? octave_degree : notes);
    if (!(period > 0.0) || !std::isfinite(period)) return r;
    r.twelve_tone = false;
    r.steps = steps;
    r.period_cents = period;
    const double step = period / steps;
    for (int key = 0; key < 128; ++key) {
        ScaleKeyReading& k = r.keys[static_cast<std::size_t>(key)];
        // Keys outside first_note..last_note sound but are not retuned, so they get no degree or
        // deviation.
        if (!k.sounds || key < m.first_note || key > m.last_note) continue;
        const auto place = key_place(scale, m, key);
        if (!place) continue;
        // Folds whole formal octaves away, negatives included: with 7 notes, degree -1 becomes 6.
        // The deviation below is the distance from the nearest multiple of step. Example: a 7-note
        // scale spanning 1200 cents has step ≈ 171.429, and a key at 701.955 cents lies 16.241
        // above step 4. Adding 0.0 turns a -0.0 into 0.0.
        k.degree = static_cast<int>(((place->degree % notes) + notes) % notes);
        // From the nearest step (ties to the even one), to a thousandth of a cent: the decimals
        // a file writes its pitches with leave millionths that would tint an exact key.
        k.deviation = std::round(std::remainder(place->cents, step) * 1000.0) / 1000.0 + 0.0;
    }
    return r;
}

std::optional<std::array<double, 12>> twelve_tone_targets(const ScaleTuning& t) {
    // Only a 12-note scale whose last degree is 1200 cents (within a millionth) passes, with a
    // mapping, if any, that covers every key and puts degree i on the i-th key of each octave,
    // either linearly or through an identity map.
    if (t.scale.cents.size() != 12 || std::abs(t.scale.cents.back() - 1200.0) > 1e-6)
        return std::nullopt;
    if (t.mapping) {
        const KeyboardMapping& m = *t.mapping;
        if (m.first_note != 0 || m.last_note != 127) return std::nullopt;
        if (m.octave_degree != 0 && m.octave_degree != 12) return std::nullopt;
        if (m.map_size != 0) {
            if (m.map_size != 12 || m.map.size() != 12) return std::nullopt;
            for (int i = 0; i < 12; ++i)
                if (m.map[static_cast<std::size_t>(i)] != i) return std::nullopt;
        }
    }
    std::array<double, 12> targets{};
    // targets[0] stays 0 for degree 0; entry i holds degree i's cents, e.g. 700.0 at index 7 in
    // equal temperament.
    for (std::size_t i = 1; i < 12; ++i)
        targets[i] = t.scale.cents[i - 1];
    return targets;
}

int degree_zero_key(const ScaleTuning& t) {
    // Without a mapping, the default puts degree 0 on key 60.
    return t.mapping ? t.mapping->middle_note : 60;
}

std::vector<UserScale> list_user_scales(const std::filesystem::path& folder) {
    std::vector<UserScale> out;
    std::error_code ec;
    // The folder is resolved once, so each entry can be compared with it after links are followed;
    // a folder that cannot be resolved gives an empty list.
    const auto base = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return out;
    // A link that leads out of the folder would be refused by the binding: not offered either.
    const auto inside = [&base](const std::filesystem::path& p) {
        std::error_code e;
        const auto target = std::filesystem::weakly_canonical(p, e);
        // Only entries whose resolved path lies directly in the folder pass, so subfolders and
        // links that point elsewhere are left out.
        return !e && target.parent_path() == base;
    };
    // An error opening the folder sets ec and leaves the loop with nothing to visit.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const auto& path = entry.path();
        // Case-sensitive: only the exact extension ".scl" is considered.
        if (path.extension() != ".scl" || !inside(path)) continue;
        try {
            // Parsed only to test it; the result is discarded.
            read_scl_file(path);
        } catch (const ScalaError&) {
            continue; // not offered: it would only be refused when the binding fires
        }
        UserScale scale{path.filename().string(), {}};
        auto kbm = path;
        kbm.replace_extension(".kbm");
        try {
            // A missing .kbm makes the reader throw "no such file", which is caught like a bad
            // file and leaves kbm_name empty.
            if (inside(kbm)) {
                read_kbm_file(kbm);
                scale.kbm_name = kbm.filename().string();
            }
        } catch (const ScalaError&) {
        }
        out.push_back(std::move(scale));
    }
    // Sorted by file name with plain character comparison, so names starting in uppercase come
    // before those starting in lowercase.
    std::sort(out.begin(), out.end(),
              [](const UserScale& a, const UserScale& b) { return a.scl_name < b.scl_name; });
    return out;
}

} // namespace orlune
