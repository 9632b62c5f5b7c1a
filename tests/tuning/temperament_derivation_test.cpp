// Library rows and world tunings recomputed from their published definitions: meantones from
// the size of their fifth, Pythagorean tunings from 3/2, stretched equal temperaments from the
// stretch, well temperaments from the comma fractions on each fifth, just tunings from their
// ratios. A row that was mistyped, shifted by a class or built on the wrong comma fails here.
#include "tuning/temperament_library.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace orlune {
namespace {

double cents(double ratio) {
    return 1200.0 * std::log2(ratio);
}

const double PURE_FIFTH = cents(3.0 / 2.0);
const double PC = cents(531441.0 / 524288.0); // Pythagorean comma
const double SC = cents(81.0 / 80.0);         // syntonic comma
const double SCHISMA = PC - SC;

// Rows keep three decimals; the rows fixed by the product are cut off rather than rounded.
constexpr double TOLERANCE = 0.0015;

constexpr std::size_t A_CLASS = 9;

// Pitch classes along the circle of fifths from C.
constexpr std::array<int, 12> CIRCLE = {0, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10, 5};

int circle_index(int pitch_class) {
    for (int i = 0; i < 12; ++i)
        if (CIRCLE[static_cast<std::size_t>(i)] == pitch_class) return i;
    return -1;
}

// Deviations from 12-TET with A = 0 for absolute cents per pitch class.
Targets deviations_of(const std::array<double, 12>& absolute) {
    Targets dev{};
    const double a = absolute[A_CLASS] - 900.0;
    for (int pc = 0; pc < 12; ++pc) {
        double d = std::fmod(absolute[static_cast<std::size_t>(pc)] - 100.0 * pc - a, 1200.0);
        if (d > 600.0) d -= 1200.0;
        if (d <= -600.0) d += 1200.0;
        dev[static_cast<std::size_t>(pc)] = d;
    }
    return dev;
}

// Twelve notes reached by eleven fifths upwards from `first`, the k-th fifth of size fifths[k].
Targets fifth_chain(int first, const std::array<double, 11>& fifths) {
    std::array<double, 12> absolute{};
    const int start = circle_index(first);
    double position = 0.0;
    for (int k = 0; k < 12; ++k) {
        absolute[static_cast<std::size_t>(CIRCLE[static_cast<std::size_t>((start + k) % 12)])] =
            position;
        if (k < 11) position += fifths[static_cast<std::size_t>(k)];
    }
    return deviations_of(absolute);
}

Targets regular_chain(int first, double fifth) {
    std::array<double, 11> fifths{};
    fifths.fill(fifth);
    return fifth_chain(first, fifths);
}

// A circulating temperament: how much each fifth (named by its lower note) is tempered.
Targets circle_of(const std::map<int, double>& tempering) {
    std::array<double, 11> fifths{};
    double total = 0.0;
    for (int k = 0; k < 12; ++k) {
        auto it = tempering.find(CIRCLE[static_cast<std::size_t>(k)]);
        const double t = it == tempering.end() ? 0.0 : it->second;
        total += t;
        if (k < 11) fifths[static_cast<std::size_t>(k)] = PURE_FIFTH + t;
    }
    EXPECT_NEAR(total, -PC, 1e-9) << "the fifths must close the octave";
    return fifth_chain(0, fifths);
}

Targets from_ratios(const std::array<double, 12>& ratios) {
    std::array<double, 12> absolute{};
    for (std::size_t i = 0; i < 12; ++i)
        absolute[i] = cents(ratios[i]);
    return deviations_of(absolute);
}

void expect_row(const std::string& name, const Targets& expected) {
    const auto targets = find_temperament(name);
    ASSERT_TRUE(targets) << name;
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_NEAR((*targets)[i] - 100.0 * static_cast<double>(i), expected[i], TOLERANCE)
            << name << ", pitch class " << i;
}

enum Note { C, Cs, D, Ds, E, F, Fs, G, Gs, A, As, B };

TEST(TemperamentDerivation, RegularMeantonesFollowFromTheirFifth) {
    struct Case {
        const char* name;
        double fraction;
        double comma;
        int first; // lowest note of the chain
    };
    const Case cases[] = {
        {"Meantone (-1/4) (LargeThird)", 1.0 / 4, SC, Ds},
        {"Meantone", 1.0 / 4, SC, Ds},
        {"Meantone # (-1/4)", 1.0 / 4, SC, As}, // D# instead of Eb
        {"Meantone b (-1/4)", 1.0 / 4, SC, Gs}, // Ab instead of G#
        {"Meantone (Small third)", 1.0 / 3, SC, Ds},
        {"Salinas (-1/3)", 1.0 / 3, SC, Ds},
        {"Meantone (Homogeneous)", 1.0 / 5, SC, Ds},
        {"Rossi (-1/5)", 1.0 / 5, SC, Ds},
        {"Meantone (Homogeneous third)", 2.0 / 7, SC, Ds},
        {"Zarlino (-2/7)", 2.0 / 7, SC, Ds},
        {"Rossi (-2/9)", 2.0 / 9, SC, Ds},
        {"Silbermann (-1/6)", 1.0 / 6, SC, Ds},
        {"Silbermann (1/6)", 1.0 / 6, PC, Ds},
        {"Comma - Temperament (1/7)", 1.0 / 7, SC, Ds},
        {"Comma - Temperament (1/8)", 1.0 / 8, SC, Ds},
        {"Comma - Temperament (1/9)", 1.0 / 9, SC, Ds},
        {"Comma - Temperament (2/9)", 2.0 / 9, SC, Ds},
        {"Comma - Temperament (1/10)", 1.0 / 10, SC, Ds},
        {"Comma - Temperament (3/11)", 3.0 / 11, SC, Ds},
    };
    for (const auto& c : cases)
        expect_row(c.name, regular_chain(c.first, PURE_FIFTH - c.fraction * c.comma));
}

TEST(TemperamentDerivation, PythagoreanRowsAreChainsOfPureFifths) {
    const std::pair<const char*, int> cases[] = {
        {"Pythagorean", Ds},
        {"Pythagorean (Fifth chain Cb - E)", B},
        {"Pythagorean (Fifth chain Db - F#)", Cs},
        {"Pythagorean (Fifth chain Ebb - G)", D},
        {"Pythagorean (Fifth chain Fb - A)", E},
        {"Pythagorean (Fifth chain F - A#)", F},
        {"Pythagorean (Fifth chain Gb - B)", Fs},
        {"Pythagorean (Fifth chain Ab - C#)", Gs},
        {"Pythagorean (Fifth chain Bb - D#)", As},
        {"Van Zwolle", Fs},
    };
    for (const auto& [name, first] : cases)
        expect_row(name, regular_chain(first, PURE_FIFTH));
}

TEST(TemperamentDerivation, EqualTemperamentsFollowFromTheirStep) {
    const std::pair<const char*, double> cases[] = {
        {"Equal Tempered, Perfect Octave", 100.0},
        {"Equal Tempered, Streched (1.0 Cent)", 100.0 + 1.0 / 12},
        {"Equal Tempered, Streched (1.25 Cent)", 100.0 + 1.25 / 12},
        {"Equal Tempered, Streched (1.5 Cent)", 100.0 + 1.5 / 12},
        {"Equal Tempered, Perfect Fourth", cents(4.0 / 3.0) / 5},
        {"Equal Tempered, Perfect Fifth", PURE_FIFTH / 7},
    };
    for (const auto& [name, step] : cases) {
        Targets expected{};
        for (int pc = 0; pc < 12; ++pc)
            expected[static_cast<std::size_t>(pc)] = (pc - A) * (step - 100.0);
        expect_row(name, expected);
    }
}

TEST(TemperamentDerivation, WellTemperamentsFollowFromTheirCommaFractions) {
    struct Case {
        const char* name;
        std::map<int, double> tempering; // lower note of a fifth -> cents added to it
    };
    const double p4 = -PC / 4, p6 = -PC / 6, p12 = -PC / 12;
    const Case cases[] = {
        {"Werckmeister I", {{C, p4}, {G, p4}, {D, p4}, {B, p4}}},
        {"Pythagorei comma (4-Split)", {{C, p4}, {G, p4}, {D, p4}, {B, p4}}},
        {"Werckmeister III", {{D, p4}, {A, p4}, {Fs, p4}, {Cs, p4}, {F, p4}, {Gs, -p4}}},
        {"Valotti (1754)", {{F, p6}, {C, p6}, {G, p6}, {D, p6}, {A, p6}, {E, p6}}},
        {"Young II", {{C, p6}, {G, p6}, {D, p6}, {A, p6}, {E, p6}, {B, p6}}},
        {"Pythagorei comma (6-Split)", {{C, p6}, {G, p6}, {D, p6}, {A, p6}, {E, p6}, {B, p6}}},
        {"Rameau", {{F, p4}, {C, p4}, {G, p4}, {D, p4}, {A, p4}, {E, p4}, {Ds, -p4}, {As, -p4}}},
        {"Pythagorei comma (3-Split)", {{G, -PC / 3}, {D, -PC / 3}, {A, -PC / 3}}},
        {"Pythagorei comma (5-Split)",
         {{C, -PC / 5}, {G, -PC / 5}, {D, -PC / 5}, {A, -PC / 5}, {E, -PC / 5}}},
        {"Bach (Kellner, 1977)",
         {{C, -PC / 5}, {G, -PC / 5}, {D, -PC / 5}, {A, -PC / 5}, {B, -PC / 5}}},
        {"Pythagorei comma (6 & 12-Split)",
         {{F, p6},
          {C, p6},
          {G, p6},
          {D, p6},
          {A, p6},
          {E, p6},
          {B, p12},
          {Fs, p12},
          {Cs, p12},
          {Ds, p12},
          {As, p12},
          {Gs, 5 * PC / 12}}},
        {"Sorge",
         {{C, p6},
          {G, p6},
          {D, p6},
          {A, p12},
          {B, p12},
          {Fs, p12},
          {Gs, p12},
          {Ds, p12},
          {As, p12}}},
        {"Kirnberger I (1766)", {{D, -SC}, {Fs, -SCHISMA}}},
        {"Kirnberger II (1771)", {{D, -SC / 2}, {A, -SC / 2}, {Fs, -SCHISMA}}},
        {"Syntonic comma (2-Split)", {{D, -SC / 2}, {A, -SC / 2}, {Fs, -SCHISMA}}},
        {"Kirnberger II (1776)", {{D, -PC / 2}, {A, -PC / 2}}},
        {"Kirnberger III (1779)",
         {{C, -SC / 4}, {G, -SC / 4}, {D, -SC / 4}, {A, -SC / 4}, {Fs, -SCHISMA}}},
        {"Syntonic comma (4-Split)",
         {{C, -SC / 4}, {G, -SC / 4}, {D, -SC / 4}, {A, -SC / 4}, {Cs, -SCHISMA}}},
        {"Syntonic comma (5-Split)",
         {{C, -SC / 5},
          {G, -SC / 5},
          {D, -SC / 5},
          {A, -SC / 5},
          {E, -(SC / 5 + SCHISMA) / 8},
          {B, -(SC / 5 + SCHISMA) / 8},
          {Fs, -(SC / 5 + SCHISMA) / 8},
          {Cs, -(SC / 5 + SCHISMA) / 8},
          {Gs, -(SC / 5 + SCHISMA) / 8},
          {Ds, -(SC / 5 + SCHISMA) / 8},
          {As, -(SC / 5 + SCHISMA) / 8},
          {F, -(SC / 5 + SCHISMA) / 8}}},
        {"Bach (Kellner, Well-Tempered)",
         {{C, -PC * 2 / 9}, {G, -PC * 2 / 9}, {D, -PC * 2 / 9}, {A, -PC * 2 / 9}, {B, -PC / 9}}},
        // Graded 1/6 SC meantone: six fifths F..B 1/6 SC, five 1/12 SC, G#-Eb takes the rest.
        {"Meantone (Homogeneous gradated)",
         {{F, -SC / 6},
          {C, -SC / 6},
          {G, -SC / 6},
          {D, -SC / 6},
          {A, -SC / 6},
          {E, -SC / 6},
          {B, -SC / 12},
          {Fs, -SC / 12},
          {Cs, -SC / 12},
          {Ds, -SC / 12},
          {As, -SC / 12},
          {Gs, -PC + SC + 5 * SC / 12}}},
    };
    for (const auto& c : cases)
        expect_row(c.name, circle_of(c.tempering));
}

TEST(TemperamentDerivation, JustTuningsFollowFromTheirRatios) {
    struct Case {
        const char* name;
        std::array<double, 12> ratios;
    };
    const Case cases[] = {
        {"Just Tempered (Schugk)",
         {1, 25. / 24, 9. / 8, 6. / 5, 5. / 4, 4. / 3, 45. / 32, 3. / 2, 8. / 5, 5. / 3, 9. / 5,
          15. / 8}},
        {"Diatonic (Chromatic addition)",
         {1, 25. / 24, 9. / 8, 6. / 5, 5. / 4, 4. / 3, 45. / 32, 3. / 2, 25. / 16, 5. / 3, 16. / 9,
          15. / 8}},
        {"Malcolm (Alexander, 1721)",
         {1, 16. / 15, 9. / 8, 6. / 5, 5. / 4, 4. / 3, 45. / 32, 3. / 2, 8. / 5, 5. / 3, 16. / 9,
          15. / 8}},
        {"Pythagorean (Perfect)",
         {1, 135. / 128, 9. / 8, 1215. / 1024, 5. / 4, 4. / 3, 45. / 32, 3. / 2, 405. / 256, 5. / 3,
          16. / 9, 15. / 8}},
        {"Naturally harmonious (Thirds)",
         {1, 25. / 24, 9. / 8, 75. / 64, 5. / 4, 4. / 3, 45. / 32, 3. / 2, 25. / 16, 5. / 3,
          225. / 128, 15. / 8}},
        {"Naturally harmonious",
         {1, 16. / 15, 9. / 8, 6. / 5, 5. / 4, 4. / 3, 45. / 32, 3. / 2, 8. / 5, 5. / 3, 9. / 5,
          15. / 8}},
        {"Just Tempered (Barbour)",
         {1, 25. / 24, 9. / 8, 6. / 5, 5. / 4, 4. / 3, 45. / 32, 3. / 2, 25. / 16, 5. / 3, 9. / 5,
          15. / 8}},
    };
    for (const auto& c : cases)
        expect_row(c.name, from_ratios(c.ratios));
}

TEST(TemperamentDerivation, SchlickAfterDupontSplitsTheDifferenceAtGSharp) {
    // Quarter-comma meantone Eb..C#, the G# key midway between the chain's G# and Ab.
    const double fifth = PURE_FIFTH - SC / 4;
    std::array<double, 12> absolute{};
    for (int k = -3; k <= 7; ++k)
        absolute[static_cast<std::size_t>(((7 * k) % 12 + 12) % 12)] =
            std::fmod(k * fifth + 2400.0, 1200.0);
    const double g_sharp = std::fmod(8 * fifth, 1200.0);
    const double a_flat = std::fmod(-4 * fifth + 3600.0, 1200.0);
    absolute[Gs] = (g_sharp + a_flat) / 2;
    expect_row("Schlick (Dupont)", deviations_of(absolute));
}

// The world tunings keep one decimal and C at 0: absolute cents above C, rounded.
constexpr double WORLD_TOLERANCE = 0.05 + 1e-9;

Targets above_c(const Targets& deviations) {
    Targets targets{};
    for (std::size_t i = 0; i < 12; ++i)
        targets[i] = 100.0 * static_cast<double>(i) + deviations[i] - deviations[0];
    return targets;
}

void expect_world(const std::string& name, const Targets& expected) {
    const auto targets = find_world_temperament(name);
    ASSERT_TRUE(targets) << name;
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_NEAR((*targets)[i], expected[i], WORLD_TOLERANCE) << name << ", step " << i;
}

// The European world tunings are named after their construction: a chain of eleven fifths from
// Eb to G# (the flats Bb and Eb, the sharps F#, C#, G#), pure or narrowed by a fraction of the
// syntonic comma.
TEST(TemperamentDerivation, EuropeanWorldTuningsFollowFromTheirChainOfFifths) {
    const std::pair<const char*, double> cases[] = {
        {"Pythagoreisk (middelalder)", PURE_FIFTH},
        {"1/4-komma Meantone (1500-tal)", PURE_FIFTH - SC / 4},
        {"1/6-komma Meantone (1600-tal)", PURE_FIFTH - SC / 6},
    };
    for (const auto& [name, fifth] : cases)
        expect_world(name, above_c(regular_chain(Ds, fifth)));

    // What a player hears, from the stored values: F-C, Bb-F and Eb-Bb pure in the medieval
    // tuning, pure major thirds in quarter-comma meantone, in 1/6-comma meantone major thirds
    // 1/3 SC wide and every fifth of the chain 1/6 SC narrow.
    struct Interval {
        const char* name;
        int lower, upper; // pitch classes; the upper one an octave up when lower
        double cents;
    };
    const Interval intervals[] = {
        {"Pythagoreisk (middelalder)", F, C, PURE_FIFTH},
        {"Pythagoreisk (middelalder)", As, F, PURE_FIFTH},
        {"Pythagoreisk (middelalder)", Ds, As, PURE_FIFTH},
        {"1/4-komma Meantone (1500-tal)", C, E, cents(5.0 / 4.0)},
        {"1/4-komma Meantone (1500-tal)", As, D, cents(5.0 / 4.0)},
        {"1/4-komma Meantone (1500-tal)", E, Gs, cents(5.0 / 4.0)},
        {"1/6-komma Meantone (1600-tal)", C, E, cents(5.0 / 4.0) + SC / 3},
        {"1/6-komma Meantone (1600-tal)", D, A, PURE_FIFTH - SC / 6},
        {"1/6-komma Meantone (1600-tal)", Fs, Cs, PURE_FIFTH - SC / 6},
    };
    for (const auto& i : intervals) {
        const auto t = *find_world_temperament(i.name);
        double size = t[static_cast<std::size_t>(i.upper)] - t[static_cast<std::size_t>(i.lower)];
        if (size < 0) size += 1200.0;
        EXPECT_NEAR(size, i.cents, 2 * WORLD_TOLERANCE)
            << i.name << ": " << i.lower << " to " << i.upper;
    }
}

// "Pelog on white, Slendro on black": the Pelog row's seven pitches on C D E F G A B and the
// Slendro row's five on C# D# F# G# A#, each in rising order.
TEST(TemperamentDerivation, GamelanHybridPutsPelogOnWhiteAndSlendroOnBlack) {
    const auto pitches = [](const char* name) {
        std::vector<double> distinct;
        const auto targets = find_world_temperament(name);
        EXPECT_TRUE(targets) << name;
        for (const double t : targets.value_or(Targets{}))
            if (distinct.empty() || distinct.back() != t) distinct.push_back(t);
        return distinct;
    };
    const auto pelog = pitches("Pelog (indonesisk, 7-tonar)");
    const auto slendro = pitches("Slendro (indonesisk, 5-tonar)");
    ASSERT_EQ(pelog.size(), 7u);
    ASSERT_EQ(slendro.size(), 5u);
    const auto hybrid = *find_world_temperament("Gamelan hybrid (Pelog på kvit, Slendro på svart)");
    const int white[] = {C, D, E, F, G, A, B};
    const int black[] = {Cs, Ds, Fs, Gs, As};
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(hybrid[static_cast<std::size_t>(white[i])], pelog[i]) << "white key " << i;
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(hybrid[static_cast<std::size_t>(black[i])], slendro[i]) << "black key " << i;
}

} // namespace
} // namespace orlune
