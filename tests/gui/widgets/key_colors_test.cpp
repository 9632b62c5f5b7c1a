// The colour ramps against worked values: sounding keys, idle keys and slider cells, including
// the ends of each ramp and the thresholds where plain colours give way to tints.
#include <gtest/gtest.h>

#include "gui/widgets/key_colors.hpp"

namespace orlune {
namespace {

// Pairs an input deviation in cents with the colour string expected for it; each loop streams the
// cents on failure so the failing row is named.
struct ColorCase {
    double cents;
    const char* expected;
};

// Grey at 0, warmer above and cooler below, saturating by 60 cents: 200 and -500 give the same
// colours as 60 and -60.
TEST(KeyColors, SoundingKeyRamp) {
    const ColorCase cases[] = {{0, "#808080"},   {10, "#8c7373"},  {-10, "#73738c"},
                               {25, "#9f6060"},  {60, "#cc3333"},  {200, "#cc3333"},
                               {-60, "#3333cc"}, {-500, "#3333cc"}};
    for (const auto& c : cases)
        EXPECT_EQ(color_from_cents(c.cents), c.expected) << c.cents;
}

// The second argument is subtracted before the ramp: 10 with offset 10 gives the 0-cent grey, and
// 0 with offset 10 gives the -10 colour.
TEST(KeyColors, SoundingColourTakesOffTheReferencePitchOffset) {
    EXPECT_EQ(gui_color_from_cents(10.0, 10.0), "#808080");
    EXPECT_EQ(gui_color_from_cents(0.0, 10.0), "#73738c");
}

// White keys stay plain within ±2.9 cents and tint from 3.0; 50 and 80, and -50 and -90, share one
// colour each.
TEST(KeyColors, IdleWhiteKeyRamp) {
    const ColorCase cases[] = {{0, "white"},     {2.9, "white"},  {-2.9, "white"},
                               {3.0, "#fff9ef"}, {10, "#ffebcc"}, {25, "#ffcd7f"},
                               {50, "#ff9b00"},  {80, "#ff9b00"}, {-25, "#7fcdff"},
                               {-50, "#009bff"}, {-90, "#009bff"}};
    for (const auto& c : cases)
        EXPECT_EQ(temperament_color(c.cents, false), c.expected) << c.cents;
}

// One cent still reads plain black, while -3 is already tinted.
TEST(KeyColors, IdleBlackKeyRamp) {
    const ColorCase cases[] = {{1.0, "black"},   {10, "#631010"},  {50, "#ff0000"},
                               {-10, "#101863"}, {-50, "#0000ff"}, {-3.0, "#121c47"}};
    for (const auto& c : cases)
        EXPECT_EQ(temperament_color(c.cents, true), c.expected) << c.cents;
}

// Cells keep their base colour within ±0.29 cents, change at 0.3 and stop changing at ±50.
TEST(KeyColors, SliderCellRamp) {
    const ColorCase cases[] = {{0, "#23000e"},   {0.29, "#23000e"}, {-0.29, "#23000e"},
                               {0.3, "#2e0000"}, {10, "#651616"},   {30, "#ca3f3f"},
                               {50, "#ff5555"},  {100, "#ff5555"},  {-10, "#16216c"},
                               {-50, "#557dff"}, {-100, "#557dff"}};
    for (const auto& c : cases)
        EXPECT_EQ(slider_color(c.cents), c.expected) << c.cents;
}

TEST(KeyColors, HighlightMixesTowardsTheActiveColour) {
    EXPECT_EQ(mix_towards_active(slider_color(0)), "#522208");
    EXPECT_EQ(mix_towards_active(slider_color(10)), "#792f0d");
    // A colour without channels mixes from a neutral grey.
    EXPECT_EQ(mix_towards_active("white"), "#614624");
}

// Octave numbering puts note 60 at C4, so note 0 is C-1 and note 127 is G9; sharps are written
// with "#".
TEST(KeyColors, NoteNamesAndBlackKeys) {
    EXPECT_EQ(midi_to_oct_name(60), "C4");
    EXPECT_EQ(midi_to_oct_name(69), "A4");
    EXPECT_EQ(midi_to_oct_name(0), "C-1");
    EXPECT_EQ(midi_to_oct_name(127), "G9");
    EXPECT_EQ(midi_to_oct_name(61), "C#4");
    const bool black[12] = {false, true,  false, true,  false, false,
                            true,  false, true,  false, true,  false};
    // One octave from note 48, a C, covers every pitch class once.
    for (int pc = 0; pc < 12; ++pc)
        EXPECT_EQ(is_black(48 + pc), black[pc]) << pc;
}

} // namespace
} // namespace orlune
