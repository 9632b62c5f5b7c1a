// The intonation suggestion over recorded pitch histories: which note a value belongs to, the
// detected A4 with and without a tonic, the offsets per pitch class, the played range and the
// three ways the analysis refuses.
#include "audio/intonation_suggestion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orlune {
namespace {

double hz_of(double note, double cents = 0.0, double a4 = 440.0) {
    return a4 * std::exp2((note - 69.0) / 12.0 + cents / 1200.0);
}

// count values on note at the given cents, with a small alternating jitter so that a spread
// exists but stays far below the confidence limit.
void play(std::vector<double>& buffer, int note, double cents, int count, double a4 = 440.0) {
    for (int i = 0; i < count; ++i)
        buffer.push_back(hz_of(note, cents + (i % 2 == 0 ? 0.5 : -0.5), a4));
}

TEST(AssignNote, SharpUpToSixtyCentsStaysWithTheNoteBelow) {
    struct Case {
        double cents_above_a4;
        int note;
        double cents;
    };
    const Case cases[] = {
        {55.0, 69, 55.0},                      // +55 on A4, not -45 on A#4
        {65.0, 70, -35.0},                     // -35 on A#4
        {-30.0, 69, -30.0},                    // flat: the nearest
        {0.0, 69, 0.0},     {-50.0, 68, 50.0}, // half way down is sharp of the note below
        {50.0, 69, 50.0},                      // half way up too
    };
    for (const Case& c : cases) {
        const NoteAssignment got = assign_note(hz_of(69, c.cents_above_a4), 440.0);
        EXPECT_EQ(got.note, c.note) << c.cents_above_a4;
        EXPECT_NEAR(got.cents, c.cents, 1e-9) << c.cents_above_a4;
    }
    // Under another reference the same rule holds relative to it.
    const NoteAssignment shifted = assign_note(hz_of(60, 55.0, 430.0), 430.0);
    EXPECT_EQ(shifted.note, 60);
    EXPECT_NEAR(shifted.cents, 55.0, 1e-9);
}

TEST(SuggestIntonation, AWholeRecordingFortyFiveCentsSharpIsAHigherA4) {
    std::vector<double> buffer;
    // C4, E4, G4 and A4, each 45 cents sharp, offsets spread 8 cents.
    play(buffer, 60, 45.0, 20);
    play(buffer, 64, 41.0, 20);
    play(buffer, 67, 49.0, 20);
    play(buffer, 69, 45.0, 20);

    const IntonationOutcome outcome = suggest_intonation(buffer, std::nullopt);
    ASSERT_TRUE(outcome.suggestion);
    const IntonationSuggestion& s = *outcome.suggestion;
    EXPECT_NEAR(1200.0 * std::log2(s.a4 / 440.0), 45.0, 1.0);
    ASSERT_EQ(s.offsets.size(), 4u);
    EXPECT_NEAR(s.offsets.at(0), 0.0, 1.0);
    EXPECT_NEAR(s.offsets.at(4), -4.0, 1.0);
    EXPECT_NEAR(s.offsets.at(7), 4.0, 1.0);
    EXPECT_NEAR(s.offsets.at(9), 0.0, 1.0);
    EXPECT_EQ(s.class_names(), "C, E, G, A");
    EXPECT_EQ(s.low_note, 60);
    EXPECT_EQ(s.high_note, 69);
}

TEST(SuggestIntonation, TheTonicsUpperMedianSetsA4) {
    std::vector<double> buffer;
    // Six D values: the sorted deviations 10, 12, 14, 20, 22, 24 have their upper median at 20.
    for (double c : {24.0, 10.0, 20.0, 12.0, 22.0, 14.0})
        buffer.push_back(hz_of(62, c));
    play(buffer, 66, -5.0, 10); // F#4
    play(buffer, 69, 2.0, 10);  // A4

    const IntonationOutcome outcome = suggest_intonation(buffer, 2);
    ASSERT_TRUE(outcome.suggestion);
    const IntonationSuggestion& s = *outcome.suggestion;
    EXPECT_NEAR(1200.0 * std::log2(s.a4 / 440.0), 20.0, 1e-6);
    EXPECT_NEAR(s.offsets.at(6), -25.0, 1.0);
    EXPECT_NEAR(s.offsets.at(9), -18.0, 1.0);
    EXPECT_EQ(s.class_names(), "D, F#, A");

    // The same recording without the tonic: the median over all values sets A4 instead.
    const IntonationOutcome plain = suggest_intonation(buffer, std::nullopt);
    ASSERT_TRUE(plain.suggestion);
    EXPECT_NEAR(1200.0 * std::log2(plain.suggestion->a4 / 440.0), 2.0, 1.0);
}

TEST(SuggestIntonation, ATonicWithTooFewValuesFallsBackToAllValues) {
    std::vector<double> buffer;
    play(buffer, 62, 30.0, 4); // only four tonic values
    play(buffer, 64, 10.0, 10);
    play(buffer, 67, 10.0, 10);
    const IntonationOutcome outcome = suggest_intonation(buffer, 2);
    ASSERT_TRUE(outcome.suggestion);
    EXPECT_NEAR(1200.0 * std::log2(outcome.suggestion->a4 / 440.0), 10.0, 1.0);
    // The D values came from a note with fewer than five values: no offset for D.
    EXPECT_EQ(outcome.suggestion->offsets.count(2), 0u);
}

TEST(SuggestIntonation, RangeIsThePlayedNotesClampedToTheChoosers) {
    struct Case {
        int lowest, highest, low, high;
    };
    const Case cases[] = {{45, 81, 45, 81}, {8, 50, 12, 50}, {98, 112, 96, 108}};
    for (const Case& c : cases) {
        std::vector<double> buffer;
        play(buffer, c.lowest, 0.0, 8);
        play(buffer, c.highest, 0.0, 8);
        buffer.push_back(hz_of(c.lowest + 1)); // a stray value still counts for the range
        const IntonationOutcome outcome = suggest_intonation(buffer, std::nullopt);
        ASSERT_TRUE(outcome.suggestion) << c.lowest;
        EXPECT_EQ(outcome.suggestion->low_note, c.low) << c.lowest;
        EXPECT_EQ(outcome.suggestion->high_note, c.high) << c.lowest;
    }
}

TEST(SuggestIntonation, PoolsOctavesOfAPitchClass) {
    std::vector<double> buffer;
    play(buffer, 57, 6.0, 5); // A3
    play(buffer, 69, 6.0, 5); // A4
    play(buffer, 81, 6.0, 4); // A5: too few on its own, left out of the pool
    const IntonationOutcome outcome = suggest_intonation(buffer, std::nullopt);
    ASSERT_TRUE(outcome.suggestion);
    ASSERT_EQ(outcome.suggestion->offsets.size(), 1u);
    EXPECT_NEAR(outcome.suggestion->offsets.at(9), 0.0, 1.0);
    EXPECT_EQ(outcome.suggestion->high_note, 81);
}

TEST(SuggestIntonation, Refusals) {
    std::vector<double> scattered;
    // Five values per note, scattered over 70 cents: confidence 5 / (1 + spread / 10) < 2.
    for (int note : {60, 64})
        for (double c : {-35.0, -15.0, 0.0, 15.0, 35.0})
            scattered.push_back(hz_of(note, c));
    std::vector<double> sparse;
    for (int note : {60, 62, 64, 65, 67})
        play(sparse, note, 0.0, 4);

    struct Case {
        const char* name;
        std::vector<double> buffer;
        IntonationFailure failure;
    };
    const Case cases[] = {
        {"empty", {}, IntonationFailure::no_data},
        {"only silence", {0.0, -1.0, 0.0}, IntonationFailure::nothing_assigned},
        {"four per tone", sparse, IntonationFailure::too_few_samples},
        {"scattered", scattered, IntonationFailure::no_confidence},
    };
    for (const Case& c : cases) {
        const IntonationOutcome outcome = suggest_intonation(c.buffer, std::nullopt);
        EXPECT_FALSE(outcome.suggestion) << c.name;
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
    }
    EXPECT_STREQ(intonation_failure_text(IntonationFailure::too_few_samples),
                 "Ikkje nok data til å analysere intonasjon (treng minst 5 samples per tone).");
}

TEST(SuggestIntonation, AConsistentBiasOfTheKeptClassesIsTakenOutWithoutATonic) {
    std::vector<double> buffer;
    // Passing notes, four values each: they set the detected A4 (440) but keep no offset.
    for (int note = 58; note < 74; ++note)
        play(buffer, note, 0.0, 4);
    // The held notes, all about 45 cents sharp of it.
    play(buffer, 48, 43.0, 10);
    play(buffer, 52, 47.0, 10);
    const IntonationOutcome plain = suggest_intonation(buffer, std::nullopt);
    ASSERT_TRUE(plain.suggestion);
    ASSERT_EQ(plain.suggestion->offsets.size(), 2u);
    // Detected A4 +0.5 cents; offsets 43 and 47, whose upper median (47) moves into A4, so
    // every suggested pitch is still the pitch that was played.
    EXPECT_NEAR(plain.suggestion->offsets.at(0), -4.0, 1e-6);
    EXPECT_NEAR(plain.suggestion->offsets.at(4), 0.0, 1e-6);
    EXPECT_NEAR(1200.0 * std::log2(plain.suggestion->a4 / 440.0), 0.5 + 47.0, 1e-6);

    // With a tonic set (D, too rarely played to set A4) the offsets stay as measured.
    const IntonationOutcome with_tonic = suggest_intonation(buffer, 2);
    ASSERT_TRUE(with_tonic.suggestion);
    EXPECT_NEAR(with_tonic.suggestion->offsets.at(4), 47.0, 1e-6);
    EXPECT_NEAR(1200.0 * std::log2(with_tonic.suggestion->a4 / 440.0), 0.5, 1e-6);
}

TEST(SuggestIntonation, NonPositiveValuesAreSkipped) {
    std::vector<double> buffer;
    play(buffer, 64, -12.0, 6);
    buffer.insert(buffer.begin() + 2, {0.0, -5.0});
    const IntonationOutcome outcome = suggest_intonation(buffer, std::nullopt);
    ASSERT_TRUE(outcome.suggestion);
    EXPECT_NEAR(1200.0 * std::log2(outcome.suggestion->a4 / 440.0), -12.0, 1.0);
    EXPECT_EQ(outcome.suggestion->low_note, 64);
}

} // namespace
} // namespace orlune
