// Picks the Tavren variant for a newly pressed pitch class: of the variants the current pitch
// field allows, the one for which the chord with the classes already sounding lies closest to
// pure thirds, fourths and fifths.
//
// Thread rule: pure functions of their arguments (the pitch field is one of them) and the
// constant tables; any thread (the MIDI worker calls them at note-on). They allocate nothing.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "tuning/tavren_tables.hpp"

namespace orlune {

// The targets a chord's intervals are scored against, in cents. Sixths, seconds, sevenths and
// the tritone have none of their own and count by their distance to the nearest of these.
inline constexpr double PURE_MAJOR_THIRD = 386.3;
inline constexpr double PURE_MINOR_THIRD = 315.4;
inline constexpr double PURE_FIFTH = 701.7;
inline constexpr double PURE_FOURTH = 498.0;

// (pitch class, variant). A sequence of them in start order is a chord; as a map, later entries
// of a class replace the variant of the first.
using NoteVariant = std::pair<int, int>;

// [0, 1, 2] without a field; otherwise the field's variants of the class, [1] for a class
// outside 0..11. No fallback to the tonic's fields.
VariantSet get_allowed_variants_simple(int pitch_class, std::optional<PitchField> field) noexcept;

// Total distance in cents from pure of every interval of an ordered map class -> variant (each
// class once), each interval measured upwards from the earlier entry to the later, unfolded.
// Throws std::invalid_argument for a class outside 0..11 or a variant outside 0..2.
double calculate_chord_deviation(std::span<const NoteVariant> combination);

// The score of each variant the field allows the class against the sounding pairs, in
// ascending variant order: the chord deviation of the pairs (duplicate classes collapsed) with
// the class set to the candidate. Throws like calculate_chord_deviation for bad classes or
// variants.
struct VariantScore {
    int variant = 0;
    double score = 0.0;
};
struct VariantScores {
    std::array<VariantScore, 3> items{};
    std::size_t count = 0;
    const VariantScore* begin() const noexcept { return items.data(); }
    const VariantScore* end() const noexcept { return items.data() + count; }
};
VariantScores score_variant_candidates(int pitch_class, std::span<const NoteVariant> active_pairs,
                                       std::optional<PitchField> field);

// Variant 0, 1 or 2 for the class in the field. With nothing sounding: the field's tonic gets
// 1, everything else its lowest allowed variant. Otherwise the candidate with the smallest
// score; on equal scores the lower variant.
int simple_variant_selector(int pitch_class, std::span<const NoteVariant> active_pairs,
                            std::optional<PitchField> field);

// One pitch class of a chord whose keys went down together. `free` classes were struck with it
// and may take any variant the pitch field allows; the others sounded before and keep
// theirs.
struct ChordClass {
    int pitch_class = 0; // 0..11
    int variant = 1;     // 0..2
    bool free = false;
};

// The most combinations of free variants tune_struck_chord tries; a larger chord stays as it is.
inline constexpr std::size_t MAX_STRUCK_COMBINATIONS = 729;

// Tunes a struck chord as a whole (one entry per class). Unlike the note-by-note selector it
// hears every interval together with its inversion, so neither the order in which the keys
// arrived nor the voicing changes the answer. The free classes take the allowed variants whose
// deviation is smallest (of equal ones the first found); the variants change in place only when
// that chord is more than a cent purer than the one given. Returns whether they changed. Throws
// std::invalid_argument for a class outside 0..11 or a variant outside 0..2.
bool tune_struck_chord(std::span<ChordClass> chord, std::optional<PitchField> field);

} // namespace orlune
