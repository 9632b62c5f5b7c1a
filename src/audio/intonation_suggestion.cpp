#include "audio/intonation_suggestion.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

constexpr double REFERENCE_A4 = 440.0;
// Candidates further than this from a value are not considered for it.
constexpr double CANDIDATE_WINDOW_CENTS = 80.0;
// A value up to this much sharp of a note is still that note.
constexpr double SHARP_PREFERENCE_CENTS = 60.0;
// Bias correction: a whole recording this far off, but internally consistent, is a different A4.
constexpr double BIAS_LIMIT_CENTS = 40.0;
constexpr double CONSISTENT_SPREAD_CENTS = 30.0;

double cents_from(double hz, double a4, int note) {
    return 1200.0 * std::log2(hz / (a4 * std::exp2((note - 69) / 12.0)));
}

// The value at position n/2 of the sorted values: the upper median for even counts.
double upper_median(std::vector<double> values) {
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

int nearest_equal_note(double hz) {
    return static_cast<int>(std::nearbyint(69.0 + 12.0 * std::log2(hz / REFERENCE_A4)));
}

// A4 from the recording: the upper median deviation from 12-TET of the tonic's values when there
// are enough of them, else of all values.
double detect_a4(const std::vector<double>& values, std::optional<int> tonic_class) {
    if (tonic_class) {
        std::vector<double> tonic_cents;
        for (double f : values) {
            const int note = nearest_equal_note(f);
            if (pitch_class_of(note) == *tonic_class)
                tonic_cents.push_back(cents_from(f, REFERENCE_A4, note));
        }
        if (tonic_cents.size() >= MIN_SAMPLES_PER_TONE)
            return REFERENCE_A4 * std::exp2(upper_median(std::move(tonic_cents)) / 1200.0);
    }
    if (values.empty()) return REFERENCE_A4;
    std::vector<double> all_cents;
    all_cents.reserve(values.size());
    for (double f : values)
        all_cents.push_back(cents_from(f, REFERENCE_A4, nearest_equal_note(f)));
    return REFERENCE_A4 * std::exp2(upper_median(std::move(all_cents)) / 1200.0);
}

IntonationOutcome failed(IntonationFailure failure) {
    IntonationOutcome outcome;
    outcome.failure = failure;
    return outcome;
}

} // namespace

std::string IntonationSuggestion::class_names() const {
    std::string names;
    for (const auto& [pc, cents] : offsets) {
        if (!names.empty()) names += ", ";
        names += note_names[static_cast<std::size_t>(pitch_class_of(pc))];
    }
    return names;
}

const char* intonation_failure_text(IntonationFailure failure) {
    switch (failure) {
    case IntonationFailure::no_data: return "Ingen data å analysere - spel noko først!";
    case IntonationFailure::nothing_assigned: return "Klarte ikkje analysere noko tonemateriale.";
    case IntonationFailure::too_few_samples:
        return "Ikkje nok data til å analysere intonasjon (treng minst 5 samples per tone).";
    case IntonationFailure::no_confidence:
        return "Ingen tonar hadde tilstrekkeleg confidence til å foreslå intonasjon.";
    }
    return "";
}

NoteAssignment assign_note(double hz, double a4) {
    const double x = 69.0 + 12.0 * std::log2(hz / a4);
    const int base = static_cast<int>(std::trunc(x));
    std::optional<NoteAssignment> sharp_side; // smallest c in (0, 60]
    std::optional<NoteAssignment> closest;    // smallest |c|
    // Ascending with strict comparisons: ties go to the lower note.
    for (int note = std::max(0, base - 2); note <= base + 2; ++note) {
        const double c = cents_from(hz, a4, note);
        if (std::abs(c) > CANDIDATE_WINDOW_CENTS) continue;
        if (c > 0.0 && c <= SHARP_PREFERENCE_CENTS && (!sharp_side || c < sharp_side->cents))
            sharp_side = NoteAssignment{note, c};
        if (!closest || std::abs(c) < std::abs(closest->cents)) closest = NoteAssignment{note, c};
    }
    if (sharp_side) return *sharp_side;
    if (closest) return *closest;
    const int nearest = static_cast<int>(std::nearbyint(x));
    return NoteAssignment{nearest, cents_from(hz, a4, nearest)};
}

IntonationOutcome suggest_intonation(const std::vector<double>& buffer,
                                     std::optional<int> tonic_class) {
    if (buffer.empty()) return failed(IntonationFailure::no_data);

    std::vector<double> values;
    values.reserve(buffer.size());
    for (double f : buffer)
        if (f > 0.0 && std::isfinite(f)) values.push_back(f);

    double a4 = detect_a4(values, tonic_class);

    std::map<int, std::vector<double>> by_note;
    for (double f : values) {
        const NoteAssignment assigned = assign_note(f, a4);
        by_note[assigned.note].push_back(assigned.cents);
    }
    if (by_note.empty()) return failed(IntonationFailure::nothing_assigned);

    std::map<int, std::vector<double>> by_class;
    for (const auto& [note, cents] : by_note) {
        if (cents.size() < MIN_SAMPLES_PER_TONE) continue;
        auto& pooled = by_class[pitch_class_of(note)];
        pooled.insert(pooled.end(), cents.begin(), cents.end());
    }

    bool any_qualified = false;
    std::map<int, double> offsets;
    for (auto& [pc, cents] : by_class) {
        const std::size_t n = cents.size();
        if (n < MIN_SAMPLES_PER_TONE) continue;
        any_qualified = true;
        std::sort(cents.begin(), cents.end());
        const double spread = cents[3 * n / 4] - cents[n / 4];
        const double confidence = static_cast<double>(n) / (1.0 + spread / 10.0);
        if (confidence > MIN_CONFIDENCE) offsets[pc] = cents[n / 2];
    }
    if (!any_qualified) return failed(IntonationFailure::too_few_samples);
    if (offsets.empty()) return failed(IntonationFailure::no_confidence);

    if (!tonic_class) {
        std::vector<double> kept;
        for (const auto& [pc, cents] : offsets)
            kept.push_back(cents);
        const double bias = upper_median(kept);
        const auto [lo, hi] = std::minmax_element(kept.begin(), kept.end());
        if (std::abs(bias) > BIAS_LIMIT_CENTS && *hi - *lo < CONSISTENT_SPREAD_CENTS) {
            // The shared bias moves from the classes into the reference: every pitch stays
            // where it was played, so A4 rises by what the offsets lose.
            for (auto& [pc, cents] : offsets)
                cents -= bias;
            a4 *= std::exp2(bias / 1200.0);
        }
    }

    IntonationSuggestion suggestion;
    suggestion.offsets = std::move(offsets);
    suggestion.a4 = a4;
    suggestion.low_note = std::clamp(by_note.begin()->first, 12, 96);
    suggestion.high_note = std::clamp(by_note.rbegin()->first, 12, 108);
    IntonationOutcome outcome;
    outcome.suggestion = std::move(suggestion);
    return outcome;
}

} // namespace orlune
