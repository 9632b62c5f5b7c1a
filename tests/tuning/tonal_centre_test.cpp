#include <gtest/gtest.h>

#include "support/test_support.hpp"

#include <array>
#include <cmath>

#include "tuning/temperament_library.hpp"
#include "tuning/tonal_centre.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {
namespace {

// The pitch of class pc in cents from its equal-tempered key at 440 Hz, for targets above `tonic`
// at the given A4. Compared as it is, with no octave folded away.
double absolute_cents(const std::array<double, 12>& targets, int tonic, double a4_hz, int pc) {
    const int step = pitch_class_of(pc - tonic);
    return targets[static_cast<std::size_t>(step)] - 100.0 * step +
           1200.0 * std::log2(a4_hz / 440.0);
}

TEST(TonalCentreTest, MovesTheCentreAndKeepsEveryPitch) {
    // Targets above D with F# (step 4) 14 cents low.
    std::array<double, 12> targets = EQUAL_TARGETS;
    targets[4] = 386.0;
    const auto r = recalculate_tonic_without_transposing(targets, "D", "F#", 440.0);
    EXPECT_NEAR(r.a4_hz, 440.0 * std::exp2(-14.0 / 1200.0), 1e-9);
    EXPECT_NEAR(r.a4_hz, 436.4562, 5e-5);
    EXPECT_DOUBLE_EQ(r.targets[0], 0.0);   // F#
    EXPECT_DOUBLE_EQ(r.targets[8], 814.0); // D, step 8 above F#
    for (int pc = 0; pc < 12; ++pc)
        EXPECT_NEAR(absolute_cents(r.targets, 6, r.a4_hz, pc),
                    absolute_cents(targets, 2, 440.0, pc), 1e-9)
            << note_names[pc];
}

// Every world tuning, from every tonic to every tonic and back: no class moves, not even by an
// octave where two steps share one target.
TEST(TonalCentreTest, EveryWorldTuningKeepsEveryPitchUnderEveryMove) {
    ASSERT_EQ(WORLD_TEMPERAMENTS.size(), 12u);
    for (const auto& [name, targets] : WORLD_TEMPERAMENTS) {
        for (int from = 0; from < 12; ++from) {
            for (int to = 0; to < 12; ++to) {
                const auto there = recalculate_tonic_without_transposing(targets, note_names[from],
                                                                         note_names[to], 440.0);
                const auto back = recalculate_tonic_without_transposing(
                    there.targets, note_names[to], note_names[from], there.a4_hz);
                EXPECT_DOUBLE_EQ(there.targets[0], 0.0) << name << " " << from << "->" << to;
                for (int pc = 0; pc < 12; ++pc) {
                    const double before = absolute_cents(targets, from, 440.0, pc);
                    EXPECT_NEAR(absolute_cents(there.targets, to, there.a4_hz, pc), before, 1e-9)
                        << name << ", " << note_names[from] << " -> " << note_names[to] << ", "
                        << note_names[pc];
                    EXPECT_NEAR(absolute_cents(back.targets, from, back.a4_hz, pc), before, 1e-9)
                        << name << ", " << note_names[from] << " -> " << note_names[to]
                        << " and back, " << note_names[pc];
                }
            }
        }
    }
    // The case as a player meets it: Slendro's C and C# share a pitch; with the centre on C#,
    // C is the step below the octave, 1200 cents up, not 0.
    const auto slendro = recalculate_tonic_without_transposing(
        *find_world_temperament("Slendro (indonesisk, 5-tonar)"), "C", "C#", 440.0);
    EXPECT_DOUBLE_EQ(slendro.targets[0], 0.0);
    EXPECT_DOUBLE_EQ(slendro.targets[11], 1200.0);
}

TEST(TonalCentreTest, SameTonicFoldsTargetsIntoTheOctave) {
    const std::array<double, 12> pyth = {-5.865,  107.82, 198.045, 288.27, 401.955, 492.18,
                                         605.865, 696.09, 809.775, 900.0,  990.225, 1103.91};
    const auto r = recalculate_tonic_without_transposing(pyth, "C", "C", 440.0);
    EXPECT_DOUBLE_EQ(r.targets[0], 0.0);
    EXPECT_NEAR(r.targets[1], 107.82 + 5.865, 1e-9);
    EXPECT_NEAR(r.a4_hz, 440.0 * std::exp2(-5.865 / 1200.0), 1e-9);
    for (double t : r.targets) {
        EXPECT_GE(t, 0.0);
        EXPECT_LT(t, 1200.0);
    }
}

TEST(TonalCentreTest, DistanceIsTakenTheShortWayRound) {
    // From C down to A (d = -3): pure = v - (-300) brought into -600..600.
    const auto r = recalculate_tonic_without_transposing(EQUAL_TARGETS, "C", "A", 440.0);
    EXPECT_NEAR(r.a4_hz, 440.0, 1e-9);
    EXPECT_DOUBLE_EQ(r.targets[3], 300.0); // C above A
}

TEST(TonalCentreTest, RefusesBadInput) {
    EXPECT_EQ(test::failure_message(
                  [] { recalculate_tonic_without_transposing(EQUAL_TARGETS, "H", "C"); }),
              "Ugyldig tonic: old_tonic=H, new_tonic=C");
    const std::vector<double> eleven(11, 0.0);
    EXPECT_EQ(
        test::failure_message([&] { recalculate_tonic_without_transposing(eleven, "C", "D"); }),
        "targets_cents må ha 12 verdiar, fekk 11");
}

} // namespace
} // namespace orlune
