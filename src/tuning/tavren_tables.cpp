#include "tuning/tavren_tables.hpp"

#include <stdexcept>

#include "tuning/tuning_tables.hpp"

namespace orlune {

// Every value is k * d, d = 1.7107858 cents (a pure fifth narrowed by an eighth of the schisma,
// minus 700), k the class's position on the chain of those fifths; variants lie 12 apart.
const std::array<std::array<double, VARIANT_COUNT>, 12> tavren_tuning = {{
    {-20.5294296, 0.0, 20.5294296},         // C   -12, 0, 12
    {-29.0833586, -8.553929, 11.9755006},   // C#  -17, -5, 7
    {-17.107858, 3.4215716, 23.9510012},    // D   -10, 2, 14
    {-25.661787, -5.1323574, 15.3970722},   // D#  -15, -3, 9
    {-13.6862864, 6.8431432, 27.3725728},   // E   -8, 4, 16
    {-22.2402154, -1.7107858, 18.8186438},  // F   -13, -1, 11
    {-30.7941444, -10.2647148, 10.2647148}, // F#  -18, -6, 6
    {-18.8186438, 1.7107858, 22.2402154},   // G   -11, 1, 13
    {-27.3725728, -6.8431432, 13.6862864},  // G#  -16, -4, 8
    {-15.3970722, 5.1323574, 25.661787},    // A   -9, 3, 15
    {-23.9510012, -3.4215716, 17.107858},   // A#  -14, -2, 10
    {-32.5049302, -11.9755006, 8.553929},   // B   -19, -7, 5
}};

namespace {

// Allowed variants as bit sets (bit v = variant v allowed), rows in chromatic order of the
// field's tonic, columns C..B.
constexpr unsigned V0 = 1, V1 = 2, V2 = 4;
constexpr unsigned V01 = V0 | V1, V02 = V0 | V2, V12 = V1 | V2, V012 = V0 | V1 | V2;

struct FieldRow {
    std::string_view name;
    std::string_view tonic;
    std::array<unsigned, 12> allowed;
};

// Close to transpositions of "C-dur" but not exactly: the differences are deliberate.
constexpr std::array<FieldRow, 12> FIELD_ROWS = {{
    {"C-dur", "C", {V1, V02, V12, V1, V012, V02, V2, V12, V12, V02, V01, V12}},
    {"C#-dur", "C#", {V12, V1, V02, V12, V1, V012, V02, V2, V12, V12, V02, V01}},
    {"D-dur", "D", {V01, V12, V1, V02, V12, V1, V012, V02, V2, V12, V12, V02}},
    {"D#-dur", "D#", {V02, V01, V12, V1, V02, V12, V1, V012, V02, V2, V12, V12}},
    {"E-dur", "E", {V2, V02, V01, V12, V1, V02, V12, V12, V012, V02, V2, V12}},
    {"F-dur", "F", {V02, V2, V02, V01, V12, V1, V02, V12, V12, V012, V02, V2}},
    {"F#-dur", "F#", {V1, V02, V2, V02, V01, V12, V1, V02, V12, V12, V012, V02}},
    {"G-dur", "G", {V02, V2, V12, V12, V02, V01, V12, V1, V02, V12, V1, V012}},
    {"G#-dur", "G#", {V12, V02, V2, V12, V12, V02, V01, V12, V1, V02, V12, V12}},
    {"A-dur", "A", {V12, V12, V02, V2, V12, V12, V02, V01, V12, V1, V02, V12}},
    {"A#-dur", "A#", {V12, V12, V12, V02, V2, V12, V12, V02, V01, V12, V1, V02}},
    {"B-dur", "B", {V012, V1, V12, V12, V02, V2, V12, V12, V02, V01, V12, V1}},
}};

// Fields along the circle of fifths: RF1 = C, RF2 = G, ...
constexpr std::array<std::string_view, 12> FIELD_TABLE_NAMES = {
    "C-dur",  "G-dur",  "D-dur",  "A-dur",  "E-dur",  "B-dur",
    "F#-dur", "C#-dur", "G#-dur", "D#-dur", "A#-dur", "F-dur"};

// Norwegian note naming: H is pitch class 11, B is pitch class 10.
constexpr std::array<std::string_view, 12> FIELD_DISPLAY_NAMES = {
    "C-dur / A-moll",    "G-dur / E-moll",    "D-dur / H-moll",       "A-dur / Fiss-moll",
    "E-dur / Ciss-moll", "H-dur / Giss-moll", "Fiss-dur / Diss-moll", "Des-dur / Bes-moll",
    "As-dur / F-moll",   "Es-dur / C-moll",   "B-dur / G-moll",       "F-dur / D-moll"};

// Records in field order RF1..RF12, built from the chromatic rows.
constexpr std::array<PitchFieldRecord, 12> build_records() {
    std::array<PitchFieldRecord, 12> records{};
    for (std::size_t row = 0; row < FIELD_ROWS.size(); ++row) {
        const int tonic = static_cast<int>(row); // the rows run C, C#, D, ...
        auto& rec =
            records[static_cast<std::size_t>(pitch_field_number(pitch_field_of_tonic(tonic)) - 1)];
        for (std::size_t c = 0; c < 12; ++c)
            rec.allowed_variants[c] = VariantSet(FIELD_ROWS[row].allowed[c]);
        rec.primary_tonic = tonic;
    }
    return records;
}

constexpr std::array<PitchFieldRecord, 12> RECORDS = build_records();

} // namespace

const PitchFieldRecord& pitch_field_record(PitchField field) noexcept {
    return RECORDS[static_cast<std::size_t>(pitch_field_number(field) - 1)];
}

const std::array<std::string_view, 12>& pitch_field_table_names() noexcept {
    return FIELD_TABLE_NAMES;
}

std::string_view pitch_field_table_name(PitchField field) noexcept {
    return FIELD_TABLE_NAMES[static_cast<std::size_t>(pitch_field_number(field) - 1)];
}

std::optional<PitchField> pitch_field_from_table_name(std::string_view table_name) noexcept {
    for (std::size_t i = 0; i < FIELD_TABLE_NAMES.size(); ++i)
        if (FIELD_TABLE_NAMES[i] == table_name) return static_cast<PitchField>(i + 1);
    return std::nullopt;
}

std::string_view pitch_field_display_name(PitchField field) noexcept {
    return FIELD_DISPLAY_NAMES[static_cast<std::size_t>(pitch_field_number(field) - 1)];
}

std::optional<PitchField> pitch_field_from_number(int number) noexcept {
    if (number < 1 || number > 12) return std::nullopt;
    return static_cast<PitchField>(number);
}

std::optional<std::array<PitchField, 3>> tonic_to_fields(int tonic) noexcept {
    if (tonic < 0 || tonic > 11) return std::nullopt;
    // The tonic's field and its neighbours a fifth below and above on the circle.
    const int n = pitch_field_number(pitch_field_of_tonic(tonic));
    auto wrap = [](int k) { return static_cast<PitchField>((k + 11) % 12 + 1); };
    return std::array<PitchField, 3>{wrap(n), wrap(n - 1), wrap(n + 1)};
}

VariantSet get_allowed_variants(int pitch_class, std::optional<PitchField> field,
                                std::optional<int> tonic) noexcept {
    const bool known = pitch_class >= 0 && pitch_class < 12;
    const auto pc = static_cast<std::size_t>(pitch_class);
    if (field) {
        if (!known) return VariantSet::only(1);
        const VariantSet allowed = pitch_field_record(*field).allowed_variants[pc];
        return allowed.empty() ? VariantSet::only(1) : allowed;
    }
    if (tonic && known) {
        unsigned bits = 0;
        const auto fields = tonic_to_fields(pitch_class_of(*tonic));
        for (PitchField f : *fields)
            bits |= pitch_field_record(f).allowed_variants[pc].bits();
        if (bits) return VariantSet(bits);
    }
    return VariantSet::all();
}

VariantSet get_allowed_variants(int pitch_class, const TavrenState& state) noexcept {
    if (const auto field = state.field())
        return get_allowed_variants(pitch_class, field, std::nullopt);
    return get_allowed_variants(pitch_class, std::nullopt, state.tonic());
}

PitchField auto_select_pitch_field(std::optional<int> tonic) noexcept {
    if (tonic && *tonic >= 0 && *tonic < 12) return pitch_field_of_tonic(*tonic);
    return DEFAULT_PITCH_FIELD;
}

double interval_cents(int r, int root_variant, int o, int other_variant) {
    if (r < 0 || r > 11 || o < 0 || o > 11) throw std::invalid_argument("Unknown pitch class");
    if (root_variant < 0 || root_variant >= VARIANT_COUNT || other_variant < 0 ||
        other_variant >= VARIANT_COUNT)
        throw std::invalid_argument("Variant must be 0, 1 or 2");
    const double semis = pitch_class_of(o - r);
    return 100.0 * semis + (tavren_tuning[static_cast<std::size_t>(o)][other_variant] -
                            tavren_tuning[static_cast<std::size_t>(r)][root_variant]);
}

} // namespace orlune
