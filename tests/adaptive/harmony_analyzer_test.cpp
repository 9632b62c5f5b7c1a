#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "adaptive/harmony_analyzer.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {
namespace {

using Keys = std::set<int>;

KeySet key_set(const Keys& keys) {
    KeySet out;
    for (int k : keys)
        out.set(static_cast<std::size_t>(k));
    return out;
}

// The root as a name, for readable cases.
std::optional<std::string> root_name(const HarmonicContext& c) {
    if (!c.root_note) return std::nullopt;
    return std::string(note_names[static_cast<std::size_t>(*c.root_note)]);
}

const Keys C_MAJOR = {60, 64, 67};
const Keys C_MINOR = {60, 63, 67};
const Keys BARE_FIFTH = {60, 67};

class HarmonyAnalyzerTest : public ::testing::Test {
protected:
    HarmonicContext analyze_at(double t, const Keys& keys) {
        clock_.set(t);
        return analyzer_.analyze_current_harmony(key_set(keys));
    }

    ManualClock clock_{100.0};
    TavrenHarmonyAnalyzer analyzer_{clock_};
};

TEST_F(HarmonyAnalyzerTest, RecognisesChordQualityRootAndConfidence) {
    struct Case {
        const char* what;
        Keys keys;
        ChordQuality quality;
        std::optional<std::string> root;
        double confidence;
    };
    const Case cases[] = {
        {"major triad", C_MAJOR, ChordQuality::MAJOR, "C", 1.0},
        {"minor triad", C_MINOR, ChordQuality::MINOR, "C", 1.0},
        {"octave doubling counts once", {48, 60, 64, 67, 76}, ChordQuality::MAJOR, "C", 1.0},
        {"minor triad above its root", {57, 60, 64}, ChordQuality::MINOR, "A", 1.0},
        {"dominant seventh", {60, 64, 67, 70}, ChordQuality::DOMINANT, "C", 1.0},
        {"not the triad inside the seventh", {60, 64, 67, 71}, ChordQuality::MAJOR, "C", 1.0},
        {"subdominant", {60, 63, 66, 69}, ChordQuality::SUBDOMINANT, "C", 1.0},
        {"triad plus a foreign class", {60, 64, 67, 62}, ChordQuality::MAJOR, "C", 0.75},
        // Equal readings: the lower root is tried first and kept.
        {"C major sixth, not A minor seventh", {60, 64, 67, 69}, ChordQuality::MAJOR, "C", 1.0},
        {"E minor seventh, not G major sixth", {64, 67, 71, 74}, ChordQuality::MINOR, "E", 1.0},
        {"major third alone", {60, 64}, ChordQuality::MAJOR, "C", 0.6},
        {"minor third alone", {69, 72}, ChordQuality::MINOR, "A", 0.6},
        {"bare fifth", BARE_FIFTH, ChordQuality::UNDEFINED, std::nullopt, 0.0},
        {"single key", {60}, ChordQuality::UNDEFINED, std::nullopt, 0.0},
        {"cluster", {60, 61, 62, 63, 65, 66, 67}, ChordQuality::MINOR, "C", 3.0 / 7.0},
    };
    for (const auto& c : cases) {
        TavrenHarmonyAnalyzer analyzer(clock_);
        const auto context = analyzer.analyze_current_harmony(key_set(c.keys));
        EXPECT_EQ(context.chord_quality, c.quality) << c.what;
        EXPECT_EQ(root_name(context), c.root) << c.what;
        EXPECT_DOUBLE_EQ(context.confidence, c.confidence) << c.what;
    }
}

TEST_F(HarmonyAnalyzerTest, ContextCarriesClassesAndTime) {
    const auto context = analyze_at(123.5, {48, 60, 64, 79});
    EXPECT_EQ(context.active_pitch_classes, ClassSet(0b000010010001)); // C, E, G
    EXPECT_DOUBLE_EQ(context.timestamp, 123.5);
}

TEST_F(HarmonyAnalyzerTest, QualityTextsAreTheSystemsOwn) {
    EXPECT_EQ(to_string(ChordQuality::MAJOR), "dur");
    EXPECT_EQ(to_string(ChordQuality::MINOR), "moll");
    EXPECT_EQ(to_string(ChordQuality::DOMINANT), "dominant");
    EXPECT_EQ(to_string(ChordQuality::SUBDOMINANT), "subdominant");
    EXPECT_EQ(to_string(ChordQuality::DIMINISHED), "diminished");
    EXPECT_EQ(to_string(ChordQuality::AUGMENTED), "augmented");
    EXPECT_EQ(to_string(ChordQuality::UNDEFINED), "undefined");
}

TEST_F(HarmonyAnalyzerTest, NoKeysAnswersUndefinedAndLeavesTheRelaysAlone) {
    analyze_at(100.0, C_MAJOR);
    ASSERT_TRUE(analyzer_.z_relay_energized());
    ASSERT_TRUE(analyzer_.py_relay_energized());
    // Long after the Z hold: a real undefined chord would drop Z here, an empty one must not.
    const auto context = analyze_at(110.0, {});
    EXPECT_EQ(context.chord_quality, ChordQuality::UNDEFINED);
    EXPECT_FALSE(context.root_note);
    EXPECT_TRUE(context.active_pitch_classes.none());
    EXPECT_DOUBLE_EQ(context.confidence, 0.5);
    EXPECT_DOUBLE_EQ(context.timestamp, 110.0);
    EXPECT_TRUE(analyzer_.z_relay_energized());
    EXPECT_TRUE(analyzer_.py_relay_energized());
}

// One timeline per case: each step analyses a chord at a time and checks Z afterwards.
TEST_F(HarmonyAnalyzerTest, ZFollowsTheLastClearMajorOrMinorChord) {
    struct Step {
        double t;
        Keys keys;
        bool z;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Keys WEAK_MAJOR = {60, 64};
    const Keys WEAK_MINOR = {69, 72};
    const Keys LOW_CONFIDENCE_MINOR = {60, 61, 62, 63, 65, 66, 67};
    const Case cases[] = {
        {"major on, minor off, major on again",
         {{100.0, C_MAJOR, true}, {100.5, C_MINOR, false}, {101.0, C_MAJOR, true}}},
        {"no chord: Z holds 2.5 s after the last change, then drops",
         {{100.0, C_MAJOR, true}, {102.4, BARE_FIFTH, true}, {102.6, BARE_FIFTH, false}}},
        {"after the drop the quality is forgotten, so the same chord sets Z again",
         {{100.0, C_MAJOR, true}, {103.0, BARE_FIFTH, false}, {103.1, C_MAJOR, true}}},
        {"the same chord again keeps the old timestamp",
         {{100.0, C_MAJOR, true}, {105.0, C_MAJOR, true}, {105.1, BARE_FIFTH, false}}},
        {"a weak third of the other quality switches at once",
         {{100.0, C_MAJOR, true}, {100.2, WEAK_MINOR, false}}},
        {"a weak third of the same quality re-stamps only after 1.25 s",
         {{100.0, C_MAJOR, true},
          {101.3, WEAK_MAJOR, true},
          // Held from 101.3, not from 100.0.
          {103.7, BARE_FIFTH, true},
          {103.9, BARE_FIFTH, false}}},
        {"a weak third within 1.25 s does not re-stamp",
         {{100.0, C_MAJOR, true}, {101.2, WEAK_MAJOR, true}, {102.6, BARE_FIFTH, false}}},
        {"a first weak third sets Z", {{100.0, WEAK_MAJOR, true}}},
        {"below 0.5 confidence nothing changes",
         {{100.0, C_MAJOR, true}, {100.5, LOW_CONFIDENCE_MINOR, true}}},
        {"a dominant seventh is no major chord: Z holds, then drops",
         {{100.0, C_MAJOR, true},
          {101.0, {60, 64, 67, 70}, true},
          {102.5, {60, 64, 67, 70}, false}}},
    };
    for (const auto& c : cases) {
        ManualClock clock(0.0);
        TavrenHarmonyAnalyzer analyzer(clock);
        EXPECT_FALSE(analyzer.z_relay_energized());
        for (const auto& step : c.steps) {
            clock.set(step.t);
            analyzer.analyze_current_harmony(key_set(step.keys));
            EXPECT_EQ(analyzer.z_relay_energized(), step.z) << c.what << " at t=" << step.t;
        }
    }
}

TEST_F(HarmonyAnalyzerTest, PyDropsWithMoreThanThreeFifthPairs) {
    struct Case {
        const char* what;
        Keys keys;
        bool py;
    };
    const Case cases[] = {
        {"C G D A E: four pairs", {60, 67, 62, 69, 64}, false},
        {"C E G: one pair", C_MAJOR, true},
        {"C D F G: three pairs", {60, 62, 65, 67}, true},
        {"C F G: a fourth counts like a fifth", {60, 65, 67}, true},
        {"fifths across octaves: C2 G5 D3 A6 E4", {36, 79, 50, 93, 64}, false},
        {"C D F G A: four pairs", {60, 62, 65, 67, 69}, false},
    };
    for (const auto& c : cases) {
        TavrenHarmonyAnalyzer analyzer(clock_);
        EXPECT_FALSE(analyzer.py_relay_energized());
        analyzer.analyze_current_harmony(key_set(c.keys));
        EXPECT_EQ(analyzer.py_relay_energized(), c.py) << c.what;
    }
}

TEST_F(HarmonyAnalyzerTest, PermissionNeedsAnUnclearChordAndASettledQuality) {
    // The quality changes at 100.0 (first chord) and the permission is asked later.
    struct Case {
        double confidence;
        double asked_at;
        bool allowed;
    };
    const Case cases[] = {
        {1.0, 150.0, false}, // a plain chord never permits
        {0.81, 150.0, false}, {0.8, 150.0, true},
        {0.6, 150.0, true},   {0.6, 100.9, false}, // too soon after the change of quality
        {0.0, 101.0, true},
    };
    analyze_at(100.0, {60, 64, 67, 62});
    for (const auto& c : cases) {
        clock_.set(c.asked_at);
        HarmonicContext context;
        context.confidence = c.confidence;
        EXPECT_EQ(analyzer_.should_allow_field_change(PitchField::RF5, context), c.allowed)
            << "confidence " << c.confidence << " at " << c.asked_at;
    }
}

TEST_F(HarmonyAnalyzerTest, PermissionForAnalysedChords) {
    const auto triad = analyze_at(100.0, C_MAJOR);
    EXPECT_FALSE(analyzer_.should_allow_field_change(PitchField::RF2, triad));
    clock_.set(200.0);
    EXPECT_FALSE(analyzer_.should_allow_field_change(PitchField::RF2, triad));

    const auto minor_third = analyze_at(300.0, {69, 72}); // quality changes: Z re-stamped
    clock_.set(300.5);
    EXPECT_FALSE(analyzer_.should_allow_field_change(PitchField::RF2, minor_third));
    clock_.set(301.5);
    EXPECT_TRUE(analyzer_.should_allow_field_change(PitchField::RF2, minor_third));
    // The target field plays no part.
    for (int n = 1; n <= 12; ++n)
        EXPECT_TRUE(analyzer_.should_allow_field_change(static_cast<PitchField>(n), minor_third));
}

} // namespace
} // namespace orlune
