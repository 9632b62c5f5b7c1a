/*
 * Scores Tavren variants by how near a chord's pairwise intervals lie to pure thirds, fourths and
 * fifths. Chord holds a small ordered map from pitch class to variant in fixed arrays and sums the
 * distance of each interval to the nearest target. score_with builds that map from the sounding
 * pairs, adds or replaces the new class and scores each allowed variant; simple_variant_selector
 * takes the lowest score. tune_struck_chord instead tries every combination of its free classes'
 * variants and scores intervals together with their inversions.
 */
#include "adaptive/variant_selector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "tuning/tavren_tables.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

// The best struck combination's folded deviation must lie more than this below the given chord's
// before any variant moves.
constexpr double STRUCK_CHORD_MIN_GAIN = 1.0; // cents

// Distance to the nearest of the four targets: a 400-cent interval lies 13.7 from the major third,
// which is nearer than the other three.
double distance_to_pure(double interval) {
    return std::min({std::abs(interval - PURE_MAJOR_THIRD), std::abs(interval - PURE_MINOR_THIRD),
                     std::abs(interval - PURE_FIFTH), std::abs(interval - PURE_FOURTH)});
}

// The same arithmetic as interval_cents, on pitch classes already resolved.
double class_interval(int root, int root_variant, int other, int other_variant) {
    // Whole semitones upward from root to other, plus the difference of the two variants' cent
    // offsets in tavren_tuning.
    const double semis = pitch_class_of(other - root);
    return 100.0 * semis + (tavren_tuning[static_cast<std::size_t>(other)][other_variant] -
                            tavren_tuning[static_cast<std::size_t>(root)][root_variant]);
}

// These checks run before a class or variant indexes tavren_tuning.
void check_class(int pitch_class) {
    if (pitch_class < 0 || pitch_class > 11)
        throw std::invalid_argument("Pitch class must be 0 to 11");
}

void check_variant(int variant) {
    if (variant < 0 || variant >= VARIANT_COUNT)
        throw std::invalid_argument("Variant must be 0, 1 or 2");
}

// An ordered map pitch class -> variant; one entry per class, so at most twelve.
struct Chord {
    std::array<int, 12> pc{};
    std::array<int, 12> variant{};
    std::size_t count = 0;

    // Each interval is measured upward from the earlier entry, so order matters: with zero
    // offsets, C before E gives 400 cents (13.7 off), while E before C gives 800 cents (98.3 off
    // the fifth).
    double deviation() const {
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t j = i + 1; j < count; ++j)
                sum += distance_to_pure(class_interval(pc[i], variant[i], pc[j], variant[j]));
        return sum;
    }

    // The same with every interval also heard as its inversion: a pure sixth counts as pure,
    // and the order of the entries no longer matters.
    double folded_deviation() const {
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t j = i + 1; j < count; ++j) {
                const double up = class_interval(pc[i], variant[i], pc[j], variant[j]);
                // Taking the better of an interval and its inversion makes 800 count as 400, 13.7
                // off.
                sum += std::min(distance_to_pure(up), distance_to_pure(1200.0 - up));
            }
        return sum;
    }
};

VariantScores score_with(VariantSet allowed, int note_pc,
                         std::span<const NoteVariant> active_pairs) {
    VariantScores out;
    // With no pairs, every allowed variant scores 0.
    if (active_pairs.empty()) {
        // A chord of one note has no interval to score.
        for (int v : allowed)
            out.items[out.count++] = {v, 0.0};
        return out;
    }
    Chord base;
    std::array<int, 12> position;
    position.fill(-1);
    // The first entry of a class fixes its position and later entries only overwrite its variant,
    // so base holds at most twelve entries.
    for (const auto& [pc, variant] : active_pairs) {
        check_class(pc);
        auto& slot = position[static_cast<std::size_t>(pc)];
        if (slot < 0) {
            slot = static_cast<int>(base.count);
            base.pc[base.count++] = pc;
        }
        base.variant[static_cast<std::size_t>(slot)] = variant;
    }
    check_class(note_pc);
    // The note's own entry is about to be replaced, so only the others must be valid.
    for (std::size_t i = 0; i < base.count; ++i)
        if (base.pc[i] != note_pc) check_variant(base.variant[i]);

    // A class that is already sounding keeps its slot and only its variant is tried. Otherwise it
    // is appended last, so every interval is measured from a sounding class up to it.
    std::size_t note_slot = static_cast<std::size_t>(position[static_cast<std::size_t>(note_pc)]);
    Chord chord = base;
    if (position[static_cast<std::size_t>(note_pc)] < 0) {
        note_slot = chord.count++;
        chord.pc[note_slot] = note_pc;
    }
    for (int v : allowed) {
        chord.variant[note_slot] = v;
        out.items[out.count++] = {v, chord.deviation()};
    }
    return out;
}

} // namespace

