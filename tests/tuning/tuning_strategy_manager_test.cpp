#include <gtest/gtest.h>

#include "support/test_support.hpp"

#include <cmath>

#include "tuning/tavren_tables.hpp"
#include "tuning/tuning_strategy_manager.hpp"

namespace orlune {
namespace {

double cents_from_equal(const TuningStrategyManager& m, int note) {
    return 1200.0 *
           std::log2(m.get_frequency_for_midi(note) / (m.get_a4() * std::exp2((note - 69) / 12.0)));
}

using ManagerTest = ::testing::Test;

TEST_F(ManagerTest, FreshManagerIsEqualTemperament) {
    TuningStrategyManager m;
    EXPECT_DOUBLE_EQ(m.get_frequency_for_midi(69), 440.0);
    EXPECT_NEAR(m.get_frequency_for_midi(60), 261.6255653, 1e-7);
    EXPECT_EQ(m.mode_text(), "12-TET");
    m.set_a4(442);
    EXPECT_DOUBLE_EQ(m.get_frequency_for_midi(69), 442.0);
}

TEST_F(ManagerTest, TavrenFollowsTheRelayField) {
    TuningStrategyManager m;
    m.set_field_source([] { return std::optional<PitchField>(PitchField::RF1); });
    m.activate_tavren();
    EXPECT_EQ(m.mode_text(), "Tavren (C-major)");
    EXPECT_NEAR(cents_from_equal(m, 64), -13.6862864, 1e-6);
    EXPECT_NEAR(cents_from_equal(m, 61), -29.0833586, 1e-6);
    // Without a relay field the tonic's fields decide ("D-major" is no table name).
    TuningStrategyManager n;
    n.activate_tavren();
    n.set_tonic("D");
    // C may take any variant in D's three fields; the pure minor seventh above D (1018)
    // is met best by the high variant (1017.1).
    EXPECT_NEAR(cents_from_equal(n, 60), 20.5294296, 1e-6);
}

TEST_F(ManagerTest, ActivationsNotifyExceptCustom) {
    TuningStrategyManager m;
    std::vector<std::string> seen;
    m.set_on_strategy_changed([&](const std::string& text) { seen.push_back(text); });
    m.activate_temperament("Pythagorean");
    EXPECT_NEAR(cents_from_equal(m, 60), -5.865, 1e-9);
    m.activate_custom(std::vector<double>(12, 3.0));
    EXPECT_NEAR(cents_from_equal(m, 61), 3.0, 1e-9);
    EXPECT_EQ(m.current_profile().name(), "Eigendefinert");
    m.activate_equal_temperament();
    EXPECT_EQ(seen, (std::vector<std::string>{"Pythagorean", "12-TET"}));
    EXPECT_EQ(test::failure_message([&] { m.activate_custom(std::vector<double>(5, 0.0)); }),
              "Expected 12 offsets, got 5");
    EXPECT_NE(test::failure_message([&] { m.activate_temperament("Nope"); }), "(no failure)");
    // A failing listener does not stop the activation.
    m.set_on_strategy_changed([](const std::string&) { throw std::runtime_error("boom"); });
    EXPECT_NO_THROW(m.activate_temperament("Pythagorean"));
    EXPECT_EQ(m.mode_text(), "Pythagorean");
}

TEST_F(ManagerTest, TonicAndSoundingClasses) {
    TuningStrategyManager m;
    m.activate_tavren();
    m.set_tonic("G");
    EXPECT_EQ(test::failure_message([&] { m.set_tonic("H"); }), "Invalid tonic: H");
    EXPECT_EQ(m.get_tonic(), 7);
    m.set_tonic(std::nullopt);
    EXPECT_FALSE(m.get_tonic());
    m.note_on(60);
    m.note_on(72);
    m.note_on(64);
    m.note_off(72); // the class goes, even though C4 still sounds
    EXPECT_EQ(m.sounding_classes(), PitchClassSet().set(4));
    // A fixed temperament refuses an absent tonic.
    m.activate_temperament("Pythagorean");
    EXPECT_THROW(m.set_tonic(std::nullopt), std::invalid_argument);
}

} // namespace
} // namespace orlune
