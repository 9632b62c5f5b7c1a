#include <gtest/gtest.h>

#include <cmath>

#include "tuning/tavren_tables.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {
namespace {

using V = std::vector<int>;

V as_vector(VariantSet set) {
    return V(set.begin(), set.end());
}

int pc(std::string_view name) {
    return *pitch_class_from_name(name);
}

using TavrenTablesTest = ::testing::Test;

TEST_F(TavrenTablesTest, VariantsLieOnAChainOfSchismaticallyNarrowedFifths) {
    // Built from first principles, not copied: a pure fifth narrowed by an eighth of the
    // schisma, and each class's position on the chain of those fifths from C.
    const double schisma = 1200.0 * std::log2(1.001129150390625);
    const double d = 1200.0 * std::log2(1.5) - schisma / 8.0 - 700.0;
    const std::array<int, 12> middle_position = {0, -5, 2, -3, 4, -1, -6, 1, -4, 3, -2, -7};
    for (int c = 0; c < 12; ++c)
        for (int v = 0; v < 3; ++v)
            EXPECT_NEAR(tavren_tuning[c][v], (middle_position[c] + 12 * (v - 1)) * d, 1e-6)
                << note_names[c] << " variant " << v;
}

TEST_F(TavrenTablesTest, StateKeepsOneFieldAndOneTonicPerInstance) {
    TavrenState a, b;
    EXPECT_FALSE(a.field());
    EXPECT_FALSE(a.tonic());
    a.set_field(PitchField::RF2);
    a.set_tonic(14); // any integer: its pitch class
    EXPECT_EQ(a.field(), PitchField::RF2);
    EXPECT_EQ(a.tonic(), 2);
    a.set_tonic(-1);
    EXPECT_EQ(a.tonic(), 11);
    // Another instance is untouched.
    EXPECT_FALSE(b.field());
    EXPECT_FALSE(b.tonic());
    a.set_field(std::nullopt);
    a.set_tonic(std::nullopt);
    EXPECT_FALSE(a.field());
    EXPECT_FALSE(a.tonic());
}

TEST_F(TavrenTablesTest, VariantSetIteratesAscendingAndIndexes) {
    const VariantSet s(0b101);
    EXPECT_EQ(as_vector(s), (V{0, 2}));
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 2);
    EXPECT_EQ(s.front(), 0);
    EXPECT_TRUE(s.contains(2));
    EXPECT_FALSE(s.contains(1));
    EXPECT_FALSE(s.contains(3));
    EXPECT_EQ(as_vector(VariantSet::only(1)), (V{1}));
    EXPECT_EQ(as_vector(VariantSet::all()), (V{0, 1, 2}));
    EXPECT_TRUE(VariantSet().empty());
}

