/*
 * Turns per-class cent offsets into pitches and into per-note offsets for the engine.
 * TuningProfile holds A4 and twelve offsets indexed by pitch class and derives frequencies from
 * them. FixedTemperament answers every note from one profile, while TavrenTuning picks one of
 * several table variants per class from the pitch field and tonic, caching each choice so later
 * notes of that class keep it while it stays allowed. TuningFactory builds strategies from a
 * library or world temperament name, equal temperament, just intonation or a finished profile.
 */
#include "tuning/tuning_strategy.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "tuning/tavren_tables.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

std::string format_number(double value) {
    char buf[64];
    // to_chars without a format writes the shortest text that reads back to the same double; 64
    // bytes hold any double, including nan and inf in the error messages.
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

// ---- TuningProfile -----------------------------------------------------------------------

TuningProfile::TuningProfile(std::string name, double a4_hz, std::span<const double> offsets_cents,
                             std::optional<std::string> tonic,
                             std::map<std::string, std::string> metadata)
    : name_(std::move(name)), a4_hz_(a4_hz), tonic_(std::move(tonic)),
      metadata_(std::move(metadata)) {
    if (offsets_cents.size() != 12)
        throw std::invalid_argument("offsets_cents must have 12 values, got " +
                                    std::to_string(offsets_cents.size()));
    // NaN compares false, so it is refused as well.
    if (!(a4_hz > 0.0) || !std::isfinite(a4_hz))
        throw std::invalid_argument("a4_hz must be positive, got " + format_number(a4_hz));
    for (std::size_t i = 0; i < 12; ++i)
        offsets_[i] = offsets_cents[i];
}

double TuningProfile::get_frequency(int midi_note) const noexcept {
    // Equal-tempered pitch from A4 at MIDI 69, times the class offset: note 81 with offset 0 gives
    // twice A4, and an offset of +100 cents raises a note by one equal semitone.
    return a4_hz_ * std::exp2((midi_note - 69) / 12.0) *
           std::exp2(get_offset_cents(midi_note) / 1200.0);
}

double TuningProfile::get_offset_cents(int midi_note) const noexcept {
    return offsets_[static_cast<std::size_t>(pitch_class_of(midi_note))];
}

TuningProfile TuningProfile::transpose_to_tonic(std::string_view new_tonic) const {
    const auto target = pitch_class_from_name(new_tonic);
    if (!target) throw std::invalid_argument("Invalid tonic: " + std::string(new_tonic));
    const int old_index = tonic_ ? pitch_class_from_name(*tonic_).value_or(0) : 0;
    // Rotation between old and new tonic: moving from index 0 to index 7 gives r = 7, so the new
    // slot 0 takes the old slot 7. A stored tonic that is no note name counts as index 0.
    const int r = pitch_class_of(*target - old_index);
    std::array<double, 12> rotated{};
    for (int i = 0; i < 12; ++i)
        rotated[static_cast<std::size_t>(i)] = offsets_[static_cast<std::size_t>((i + r) % 12)];
    return TuningProfile(name_ + " (" + std::string(new_tonic) + ")", a4_hz_, rotated,
                         std::string(new_tonic), metadata_);
}

TuningProfile TuningProfile::with_a4(double a4_hz) const {
    // Goes through the constructor, so an invalid A4 throws here, and set_a4_reference then leaves
    // profile_ as it was.
    return TuningProfile(name_, a4_hz, offsets_, tonic_, metadata_);
}

// ---- TuningStrategy ----------------------------------------------------------------------

std::string TuningStrategy::to_string() const {
    const TuningProfile p = get_profile();
    char a4[32];
    std::snprintf(a4, sizeof a4, "%.1f", p.a4_hz());
    return std::string(class_name()) + "(" + p.name() + ", " + a4 + " Hz)";
}

double FixedTemperament::calculate_offset(int note_class, const TuningContext&) {
    return profile_.get_offset_cents(note_class);
}

void FixedTemperament::set_a4_reference(double a4_hz) {
    profile_ = profile_.with_a4(a4_hz);
}

void FixedTemperament::set_tonic(std::optional<std::string_view> tonic) {
    // An absent tonic is passed on as the name "None".
    profile_ = profile_.transpose_to_tonic(tonic ? *tonic : std::string_view("None"));
}

// ---- TavrenTuning ------------------------------------------------------------------------

TavrenTuning::TavrenTuning(std::optional<std::string> pitch_field, double a4_hz)
    : pitch_field_(std::move(pitch_field)), a4_hz_(a4_hz) {}

int TavrenTuning::choose_variant(int c, const TuningContext& context) {
    // A pitch field or tonic given in the context overrides the one stored in the strategy.
    const auto& field = context.pitch_field ? context.pitch_field : pitch_field_;
    const auto tonic = context.tonic ? pitch_class_from_name(*context.tonic) : std::nullopt;
    // A name that is no table field means no field: the tonic's three fields decide.
    const VariantSet allowed =
        get_allowed_variants(c, field ? pitch_field_from_table_name(*field) : std::nullopt, tonic);

    // A cached choice for this class wins while it is still allowed, so a class keeps the variant
    // it was last given.
    if (const auto cached = variant_cache_[static_cast<std::size_t>(c)]) {
        for (int v : allowed)
            if (v == *cached) return v;
    }
    if (!tonic) return allowed.front();

    auto& tonic_slot = variant_cache_[static_cast<std::size_t>(*tonic)];
    // The tonic's class gets variant 1 if it has none, and that choice is written into the cache,
    // so the reference for later intervals stays put.
    if (!tonic_slot) tonic_slot = 1;
    const double tonic_offset = tavren_tuning[static_cast<std::size_t>(*tonic)][*tonic_slot];
    const int step = pitch_class_of(c - *tonic);
    const double target = JUST_TARGETS[static_cast<std::size_t>(step)];
    int best = allowed.front();
    double best_error = INFINITY;
    for (int v : allowed) {
        const double interval =
            100.0 * step + (tavren_tuning[static_cast<std::size_t>(c)][v] - tonic_offset);
        // Distance to the just target allowing an octave either way: an interval of 1195 cents on
        // step 0 (target 0) gives 1195, 5 and 2395, so its error is 5.
        const double error =
            std::min({std::abs(interval - target), std::abs(1200.0 + target - interval),
                      std::abs(1200.0 + interval - target)});
        // Strict comparison: among equally close variants the first in allowed order is kept.
        if (error < best_error) {
            best = v;
            best_error = error;
        }
    }
    return best;
}

double TavrenTuning::calculate_offset(int note_class, const TuningContext& context) {
    const int c = ((note_class % 12) + 12) % 12;
    const int v = choose_variant(c, context);
    // Caching after the choice is what makes choose_variant prefer this variant on the next call
    // for the class.
    variant_cache_[static_cast<std::size_t>(c)] = v;
    return tavren_tuning[static_cast<std::size_t>(c)][v];
}

TuningProfile TavrenTuning::get_profile() const {
    std::array<double, 12> offsets{};
    for (std::size_t c = 0; c < 12; ++c)
        offsets[c] = tavren_tuning[c][variant_cache_[c].value_or(1)];
    return TuningProfile("Tavren Schismatic", a4_hz_, offsets, std::nullopt,
                         {{"pitch_field", pitch_field_ ? *pitch_field_ : "None"},
                          {"system", "schismatic"},
                          {"variants_per_note", "3"}});
}

void TavrenTuning::reset() {
    variant_cache_.fill(std::nullopt);
}

void TavrenTuning::set_pitch_field(std::optional<std::string> pitch_field) {
    pitch_field_ = std::move(pitch_field);
    // Clearing the cache makes the next notes choose afresh under the new field instead of keeping
    // variants picked under the old one.
    reset();
}

std::optional<int> TavrenTuning::cached_variant(int note_class) const {
    return variant_cache_[static_cast<std::size_t>(((note_class % 12) + 12) % 12)];
}

// ---- TuningFactory -----------------------------------------------------------------------

std::unique_ptr<TavrenTuning> TuningFactory::create_tavren(std::optional<std::string> pitch_field,
                                                           double a4_hz) {
    return std::make_unique<TavrenTuning>(std::move(pitch_field), a4_hz);
}

std::unique_ptr<FixedTemperament>
TuningFactory::create_temperament(const std::string& name, double a4_hz,
                                  std::optional<std::string> tonic) {
    auto targets = find_temperament(name);
    // Library names are tried before world tunings, so a name found in both resolves to the
    // library entry.
    if (!targets) targets = find_world_temperament(name);
    if (!targets) {
        std::string message = "Temperament '" + name + "' not found. Available: ";
        std::size_t shown = 0;
        // The hint lists the first five names in the map's sorted order and counts the rest; with
        // 150 names it ends "... (and 145 more)".
        for (const auto& [known, values] : TEMPERAMENTS) {
            if (shown == 5) break;
            message += (shown ? ", " : "") + known;
            ++shown;
        }
        message += "... (and " + std::to_string(TEMPERAMENTS.size() - shown) + " more)";
        throw std::invalid_argument(message);
    }
    return std::make_unique<FixedTemperament>(
        TuningProfile(name, a4_hz, target_offsets(*targets), std::move(tonic)));
}

std::unique_ptr<FixedTemperament> TuningFactory::create_equal_temperament(double a4_hz) {
    return std::make_unique<FixedTemperament>(
        TuningProfile("12-TET (Equal Temperament)", a4_hz, std::array<double, 12>{}));
}

std::unique_ptr<FixedTemperament> TuningFactory::create_just_intonation(double a4_hz) {
    return std::make_unique<FixedTemperament>(
        TuningProfile("Just Intonation (5-limit)", a4_hz, target_offsets(JUST_TARGETS)));
}

std::unique_ptr<FixedTemperament> TuningFactory::from_profile(TuningProfile profile) {
    return std::make_unique<FixedTemperament>(std::move(profile));
}

} // namespace orlune
