#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "adaptive/variant_selector.hpp"
#include "tuning/tavren_tables.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {
namespace {

std::vector<int> as_vector(VariantSet v) {
    return {v.begin(), v.end()};
}

// The cases are written with note names; the selector takes pitch classes. An unknown name
// becomes a class outside 0..11.
using Named = std::vector<std::pair<std::string_view, int>>;

int pc_of(std::string_view name) {
    const auto pc = pitch_class_from_name(name);
    return pc ? *pc : -1;
}

std::vector<NoteVariant> typed(const Named& named) {
    std::vector<NoteVariant> out;
    for (const auto& [name, variant] : named)
        out.emplace_back(pc_of(name), variant);
    return out;
}

double deviation(const Named& chord) {
    return calculate_chord_deviation(typed(chord));
}

std::vector<int> allowed_in(std::string_view note, std::string_view field) {
    return as_vector(get_allowed_variants_simple(pc_of(note), pitch_field_from_table_name(field)));
}

void expect_scores(const std::vector<double>& got, const std::vector<double>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 5e-5) << "candidate " << i;
}

// The pitch field the selector is given, by its table name.
class VariantSelectorTest : public ::testing::Test {
protected:
    void use_field(std::string_view name) {
        field_ = pitch_field_from_table_name(name);
        ASSERT_TRUE(field_) << name;
    }
    int select(std::string_view note, const Named& sounding) const {
        return simple_variant_selector(pc_of(note), typed(sounding), field_);
    }
    std::vector<int> allowed(std::string_view note) const {
        return as_vector(get_allowed_variants_simple(pc_of(note), field_));
    }
    std::vector<double> scores_of(std::string_view note, const Named& pairs) const {
        std::vector<double> out;
        for (const VariantScore& s : score_variant_candidates(pc_of(note), typed(pairs), field_))
            out.push_back(s.score);
        return out;
    }
    bool tune(std::vector<ChordClass>& chord) const { return tune_struck_chord(chord, field_); }

    std::optional<PitchField> field_;
};

