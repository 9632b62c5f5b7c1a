// The key table of a loaded scale, and which scales are twelve interval targets.
#include <gtest/gtest.h>

#include <cmath>

#include "tuning/scale_tuning.hpp"

using namespace orlune;

namespace {
double interval_cents(double a, double b) {
    return 1200.0 * std::log2(a / b);
}
KeyboardMapping linear_mapping(int middle, int reference, double hz) {
    KeyboardMapping m;
    m.middle_note = middle;
    m.reference_note = reference;
    m.reference_hz = hz;
    return m;
}
} // namespace

TEST(ScaleTuning, KeysFollowTheTableAndMoveWithA4) {
    const ScalaScale edo19 = parse_scl("19-EDO\n1\n63.157895\n", "19.scl");
    ScalaScale steps;
    for (int i = 1; i <= 19; ++i)
        steps.cents.push_back(1200.0 * i / 19);
    const ScaleTuning t = make_scale_tuning(steps, std::nullopt, "19.scl", "", 442.0);
    // Without a mapping key 60 sounds as in equal temperament, each key a nineteenth further.
    EXPECT_NEAR(*t.frequency(60, 442.0), 442.0 * std::exp2(-9 / 12.0), 1e-9);
    EXPECT_NEAR(interval_cents(*t.frequency(79, 442.0), *t.frequency(60, 442.0)), 1200.0, 1e-9);
    EXPECT_NEAR(interval_cents(*t.frequency(61, 442.0), *t.frequency(60, 442.0)), 1200.0 / 19, 1e-9);
    // A4 moved by a ratio moves every key by it; the mapping at the new A4 says the same.
    const KeyFrequencies moved = key_frequencies(t.scale, t.mapping_at(450.0), 450.0);
    for (int key : {0, 37, 60, 100, 127}) {
        EXPECT_NEAR(interval_cents(*t.frequency(key, 450.0), *t.frequency(key, 442.0)),
                    interval_cents(450.0, 442.0), 1e-9);
        EXPECT_NEAR(interval_cents(*moved[static_cast<std::size_t>(key)], *t.frequency(key, 450.0)),
                    0.0, 1e-9);
    }
    EXPECT_EQ(t.label(), "19.scl");
    EXPECT_EQ(make_scale_tuning(edo19, std::nullopt, "x.scl", "", 440).label(), "19-EDO");
    EXPECT_FALSE(t.frequency(128, 440.0));

    // Unmapped keys have no pitch; a pair that leaves no key playable is refused.
    KeyboardMapping gaps = linear_mapping(60, 60, 261.6);
    gaps.map_size = 2;
    gaps.map = {0, std::nullopt};
    const ScaleTuning g = make_scale_tuning(steps, gaps, "19.scl", "g.kbm", 440.0);
    EXPECT_TRUE(g.frequency(60, 440.0));
    EXPECT_FALSE(g.frequency(61, 440.0));
    EXPECT_FALSE(g.frequency(63, 440.0));
    EXPECT_THROW(make_scale_tuning(steps, linear_mapping(60, 61, 0.0), "19.scl", "", 440.0),
                 ScalaError);
}

TEST(ScaleTuning, OnlyALinearTwelveNoteOctaveScaleIsIntervalTargets) {
    ScalaScale twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.cents.push_back(i == 12 ? 1200.0 : i * 100.0 + (i == 7 ? 1.955 : -3.0));
    ScalaScale tritave = twelve;
    tritave.cents.back() = 1901.955;
    ScalaScale eleven = twelve;
    eleven.cents.pop_back();
    KeyboardMapping identity = linear_mapping(62, 69, 440.0);
    identity.map_size = 12;
    identity.octave_degree = 12;
    for (int i = 0; i < 12; ++i)
        identity.map.emplace_back(i);
    KeyboardMapping partial = linear_mapping(60, 69, 440.0);
    partial.first_note = 21;
    KeyboardMapping shuffled = identity;
    std::swap(shuffled.map[1], shuffled.map[2]);

    struct Case {
        const char* what;
        ScalaScale scale;
        std::optional<KeyboardMapping> mapping;
        bool targets;
    };
    const Case cases[] = {{"no mapping", twelve, std::nullopt, true},
                          {"linear mapping", twelve, linear_mapping(62, 69, 440.0), true},
                          {"identity map of twelve", twelve, identity, true},
                          {"tritave", tritave, std::nullopt, false},
                          {"eleven notes", eleven, std::nullopt, false},
                          {"partial range", twelve, partial, false},
                          {"shuffled map", twelve, shuffled, false}};
    for (const Case& c : cases) {
        const ScaleTuning t = make_scale_tuning(c.scale, c.mapping, "s.scl", "", 440.0);
        const auto targets = twelve_tone_targets(t);
        EXPECT_EQ(targets.has_value(), c.targets) << c.what;
        if (!targets) continue;
        EXPECT_EQ((*targets)[0], 0.0);
        EXPECT_EQ((*targets)[7], 701.955);
        EXPECT_EQ(degree_zero_key(t), c.mapping ? c.mapping->middle_note : 60) << c.what;
    }
}
