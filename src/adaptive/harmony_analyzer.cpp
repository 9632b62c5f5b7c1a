#include "adaptive/harmony_analyzer.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "tuning/tuning_tables.hpp"

namespace orlune {
namespace {

struct ChordTemplate {
    ClassSet intervals; // bit = semitones above the candidate root
    ChordQuality quality;
};

constexpr ClassSet classes_of(std::initializer_list<int> intervals) {
    unsigned long bits = 0;
    for (int i : intervals)
        bits |= 1ul << i;
    return ClassSet(bits);
}

// Tried in this order; for each candidate root only the first template that fits counts, so
// the four-note chords come before the triads they contain.
const std::array<ChordTemplate, 8> CHORD_TEMPLATES = {{
    {classes_of({0, 4, 7, 11}), ChordQuality::MAJOR},      // major seventh
    {classes_of({0, 3, 7, 10}), ChordQuality::MINOR},      // minor seventh
    {classes_of({0, 4, 7, 9}), ChordQuality::MAJOR},       // major sixth
    {classes_of({0, 3, 7, 9}), ChordQuality::MINOR},       // minor sixth
    {classes_of({0, 4, 7, 10}), ChordQuality::DOMINANT},   // dominant seventh
    {classes_of({0, 3, 6, 9}), ChordQuality::SUBDOMINANT}, // subdominant
    {classes_of({0, 4, 7}), ChordQuality::MAJOR},          // major triad
    {classes_of({0, 3, 7}), ChordQuality::MINOR},          // minor triad
}};

struct ChordIdentity {
    ChordQuality quality = ChordQuality::UNDEFINED;
    std::optional<int> root;
    double confidence = 0.0;
};

bool contains_all(const ClassSet& set, const ClassSet& members) {
    return (set & members) == members;
}

ClassSet relative_to(const ClassSet& classes, int root) {
    ClassSet out;
    for (int p = 0; p < 12; ++p)
        if (classes[static_cast<std::size_t>(p)])
            out.set(static_cast<std::size_t>(pitch_class_of(p - root)));
    return out;
}

// Candidate roots are tried in ascending pitch class and a later root wins only with strictly
// higher confidence, so of two equally good readings the lower root is taken (C, E, G, A is
// C major sixth, not A minor seventh).
ChordIdentity identify_chord(const ClassSet& classes) {
    ChordIdentity best;
    for (int root = 0; root < 12; ++root) {
        if (!classes[static_cast<std::size_t>(root)]) continue;
        const auto intervals = relative_to(classes, root);
        for (const auto& tmpl : CHORD_TEMPLATES) {
            if (!contains_all(intervals, tmpl.intervals)) continue;
            const double confidence = static_cast<double>(tmpl.intervals.count()) /
                                      static_cast<double>(intervals.count());
            if (confidence > best.confidence) best = {tmpl.quality, root, confidence};
            break;
        }
    }
    if (best.quality != ChordQuality::UNDEFINED || classes.count() < 2) return best;
    // No chord: a third alone still tells major from minor, weakly. A bare fifth tells nothing.
    for (int root = 0; root < 12; ++root) {
        if (!classes[static_cast<std::size_t>(root)]) continue;
        const auto intervals = relative_to(classes, root);
        ChordIdentity candidate;
        if (contains_all(intervals, classes_of({0, 4})))
            candidate = {ChordQuality::MAJOR, root, TavrenHarmonyAnalyzer::DYAD_CONFIDENCE};
        else if (contains_all(intervals, classes_of({0, 3})))
            candidate = {ChordQuality::MINOR, root, TavrenHarmonyAnalyzer::DYAD_CONFIDENCE};
        if (candidate.confidence > best.confidence) best = candidate;
    }
    return best;
}

int count_fifth_pairs(const ClassSet& classes) {
    int pairs = 0;
    for (int i = 0; i < 12; ++i)
        for (int j = i + 1; j < 12; ++j) {
            if (!classes[static_cast<std::size_t>(i)] || !classes[static_cast<std::size_t>(j)])
                continue;
            const int d = j - i;
            if (d == 5 || d == 7) ++pairs;
        }
    return pairs;
}

} // namespace

std::string_view to_string(ChordQuality quality) noexcept {
    switch (quality) {
    case ChordQuality::MAJOR: return "dur";
    case ChordQuality::MINOR: return "moll";
    case ChordQuality::DOMINANT: return "dominant";
    case ChordQuality::SUBDOMINANT: return "subdominant";
    case ChordQuality::DIMINISHED: return "diminished";
    case ChordQuality::AUGMENTED: return "augmented";
    case ChordQuality::UNDEFINED: return "undefined";
    }
    return "undefined";
}

TavrenHarmonyAnalyzer::TavrenHarmonyAnalyzer(const Clock& clock) : clock_(&clock) {}

HarmonicContext TavrenHarmonyAnalyzer::analyze_current_harmony(const KeySet& midi_notes) {
    const double now = clock_->now();
    HarmonicContext context;
    context.timestamp = now;
    if (midi_notes.none()) {
        context.confidence = 0.5;
        return context;
    }
    for (int n = 0; n < 128; ++n)
        if (midi_notes[static_cast<std::size_t>(n)])
            context.active_pitch_classes.set(static_cast<std::size_t>(pitch_class_of(n)));
    const ChordIdentity chord = identify_chord(context.active_pitch_classes);
    context.chord_quality = chord.quality;
    context.root_note = chord.root;
    context.confidence = chord.confidence;

    update_z_relay(context, now);
    py_relay_ = count_fifth_pairs(context.active_pitch_classes) <= PY_MAX_FIFTH_PAIRS;
    return context;
}

void TavrenHarmonyAnalyzer::set_z_from(ChordQuality quality, double now) {
    last_chord_quality_ = quality;
    z_timestamp_ = now;
    z_relay_ = quality == ChordQuality::MAJOR;
}

void TavrenHarmonyAnalyzer::update_z_relay(const HarmonicContext& context, double now) {
    const ChordQuality q = context.chord_quality;
    if (q == ChordQuality::MAJOR || q == ChordQuality::MINOR) {
        const bool changed = last_chord_quality_ != q;
        if (context.confidence > STRONG_CHORD_CONFIDENCE) {
            // The same clear chord again keeps its timestamp: Z measures time since a change.
            if (changed) set_z_from(q, now);
        } else if (context.confidence >= WEAK_CHORD_CONFIDENCE) {
            if (changed || now - z_timestamp_ > Z_WEAK_HOLD_TIME) set_z_from(q, now);
        }
        return;
    }
    // No major or minor chord: Z holds for a while after the last one, then drops.
    if (last_chord_quality_ && now - z_timestamp_ < Z_HOLD_TIME) return;
    z_relay_ = false;
    last_chord_quality_.reset();
}

bool TavrenHarmonyAnalyzer::should_allow_field_change(PitchField /*target_field*/,
                                                      const HarmonicContext& context) const {
    if (context.confidence > PERMISSION_MAX_CONFIDENCE) return false;
    if (clock_->now() - z_timestamp_ < PERMISSION_SETTLE_TIME) return false;
    return true;
}

} // namespace orlune
