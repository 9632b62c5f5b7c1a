// The tuner's second temperament analysis: from the recent pitch history (Hz, as the trace graph
// keeps it) it proposes a reference pitch A4 and twelve pitch-class offsets that reproduce how
// the player actually intonated, and the range of notes that was played. Pure: the caller logs
// and applies the outcome.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orlune {

struct IntonationSuggestion {
    // Pitch class -> offset from 12-TET in cents, for the pitch classes played confidently.
    std::map<int, double> offsets;
    double a4 = 440.0;
    // The lowest and highest notes the values were assigned to, clamped to the choosers' span.
    int low_note = 12;
    int high_note = 108;

    // "C, E, G": the names of the offsets' pitch classes in pitch-class order.
    std::string class_names() const;
};

enum class IntonationFailure {
    no_data,          // the buffer is empty
    nothing_assigned, // no positive value could be assigned to a note
    too_few_samples,  // no pitch class has 5 values from notes with 5 values each
    no_confidence,    // every pitch class's values scatter too much
};

// The log text of a failure ("Ingen data å analysere - spel noko først!", ...).
const char* intonation_failure_text(IntonationFailure failure);

struct IntonationOutcome {
    std::optional<IntonationSuggestion> suggestion;
    IntonationFailure failure = IntonationFailure::no_data; // when there is no suggestion
};

// Least values a note and a pitch class need before their intonation counts.
inline constexpr std::size_t MIN_SAMPLES_PER_TONE = 5;
// A pitch class is kept when count / (1 + spread / 10) exceeds this.
inline constexpr double MIN_CONFIDENCE = 2.0;

// The analysis over the buffer (non-positive values are skipped), relative to the tonic's
// pitch class when one is set.
IntonationOutcome suggest_intonation(const std::vector<double>& buffer,
                                     std::optional<int> tonic_class);

// The note a value is assigned to under the reference a4 and its deviation from that note's
// equal-tempered pitch: a value up to 60 cents sharp stays with the note below it, so that a
// player's wide sharp intonation is not read as a flat upper neighbour.
struct NoteAssignment {
    int note = 69;
    double cents = 0.0;
};
NoteAssignment assign_note(double hz, double a4);

} // namespace orlune