TEST_F(VariantSelectorTest, AllowedVariantsFromTheFieldOnly) {
    EXPECT_EQ(allowed_in("C#", "C-dur"), (std::vector<int>{0, 2}));
    EXPECT_EQ(allowed_in("C", "C-dur"), (std::vector<int>{1}));
    EXPECT_EQ(allowed_in("E", "C-dur"), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(allowed_in("H", "C-dur"), (std::vector<int>{1}));
    // Unlike the tuning layer's lookup, no tonic widens the choice: without a field (a name
    // that is no table field means none) every variant.
    EXPECT_EQ(allowed("C"), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(allowed_in("C", "G-major"), (std::vector<int>{0, 1, 2}));

    EXPECT_EQ(allowed("F#"), (std::vector<int>{0, 1, 2}));
    use_field("C-dur");
    EXPECT_EQ(allowed("F#"), (std::vector<int>{2}));
    use_field("G-dur");
    EXPECT_EQ(allowed("F#"), allowed_in("F#", "G-dur"));
}

TEST_F(VariantSelectorTest, NothingSoundingInCMajorField) {
    use_field("C-dur");
    const int expected[12] = {1, 0, 1, 1, 0, 0, 2, 1, 1, 0, 0, 1};
    for (std::size_t c = 0; c < 12; ++c)
        EXPECT_EQ(select(note_names[c], {}), expected[c]) << note_names[c];
}

TEST_F(VariantSelectorTest, NothingSoundingWithoutFieldGivesLowest) {
    for (std::string_view name : note_names)
        EXPECT_EQ(select(name, {}), 0) << name;
}

TEST_F(VariantSelectorTest, EqualScoresKeepTheLowestCandidate) {
    use_field("G-dur");
    EXPECT_EQ(select("G", {}), 1);
    EXPECT_EQ(select("C", {}), 0); // allowed 0 and 2 in G-dur
    // A class pressed over itself is a unison with itself: every candidate scores 0.
    use_field("B-dur");
    EXPECT_EQ(allowed("C"), (std::vector<int>{0, 1, 2}));
    expect_scores(scores_of("C", {{"C", 2}}), {0, 0, 0});
    EXPECT_EQ(select("C", Named{{"C", 2}}), 0);
}

TEST_F(VariantSelectorTest, ScoresAndChoicesInCMajorField) {
    use_field("C-dur");
    struct Case {
        const char* note;
        Named sounding;
        std::vector<double> scores;
        int chosen;
    };
    const Case cases[] = {
        {"E", {{"C", 1}}, {0.0137, 20.5431, 41.0726}, 0},
        {"G", {{"C", 1}, {"E", 0}}, {0.0274, 41.0804}, 1},
        {"A", {{"C", 1}}, {182.9029, 223.9618}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        expect_scores(scores_of(c.note, c.sounding), c.scores);
        EXPECT_EQ(select(c.note, c.sounding), c.chosen);
    }
}

TEST_F(VariantSelectorTest, ChordDeviationIsUnfoldedAndOrdered) {
    using Chord = Named;
    EXPECT_EQ(deviation(Chord{}), 0.0);
    EXPECT_EQ(deviation(Chord{{"E", 2}}), 0.0);
    EXPECT_NEAR(deviation(Chord{{"C", 1}, {"E", 0}}), 0.0137, 5e-5);
    // E up to C is a minor sixth, scored against the fifth.
    EXPECT_NEAR(deviation(Chord{{"E", 0}, {"C", 1}}), 111.9863, 5e-5);
    EXPECT_NEAR(deviation(Chord{{"C", 1}, {"E", 0}, {"G", 1}}), 0.0274, 5e-5);
    EXPECT_THROW(deviation(Chord{{"C", 1}, {"Db", 0}}), std::invalid_argument);
    EXPECT_THROW(deviation(Chord{{"C", 3}, {"E", 0}}), std::invalid_argument);
}

TEST_F(VariantSelectorTest, RepeatedClassCountsOnceAtItsFirstPositionWithItsLastVariant) {
    use_field("C-dur");
    // E twice: the later variant (0) counts, and E keeps its place before C (E->C, unfolded).
    const Named pairs = {{"E", 2}, {"C", 1}, {"E", 0}};
    std::vector<double> expected;
    for (int v : {1, 2})
        expected.push_back(deviation(Named{{"E", 0}, {"C", 1}, {"G", v}}));
    expect_scores(scores_of("G", pairs), expected);

    // A pressed class that already sounds keeps its place too (C->E here, not E->C).
    expect_scores(scores_of("C", {{"C", 2}, {"E", 0}}), {deviation(Named{{"C", 1}, {"E", 0}})});
    EXPECT_EQ(select("C", Named{{"C", 2}, {"E", 0}}), 1);
}

TEST_F(VariantSelectorTest, BadPairsAreRefused) {
    EXPECT_THROW(select("E", Named{{"Cb", 1}}), std::invalid_argument);
    EXPECT_THROW(select("E", Named{{"C", -1}}), std::invalid_argument);
    EXPECT_THROW(select("X", Named{{"C", 1}}), std::invalid_argument);
}

// The selector scores on pitch classes; it must agree with the chord deviation of the map it
// stands for, for every class pressed over a chord, in every field.
TEST_F(VariantSelectorTest, CandidateScoresMatchChordDeviation) {
    const Named sounding = {{"D", 2}, {"F#", 0}, {"A", 1}, {"C", 1}, {"F#", 1}};
    for (std::string_view field : pitch_field_table_names()) {
        use_field(field);
        for (std::string_view note : note_names) {
            // The map the selector builds: F# once, at its first place, with variant 1.
            Named map = {{"D", 2}, {"F#", 1}, {"A", 1}, {"C", 1}};
            auto self = std::find_if(map.begin(), map.end(),
                                     [&](const auto& e) { return e.first == note; });
            if (self == map.end()) self = map.insert(map.end(), {note, 0});
            const VariantScores got =
                score_variant_candidates(pc_of(note), typed(sounding), field_);
            ASSERT_EQ(got.count, get_allowed_variants_simple(pc_of(note), field_).size());
            for (const VariantScore& s : got) {
                self->second = s.variant;
                EXPECT_NEAR(s.score, deviation(map), 1e-9)
                    << field << " " << note << " variant " << s.variant;
            }
        }
    }
}

std::vector<int> variants_of(const std::vector<ChordClass>& chord) {
    std::vector<int> out;
    for (const ChordClass& c : chord)
        out.push_back(c.variant);
    return out;
}

// D major in "C-dur" as the note-by-note choice leaves it when D comes first: D at its lowest
// allowed variant (1), F# at its only one (2), A pure with F# (2): a 407-cent third and a
// 722-cent fifth. The field allows D at 2, which makes the triad pure.
TEST_F(VariantSelectorTest, StruckChordTakesThePurestAllowedVariants) {
    use_field("C-dur");
    struct Case {
        const char* what;
        std::vector<ChordClass> given;
        bool changed;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"D major, all struck", {{2, 1, true}, {6, 2, true}, {9, 2, true}}, true, {2, 2, 2}},
        {"D major, A arrived before F#",
         {{2, 1, true}, {6, 2, true}, {9, 0, true}},
         true,
         {2, 2, 2}},
        // D sounded before the others were struck: it keeps its variant, and F# and A are
        // already the best they can be against it.
        {"D major over a held D", {{2, 1, false}, {6, 2, true}, {9, 2, true}}, false, {1, 2, 2}},
        {"C major, already pure", {{0, 1, true}, {4, 0, true}, {7, 1, true}}, false, {1, 0, 1}},
        // E1 G2 is exactly as pure as E0 G1: what sounds stays.
        {"equally pure alternative", {{4, 1, true}, {7, 2, true}}, false, {1, 2}},
        // F major has no pure form in this field (F allows 0 and 2 only, C only 1).
        {"F major, nothing purer", {{0, 1, true}, {5, 0, true}, {9, 0, true}}, false, {1, 0, 0}},
        {"one class", {{2, 1, true}}, false, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ChordClass> chord = c.given;
        EXPECT_EQ(tune(chord), c.changed);
        EXPECT_EQ(variants_of(chord), c.expected);
    }
}

// The note-by-note measure calls the pure minor sixth F#-D of a first-inversion triad 112 cents
// off; the struck chord hears it as the pure third it inverts, in every order of entries.
TEST_F(VariantSelectorTest, StruckChordIgnoresOrderAndVoicing) {
    use_field("C-dur");
    std::vector<ChordClass> chord = {{6, 2, true}, {9, 2, true}, {2, 1, true}};
    std::sort(chord.begin(), chord.end(), [](const ChordClass& a, const ChordClass& b) {
        return a.pitch_class < b.pitch_class;
    });
    do {
        std::vector<ChordClass> trial = chord;
        for (ChordClass& c : trial)
            c.variant = c.pitch_class == 2 ? 1 : 2;
        tune(trial);
        for (const ChordClass& c : trial)
            EXPECT_EQ(c.variant, 2) << "class " << c.pitch_class;
    } while (std::next_permutation(
        chord.begin(), chord.end(),
        [](const ChordClass& a, const ChordClass& b) { return a.pitch_class < b.pitch_class; }));
    // The note-by-note measure, in that order, prefers the comma-wide D.
    EXPECT_LT(deviation(Named{{"F#", 2}, {"A", 2}, {"D", 1}}),
              deviation(Named{{"F#", 2}, {"A", 2}, {"D", 2}}));
}

TEST_F(VariantSelectorTest, StruckChordLimitsAndBadInput) {
    // Without a field every class allows all three variants: seven free classes are 2187
    // combinations, more than are tried, so the chord stays as it is.
    std::vector<ChordClass> cluster;
    for (int pc = 0; pc < 7; ++pc)
        cluster.push_back({pc, pc % 3, true});
    const std::vector<ChordClass> before = cluster;
    EXPECT_FALSE(tune(cluster));
    EXPECT_EQ(variants_of(cluster), variants_of(before));
    // Six are 729 and are tuned.
    cluster.pop_back();
    EXPECT_TRUE(tune(cluster));

    std::vector<ChordClass> bad = {{2, 1, true}, {12, 1, true}};
    EXPECT_THROW(tune(bad), std::invalid_argument);
    bad = {{2, 3, false}, {6, 1, true}};
    EXPECT_THROW(tune(bad), std::invalid_argument);
}

} // namespace
} // namespace orlune