VariantSet get_allowed_variants_simple(int pitch_class, std::optional<PitchField> field) noexcept {
    if (!field) return VariantSet::all();
    return get_allowed_variants(pitch_class, field, std::nullopt);
}

double calculate_chord_deviation(std::span<const NoteVariant> combination) {
    double sum = 0.0;
    for (std::size_t i = 0; i < combination.size(); ++i)
        for (std::size_t j = i + 1; j < combination.size(); ++j)
            sum += distance_to_pure(interval_cents(combination[i].first, combination[i].second,
                                                   combination[j].first, combination[j].second));
    return sum;
}

VariantScores score_variant_candidates(int pitch_class, std::span<const NoteVariant> active_pairs,
                                       std::optional<PitchField> field) {
    return score_with(get_allowed_variants_simple(pitch_class, field), pitch_class, active_pairs);
}

int simple_variant_selector(int pitch_class, std::span<const NoteVariant> active_pairs,
                            std::optional<PitchField> field) {
    const VariantSet allowed = get_allowed_variants_simple(pitch_class, field);
    if (active_pairs.empty()) {
        // The tonic prefers variant 1 only when the field allows 1. Otherwise the first allowed
        // variant is used.
        if (field && pitch_field_record(*field).primary_tonic == pitch_class && allowed.contains(1))
            return 1;
        return allowed.front();
    }
    // Strict < keeps the earlier candidate on equal scores.
    int best = allowed.front();
    double best_score = std::numeric_limits<double>::infinity();
    for (const VariantScore& s : score_with(allowed, pitch_class, active_pairs)) {
        if (s.score < best_score) {
            best = s.variant;
            best_score = s.score;
        }
    }
    return best;
}

bool tune_struck_chord(std::span<ChordClass> chord, std::optional<PitchField> field) {
    // One entry per class allows at most twelve, and fewer than two entries have no interval to
    // tune.
    if (chord.size() < 2 || chord.size() > 12) return false;
    Chord current;
    std::array<VariantSet, 12> allowed{};
    std::array<std::size_t, 12> free_slots{};
    std::size_t free_count = 0;
    std::size_t combinations = 1;
    for (const ChordClass& c : chord) {
        if (c.pitch_class < 0 || c.pitch_class > 11)
            throw std::invalid_argument("Pitch class must be 0 to 11");
        check_variant(c.variant);
        const std::size_t slot = current.count++;
        current.pc[slot] = c.pitch_class;
        current.variant[slot] = c.variant;
        if (!c.free) continue;
        allowed[slot] = get_allowed_variants_simple(c.pitch_class, field);
        free_slots[free_count++] = slot;
        // The product is checked after each free class: six free classes with three variants give
        // 729 and pass, while a seventh makes 2187 and returns false.
        combinations *= allowed[slot].size();
        if (combinations > MAX_STRUCK_COMBINATIONS) return false;
    }
    if (free_count == 0) return false;

    // Every combination of the free classes' allowed variants, like an odometer whose first
    // wheel turns fastest.
    Chord trial = current;
    Chord best = current;
    double best_score = std::numeric_limits<double>::infinity();
    std::array<std::size_t, 12> wheel{};
    // wheel[i] indexes the allowed variants of the i-th free class and carries like an odometer.
    // Free classes with 3 and 2 variants give (0,0), (1,0), (2,0), (0,1) and so on, six in all.
    for (std::size_t n = 0; n < combinations; ++n) {
        for (std::size_t i = 0; i < free_count; ++i)
            trial.variant[free_slots[i]] = allowed[free_slots[i]][wheel[i]];
        const double score = trial.folded_deviation();
        if (score < best_score) {
            best = trial;
            best_score = score;
        }
        for (std::size_t i = 0; i < free_count; ++i) {
            if (++wheel[i] < allowed[free_slots[i]].size()) break;
            wheel[i] = 0;
        }
    }
    // Notes already sound at the given variants: move them only for an audible gain, never for
    // the rounding of the targets.
    if (!(best_score < current.folded_deviation() - STRUCK_CHORD_MIN_GAIN)) return false;
    bool changed = false;
    for (std::size_t slot = 0; slot < chord.size(); ++slot)
        if (chord[slot].variant != best.variant[slot]) {
            chord[slot].variant = best.variant[slot];
            changed = true;
        }
    return changed;
}

} // namespace orlune
