#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "adaptive/field_voting.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {
namespace {

using F = PitchField;
using Fields = std::vector<PitchField>;

// 0.5 x 80 / 127: one key at the relay system's fixed velocity, no context, middle register.
constexpr double S80 = 0.5 * 80.0 / 127.0;

class FieldVotingTest : public ::testing::Test {
protected:
    void at(double t) { clock_.set(t); }
    void press(int note, int velocity, const Fields& fields) {
        voting_.note_on(note, velocity, fields);
    }
    double energy(F f) const { return voting_.field_energy(f).total_energy; }

    ManualClock clock_{100.0};
    std::ostringstream diagnostics_;
    TavrenFieldVotingSystem voting_{clock_, {}, &diagnostics_};
};

TEST_F(FieldVotingTest, SingleKeyVotesForItsFieldsWithoutARecommendation) {
    press(72, 80, {F::RF1, F::RF9});
    EXPECT_NEAR(energy(F::RF1), 0.31496, 1e-5);
    EXPECT_NEAR(energy(F::RF9), 0.31496, 1e-5);
    EXPECT_DOUBLE_EQ(voting_.field_energy(F::RF1).peak_energy, S80);
    for (int n = 2; n <= 12; ++n)
        if (n != 9) {
            EXPECT_EQ(energy(static_cast<F>(n)), 0.0) << n;
        }
    EXPECT_EQ(voting_.evaluate_field_change(), std::nullopt);
    EXPECT_EQ(voting_.current_field(), std::nullopt);
    EXPECT_EQ(diagnostics_.str(), "");
}

TEST_F(FieldVotingTest, LowKeysVoteMoreStrongly) {
    const std::pair<int, double> cases[] = {{30, 1.2}, {47, 1.2}, {48, 1.1},
                                            {59, 1.1}, {60, 1.0}, {96, 1.0}};
    for (auto [note, factor] : cases) {
        TavrenFieldVotingSystem voting(clock_, {}, &diagnostics_);
        voting.note_on(note, 80, Fields{F::RF4});
        ASSERT_EQ(voting.field_energy(F::RF4).active_votes.size(), 1u);
        EXPECT_DOUBLE_EQ(voting.field_energy(F::RF4).active_votes[0].vote_strength, S80 * factor)
            << "note " << note;
    }
}

TEST_F(FieldVotingTest, HarmonicContextShapesTheVotes) {
    auto context = [](ChordQuality q, std::optional<std::string> root, double confidence) {
        HarmonicContext c;
        c.chord_quality = q;
        if (root) c.root_note = pitch_class_from_name(*root);
        c.confidence = confidence;
        return c;
    };
    struct Case {
        const char* what;
        HarmonicContext context;
        std::optional<F> current;
        F field;
        double factor;
    };
    const Case cases[] = {
        {"root field of C", context(ChordQuality::MAJOR, "C", 1.0), {}, F::RF1, 2.0 * 1.8},
        {"other field at full confidence", context(ChordQuality::MAJOR, "C", 1.0), {}, F::RF9, 2.0},
        // The root boost goes to the root's major-key field, not to its primary r-group field.
        {"root field of C#", context(ChordQuality::MAJOR, "C#", 1.0), {}, F::RF8, 2.0 * 1.8},
        {"C#'s primary field", context(ChordQuality::MAJOR, "C#", 1.0), {}, F::RF7, 2.0},
        {"half confidence", context(ChordQuality::MINOR, "A", 0.5), {}, F::RF4, 1.5 * 1.8},
        {"no confidence, no root", context(ChordQuality::UNDEFINED, {}, 0.0), {}, F::RF1, 1.0},
        {"dominant pulls a fifth up", context(ChordQuality::DOMINANT, {}, 1.0), F::RF1, F::RF2,
         2.0 * 1.8},
        {"dominant wraps RF12 to RF1", context(ChordQuality::DOMINANT, {}, 1.0), F::RF12, F::RF1,
         2.0 * 1.8},
        {"dominant, not a fifth up", context(ChordQuality::DOMINANT, {}, 1.0), F::RF1, F::RF12,
         2.0},
        {"dominant without a current field",
         context(ChordQuality::DOMINANT, {}, 1.0),
         {},
         F::RF2,
         2.0},
        {"subdominant pulls to RF1",
         context(ChordQuality::SUBDOMINANT, {}, 1.0),
         {},
         F::RF1,
         2.0 * 1.6},
        {"subdominant elsewhere", context(ChordQuality::SUBDOMINANT, {}, 1.0), {}, F::RF12, 2.0},
        {"all together", context(ChordQuality::SUBDOMINANT, "C", 0.5), {}, F::RF1, 1.5 * 1.6 * 1.8},
    };
    for (const auto& c : cases) {
        TavrenFieldVotingSystem voting(clock_, {}, &diagnostics_);
        if (c.current) voting.evaluate_field_change({}, c.current);
        voting.set_harmonic_context(c.context);
        voting.note_on(72, 80, Fields{c.field});
        EXPECT_DOUBLE_EQ(voting.field_energy(c.field).total_energy, S80 * c.factor) << c.what;
    }
}

TEST_F(FieldVotingTest, ReleaseTakesTheHeldBonusAndLeavesAHistoricalTrace) {
    const std::pair<double, double> cases[] = {// held seconds, strength multiple released
                                               {0.5, 1.75},
                                               {1.0, 2.5},
                                               {2.0, 3.0},
                                               {10.0, 3.0}};
    for (auto [held, multiple] : cases) {
        clock_.set(100.0);
        TavrenFieldVotingSystem voting(clock_, {}, &diagnostics_);
        for (int note : {36, 48, 60})
            voting.note_on(note, 127, Fields{F::RF1}); // 0.6 + 0.55 + 0.5 stay down
        voting.note_on(72, 80, Fields{F::RF1, F::RF9});
        const double before = voting.field_energy(F::RF1).total_energy;

        clock_.set(100.0 + held);
        voting.note_off(72);
        const double value = S80 * multiple;
        EXPECT_NEAR(voting.field_energy(F::RF1).total_energy, before - value, 1e-12) << held;
        EXPECT_NEAR(voting.field_energy(F::RF1).historical_support, 0.1 * value, 1e-12) << held;
        EXPECT_EQ(voting.field_energy(F::RF9).total_energy, 0.0) << "never below zero";
        EXPECT_NEAR(voting.field_energy(F::RF9).historical_support, 0.1 * value, 1e-12) << held;
        EXPECT_EQ(voting.field_energy(F::RF1).active_votes.size(), 3u);
        EXPECT_TRUE(voting.field_energy(F::RF9).active_votes.empty());
    }
}

TEST_F(FieldVotingTest, RepeatedPressKeepsTheEarlierVotesForGood) {
    press(60, 80, {F::RF1});
    at(101.0);
    press(60, 80, {F::RF1});
    at(102.0);
    voting_.note_off(60);
    const auto& votes = voting_.field_energy(F::RF1).active_votes;
    ASSERT_EQ(votes.size(), 1u);
    EXPECT_EQ(votes[0].timestamp, 100.0);

    const double total = energy(F::RF1);
    at(103.0);
    voting_.note_off(60); // nothing left to withdraw
    EXPECT_EQ(voting_.field_energy(F::RF1).active_votes.size(), 1u);
    EXPECT_EQ(energy(F::RF1), total);
}

TEST_F(FieldVotingTest, EnergiesDecayAndInertiaBuildsBetweenNoteEvents) {
    voting_.evaluate_field_change({}, F::RF1); // RF1 is current
    press(72, 80, {F::RF9});
    at(110.0);
    press(67, 80, {F::RF2});
    // RF9 lost 0.02 per second; its held vote adds strength x 5 s (capped) x 0.1.
    EXPECT_NEAR(energy(F::RF9), S80 - 0.2, 1e-12);
    EXPECT_DOUBLE_EQ(voting_.field_energy(F::RF9).peak_energy, S80);
    EXPECT_DOUBLE_EQ(voting_.field_energy(F::RF9).active_votes[0].duration, 10.0);
    EXPECT_NEAR(voting_.field_score(F::RF9), (S80 - 0.2) + S80 * 5.0 * 0.1, 1e-12);
    EXPECT_NEAR(voting_.field_inertia(F::RF1), 0.5, 1e-12);
    EXPECT_NEAR(voting_.field_score(F::RF1), 0.5, 1e-12);

    // Without note events the scores stay as they were.
    const double frozen = voting_.field_score(F::RF9);
    at(150.0);
    EXPECT_EQ(voting_.field_score(F::RF9), frozen);

    // A new current field gains inertia up to 2.0; the old one loses it down to 0.
    at(110.0);
    voting_.evaluate_field_change({}, F::RF2);
    at(120.0);
    press(62, 80, {F::RF3});
    EXPECT_NEAR(voting_.field_inertia(F::RF1), 0.3, 1e-12);
    EXPECT_NEAR(voting_.field_inertia(F::RF2), 0.5, 1e-12);
    at(200.0);
    press(64, 80, {F::RF5});
    EXPECT_EQ(voting_.field_inertia(F::RF1), 0.0);
    EXPECT_EQ(voting_.field_inertia(F::RF2), 2.0);
}

TEST_F(FieldVotingTest, RecommendsOnlyBeyondTheThresholdAndNotTooSoon) {
    voting_.evaluate_field_change({}, F::RF1);
    for (int note : {60, 62, 64})
        press(note, 127, {F::RF5}); // 1.5: not more than 1.5 above RF1
    EXPECT_EQ(voting_.current_field(), F::RF1);
    EXPECT_EQ(diagnostics_.str(), "");
    press(65, 127, {F::RF5}); // 2.0: the note event's own evaluation moves to RF5
    EXPECT_EQ(voting_.current_field(), F::RF5);
    EXPECT_EQ(diagnostics_.str(), "🎯 ORGANISK FELTBYTTE: RF1 -> RF5 (Full automatikk - 12 felt)\n"
                                  "   Energi: 2.00 | Hysterese: 1.5\n"
                                  "   Top 3: RF5:2.0 | RF1:0.0 | RF2:0.0\n");

    // The relay system asks from its own active field: suppressed within 0.3 s of the change.
    at(100.2);
    EXPECT_EQ(voting_.evaluate_field_change({}, F::RF1), std::nullopt);
    EXPECT_EQ(voting_.current_field(), F::RF1);
    at(100.31);
    EXPECT_EQ(voting_.evaluate_field_change({}, F::RF1), F::RF5);

    // Locked to C's fields, the strongly supported RF5 is out of reach.
    at(101.0);
    const std::optional<Fields> c_fields = Fields{F::RF1, F::RF12, F::RF2};
    EXPECT_EQ(voting_.evaluate_field_change(c_fields, F::RF1), std::nullopt);
    EXPECT_EQ(voting_.evaluate_field_change(Fields{}, F::RF1), std::nullopt);
}

TEST_F(FieldVotingTest, DiagnosticLinesNameTheLockAndTheInertiaOvercome) {
    voting_.evaluate_field_change({}, F::RF1);
    at(110.0); // RF1 has been current for 10 s when the next note arrives: inertia 0.5
    for (int note : {60, 62, 64, 65, 67})
        press(note, 127, {F::RF2});
    EXPECT_EQ(diagnostics_.str(), "🎯 ORGANISK FELTBYTTE: RF1 -> RF2 (Full automatikk - 12 felt)\n"
                                  "   Energi: 2.50 | Hysterese: 1.5 | Inersia overstige: 0.50\n"
                                  "   Top 3: RF2:2.5 | RF1:0.5 | RF3:0.0\n");
    diagnostics_.str("");
    at(110.5);
    EXPECT_EQ(voting_.evaluate_field_change(Fields{F::RF1, F::RF12, F::RF2}, F::RF1), F::RF2);
    EXPECT_EQ(diagnostics_.str(), "🎯 ORGANISK FELTBYTTE: RF1 -> RF2 (Tonic-lock: RF1, RF2, RF12)\n"
                                  "   Energi: 2.50 | Hysterese: 1.5 | Inersia overstige: 0.50\n"
                                  "   Top 3: RF2:2.5 | RF1:0.5 | RF12:0.0\n");
}

TEST_F(FieldVotingTest, DiagnosticsGoToStandardOutputByDefault) {
    TavrenFieldVotingSystem voting(clock_);
    ::testing::internal::CaptureStdout();
    for (int note : {60, 62, 64, 65})
        voting.note_on(note, 127, Fields{F::RF5});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("🎯 ORGANISK FELTBYTTE: ingen -> RF5 (Full automatikk - 12 felt)\n", 0), 0u)
        << out;
}

} // namespace
} // namespace orlune
