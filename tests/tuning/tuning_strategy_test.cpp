/*
 * Checks the tuning strategies and what they produce. A TuningProfile holds a name, an A4
 * reference and twelve cent offsets indexed by pitch class; it turns a MIDI note into a frequency
 * and can be rotated to a new tonic. FixedTemperament returns its profile's offsets whatever the
 * context holds. TavrenTuning chooses one variant per pitch class from what a pitch field allows,
 * caches that choice, and describes the cache as a profile. TuningFactory builds these strategies
 * by temperament name, as equal or just tunings, or from a given profile.
 */
#include <gtest/gtest.h>

#include "support/test_support.hpp"

#include <cmath>

#include "tuning/tavren_tables.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_strategy.hpp"

namespace orlune {
namespace {

// Offsets 0, 1.5, …, 16.5, so class i has offset 1.5·i and any rotation can be traced: class 3
// gives 4.5, class 11 gives 16.5.
std::array<double, 12> ramp() {
    std::array<double, 12> a{};
    for (int i = 0; i < 12; ++i)
        a[i] = i * 1.5;
    return a;
}

TEST(TuningProfileTest, FrequencyAndOffsets) {
    std::array<double, 12> offsets{};
    EXPECT_DOUBLE_EQ(TuningProfile("x", 440, offsets).get_frequency(69), 440.0);
    offsets[9] = 100.0;
    const TuningProfile p("x", 440, offsets);
    // The offset is chosen by note % 12, so class 9 applies to notes 57, 69 and 81 alike. One
    // hundred cents raises a note by exactly one semitone, a factor of 2^(1/12).
    EXPECT_NEAR(p.get_frequency(69), 440.0 * std::exp2(1.0 / 12.0), 1e-9);
    EXPECT_NEAR(p.get_frequency(57), 220.0 * std::exp2(1.0 / 12.0), 1e-9);
    EXPECT_DOUBLE_EQ(p.get_offset_cents(81), 100.0);
}

TEST(TuningProfileTest, RefusesBadData) {
    const std::vector<double> eleven(11, 0.0);
    EXPECT_EQ(test::failure_message([&] { TuningProfile("x", 440, eleven); }),
              "offsets_cents must have 12 values, got 11");
    EXPECT_EQ(test::failure_message([&] { TuningProfile("x", 0, ramp()); }),
              "a4_hz must be positive, got 0");
    EXPECT_EQ(test::failure_message([&] { TuningProfile("x", -2.5, ramp()); }),
              "a4_hz must be positive, got -2.5");
    // NaN is refused as well; only the fact of a failure is checked, not its wording.
    EXPECT_NE(test::failure_message([&] { TuningProfile("x", NAN, ramp()); }), "(no failure)");
}

TEST(TuningProfileTest, TransposeRotatesOffsets) {
    const TuningProfile p("x", 432, ramp(), std::nullopt, {{"k", "v"}});
    // Rotating by k = 2 semitones (C to D) gives new[i] = old[(i + 2) % 12]. Slot 10 takes old[0]
    // because (10 + 2) % 12 = 0. The name gains " (D)", while A4 and metadata carry over.
    const TuningProfile d = p.transpose_to_tonic("D");
    EXPECT_EQ(d.name(), "x (D)");
    EXPECT_EQ(d.tonic(), "D");
    EXPECT_EQ(d.a4_hz(), 432);
    EXPECT_EQ(d.metadata().at("k"), "v");
    EXPECT_DOUBLE_EQ(d.offsets_cents()[0], p.offsets_cents()[2]);  // old D moves to C
    EXPECT_DOUBLE_EQ(d.offsets_cents()[10], p.offsets_cents()[0]); // old C moves to A#
    // From D on, the rotation counts from the profile's own tonic.
    const TuningProfile e = d.transpose_to_tonic("E");
    EXPECT_DOUBLE_EQ(e.offsets_cents()[0], p.offsets_cents()[4]);
    EXPECT_EQ(test::failure_message([&] { p.transpose_to_tonic("H"); }), "Invalid tonic: H");
}

TEST(FixedTemperamentTest, FollowsProfileA4AndTonic) {
    FixedTemperament s(TuningProfile("x", 440, ramp()));
    EXPECT_DOUBLE_EQ(s.calculate_offset(3, TuningContext{PitchClassSet().set(1), "G", "G-dur"}),
                     4.5);
    s.set_a4_reference(442);
    EXPECT_EQ(s.get_profile().a4_hz(), 442);
    s.set_tonic("D");
    // After set_tonic("D"), class 0 reads the rotated value ramp[2] = 3.0.
    EXPECT_DOUBLE_EQ(s.calculate_offset(0, {}), 3.0);
    EXPECT_EQ(test::failure_message([&] { s.set_tonic(std::nullopt); }), "Invalid tonic: None");
    EXPECT_EQ(s.to_string(), "FixedTemperament(x (D), 442.0 Hz)");
}

using TavrenTuningTest = ::testing::Test;

TEST_F(TavrenTuningTest, ChoosesAllowedVariants) {
    TavrenTuning c_major("C-dur");
    const TuningContext none;
    EXPECT_DOUBLE_EQ(c_major.calculate_offset(0, none), 0.0);
    EXPECT_DOUBLE_EQ(c_major.calculate_offset(4, none), -13.6862864);
    EXPECT_DOUBLE_EQ(c_major.calculate_offset(2, none), 3.4215716);

    TavrenTuning free_choice;
    for (int c = 0; c < 12; ++c) {
        // With no field, every class may take any variant; calculate_offset caches each choice,
        // and variant 0 is picked for all of them.
        free_choice.calculate_offset(c, none);
        EXPECT_EQ(free_choice.cached_variant(c), 0) << c;
    }
}

TEST_F(TavrenTuningTest, TonicPicksTheVariantNearestJustIntonation) {
    TavrenTuning s("C-dur");
    const TuningContext ctx{{}, "C", std::nullopt};
    // E: variant 0 lies 386.314 cents above C's middle variant, 0.31 from the pure third.
    EXPECT_DOUBLE_EQ(s.calculate_offset(4, ctx), -13.6862864);
    EXPECT_EQ(s.cached_variant(0), 1); // the tonic's variant was fixed on the way
    // A (allowed 0, 2): the low A is the pure sixth, 884.
    EXPECT_DOUBLE_EQ(s.calculate_offset(9, ctx), -15.3970722);
    // A cached variant that is still allowed is kept, whatever the tonic says.
    TavrenTuning t("C-dur");
    // With no tonic, E caches variant 0. The following set_pitch_field("B-dur") leaves no cached
    // variant for class 4.
    t.calculate_offset(4, {});
    EXPECT_EQ(t.cached_variant(4), 0);
    t.set_pitch_field("B-dur");
    EXPECT_FALSE(t.cached_variant(4));
}

TEST_F(TavrenTuningTest, ContextFieldWinsAndProfileDescribesTheCache) {
    TavrenTuning s("C-dur", 442);
    // A field given in the context takes precedence for this call. The resulting choice for class
    // 0 is cached and appears in offsets[0] of the profile, while metadata still names the
    // constructor's field.
    EXPECT_DOUBLE_EQ(s.calculate_offset(0, {{}, std::nullopt, "B-dur"}), -20.5294296);
    const TuningProfile p = s.get_profile();
    EXPECT_EQ(p.name(), "Tavren Schismatic");
    EXPECT_EQ(p.a4_hz(), 442);
    EXPECT_DOUBLE_EQ(p.offsets_cents()[0], -20.5294296);
    EXPECT_DOUBLE_EQ(p.offsets_cents()[4], 6.8431432); // middle variant when none is cached
    EXPECT_EQ(p.metadata().at("pitch_field"), "C-dur");
    EXPECT_EQ(p.metadata().at("system"), "schismatic");
    EXPECT_EQ(p.metadata().at("variants_per_note"), "3");
    s.reset();
    EXPECT_FALSE(s.cached_variant(0));
}

TEST(TuningFactoryTest, Temperaments) {
    const auto pyth = TuningFactory::create_temperament("Pythagorean", 415);
    const std::array<double, 12> expected = {-5.865, 7.82,  -1.955, -11.73, 1.955,  -7.82,
                                             5.865,  -3.91, 9.775,  0,      -9.775, 3.91};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(pyth->get_profile().offsets_cents()[i], expected[i], 1e-9) << i;
    EXPECT_EQ(pyth->get_profile().a4_hz(), 415);

    const auto slendro = TuningFactory::create_temperament("Slendro (indonesisk, 5-tonar)");
    EXPECT_DOUBLE_EQ(slendro->calculate_offset(1, {}), -100.0);

    const std::string msg =
        test::failure_message([] { TuningFactory::create_temperament("Nope"); });
    // The message begins with the first five names in TEMPERAMENTS iteration order and then counts
    // 145 more, so adding or removing any temperament breaks this check.
    EXPECT_EQ(msg.rfind("Temperament 'Nope' not found. Available: ", 0), 0u) << msg;
    EXPECT_NE(msg.find("... (and 145 more)"), std::string::npos) << msg;
    // The first five names in sorted order.
    auto it = TEMPERAMENTS.begin();
    std::string five;
    for (int i = 0; i < 5; ++i, ++it)
        five += (i ? ", " : "") + it->first;
    EXPECT_NE(msg.find("Available: " + five + "..."), std::string::npos) << msg;
}

TEST(TuningFactoryTest, EqualJustAndProfile) {
    const auto equal = TuningFactory::create_equal_temperament(442);
    EXPECT_EQ(equal->get_profile().name(), "12-TET (Equal Temperament)");
    EXPECT_EQ(equal->get_profile().offsets_cents(), (std::array<double, 12>{}));
    const auto just = TuningFactory::create_just_intonation();
    EXPECT_EQ(just->get_profile().name(), "Just Intonation (5-limit)");
    // Values are rounded cents: E is 14 below equal temperament and G is 2 above. from_profile
    // passes the profile through unchanged, so class 11 yields ramp[11] = 16.5.
    EXPECT_DOUBLE_EQ(just->calculate_offset(4, {}), -14.0);
    EXPECT_DOUBLE_EQ(just->calculate_offset(7, {}), 2.0);
    EXPECT_DOUBLE_EQ(
        TuningFactory::from_profile(TuningProfile("y", 440, ramp()))->calculate_offset(11, {}),
        16.5);
}

} // namespace
} // namespace orlune