TEST_F(TavrenTablesTest, AllowedVariants) {
    struct Case {
        int pitch_class;
        std::optional<PitchField> field;
        std::optional<int> tonic;
        V expected;
    };
    const Case cases[] = {
        {0, PitchField::RF1, std::nullopt, {1}},
        {4, PitchField::RF1, std::nullopt, {0, 1, 2}},
        {1, PitchField::RF1, std::nullopt, {0, 2}},
        // Not a transposition of "C-dur": G keeps two variants in E major.
        {7, PitchField::RF5, std::nullopt, {1, 2}},
        {10, PitchField::RF11, std::nullopt, {1}},
        // No field: the union over the tonic's three fields.
        {1, std::nullopt, 0, {0, 2}},
        {7, std::nullopt, 0, {1, 2}},
        {4, std::nullopt, 0, {0, 1, 2}},
        {2, std::nullopt, std::nullopt, {0, 1, 2}},
        // A class outside the twelve.
        {12, PitchField::RF1, std::nullopt, {1}},
        {-1, std::nullopt, 0, {0, 1, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(as_vector(get_allowed_variants(c.pitch_class, c.field, c.tonic)), c.expected)
            << c.pitch_class << " in "
            << (c.field ? pitch_field_table_name(*c.field) : std::string_view("none"));
}

TEST_F(TavrenTablesTest, AllowedVariantsOfAStateReadItsFieldOrElseItsTonic) {
    TavrenState state;
    for (int c = 0; c < 12; ++c)
        EXPECT_EQ(as_vector(get_allowed_variants(c, state)), (V{0, 1, 2})) << c;
    state.set_tonic(0);
    EXPECT_EQ(as_vector(get_allowed_variants(pc("C#"), state)), (V{0, 2}));
    EXPECT_EQ(as_vector(get_allowed_variants(pc("C"), state)), (V{0, 1, 2}));
    state.set_field(PitchField::RF1);
    EXPECT_EQ(as_vector(get_allowed_variants(pc("C#"), state)), (V{0, 2}));
    EXPECT_EQ(as_vector(get_allowed_variants(pc("C"), state)), (V{1}));
}

TEST_F(TavrenTablesTest, AutoSelectPitchField) {
    EXPECT_EQ(auto_select_pitch_field(pc("B")), PitchField::RF6);
    EXPECT_EQ(pitch_field_table_name(auto_select_pitch_field(pc("F#"))), "F#-dur");
    EXPECT_EQ(auto_select_pitch_field(12), PitchField::RF1);
    EXPECT_EQ(auto_select_pitch_field(std::nullopt), PitchField::RF1);
    // Every class's field is the one whose table name is the class's.
    for (int c = 0; c < 12; ++c)
        EXPECT_EQ(pitch_field_table_name(pitch_field_of_tonic(c)),
                  std::string(note_names[static_cast<std::size_t>(c)]) + "-dur");
}

TEST_F(TavrenTablesTest, IntervalCents) {
    EXPECT_NEAR(interval_cents(pc("C"), 1, pc("E"), 0), 386.3137136, 1e-7);
    EXPECT_NEAR(interval_cents(pc("C"), 1, pc("G"), 1), 701.7107858, 1e-7);
    EXPECT_NEAR(interval_cents(pc("E"), 0, pc("C"), 1), 813.6862864, 1e-7);
    // A same-class interval between variants can be slightly negative.
    EXPECT_NEAR(interval_cents(0, 1, 0, 0), -20.5294296, 1e-7);
    EXPECT_THROW(interval_cents(12, 1, 0, 1), std::invalid_argument);
    EXPECT_THROW(interval_cents(0, 1, -1, 1), std::invalid_argument);
    EXPECT_THROW(interval_cents(0, 3, 0, 1), std::invalid_argument);
}

TEST_F(TavrenTablesTest, FieldNamesAndTonicFields) {
    EXPECT_EQ(pitch_field_table_name(PitchField::RF6), "B-dur");
    EXPECT_EQ(pitch_field_display_name(PitchField::RF6), "H-dur / Giss-moll");
    EXPECT_EQ(pitch_field_table_name(PitchField::RF11), "A#-dur");
    EXPECT_EQ(pitch_field_display_name(PitchField::RF11), "B-dur / G-moll");
    EXPECT_EQ(pitch_field_display_name(PitchField::RF8), "Des-dur / Bes-moll");
    EXPECT_EQ(pitch_field_from_table_name("F-dur"), PitchField::RF12);
    EXPECT_FALSE(pitch_field_from_table_name("F-major"));
    // Every tonic: its own field, the field a fifth below, the field a fifth above.
    for (int t = 0; t < 12; ++t) {
        const auto fields = tonic_to_fields(t);
        ASSERT_TRUE(fields) << note_names[t];
        const int expected[3] = {t, (t + 5) % 12, (t + 7) % 12};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(pitch_field_record((*fields)[i]).primary_tonic, expected[i]);
            // The record is the one the table name says.
            EXPECT_EQ(pitch_field_table_name((*fields)[i]),
                      std::string(note_names[expected[i]]) + "-dur");
        }
    }
    EXPECT_EQ((*tonic_to_fields(pc("C")))[1], PitchField::RF12);
    EXPECT_EQ((*tonic_to_fields(pc("F")))[2], PitchField::RF1);
    EXPECT_FALSE(tonic_to_fields(12));
    EXPECT_FALSE(tonic_to_fields(-1));
}

} // namespace
} // namespace orlune
