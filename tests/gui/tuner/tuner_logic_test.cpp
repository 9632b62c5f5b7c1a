// The tuner window's arithmetic: the reference note with hysteresis, the lock, the throttle,
// the pitch scale's motion and the colour fading.
#include <gtest/gtest.h>

#include <cmath>

#include "gui/tuner/tuner_logic.hpp"

namespace orlune::tuner {
namespace {

double equal_hz(double note) {
    return 440.0 * std::exp2((note - 69.0) / 12.0);
}

TEST(BestNoteChooser, NearestTargetWinsEvenWhenTheEqualTemperedGuessIsAnotherNote) {
    // C#4's target sits 45 cents flat: a tone 40 cents above C4 is nearer to it (-15) than to
    // C4 (+40), although the nearest equal-tempered note is C4.
    auto ref = [](int note) {
        return equal_hz(note) * (note % 12 == 1 ? std::exp2(-45 / 1200.0) : 1.0);
    };
    BestNoteChooser chooser;
    const NoteChoice c = chooser.choose(equal_hz(60.40), ref, 440.0, 10.0);
    EXPECT_EQ(c.note, 61);
    EXPECT_NEAR(c.cents, -15.0, 1e-9);
    EXPECT_NEAR(c.ref_hz, ref(61), 1e-9);
}

TEST(BestNoteChooser, PreviousNoteIsFavouredByHalfTheHitThreshold) {
    auto ref = [](int note) { return equal_hz(note); };
    struct Case {
        double previous;       // a tone that fixes the previously chosen note
        double cents_above_a4; // the tone measured next
        std::optional<double> threshold;
        int expected;
    };
    const Case cases[] = {
        {70, 50.0, 10.0, 70},         // exactly halfway: the previous (upper) note stays
        {69, 50.0, 10.0, 69},         // and from below too
        {69, 52.0, 10.0, 69},         // A#4 better by 4 cents: not enough
        {69, 53.0, 10.0, 70},         // better by 6 cents: takes over
        {69, 53.0, 20.0, 69},         // a wider threshold holds on longer
        {69, 53.0, std::nullopt, 70}, // unreadable threshold: 2.5 cents margin
        {69, 51.0, std::nullopt, 69},
    };
    for (const Case& c : cases) {
        BestNoteChooser chooser;
        chooser.choose(equal_hz(c.previous), ref, 440.0, c.threshold);
        const double f = 440.0 * std::exp2(c.cents_above_a4 / 1200.0);
        EXPECT_EQ(chooser.choose(f, ref, 440.0, c.threshold).note, c.expected)
            << "previous " << c.previous << ", +" << c.cents_above_a4 << " cents";
    }
}

TEST(BestNoteChooser, AScalesKeysAreAllSearchedAndOnlyThose) {
    // 19 equal steps from key 60: key 79 sounds an octave above middle C, twelve semitones
    // from its own equal-tempered note; key 61 is left out as a silent key would be.
    auto ref = [](int note) { return equal_hz(60) * std::exp2((note - 60) / 19.0); };
    std::vector<int> keys;
    for (int key = 0; key < 128; ++key)
        if (key != 61) keys.push_back(key);
    BestNoteChooser chooser;
    const NoteChoice octave = chooser.choose(equal_hz(72) * std::exp2(3 / 1200.0), ref, 440.0,
                                             10.0, &keys);
    EXPECT_EQ(octave.note, 79);
    EXPECT_NEAR(octave.cents, 3.0, 1e-9);
    const NoteChoice gap = chooser.choose(ref(61), ref, 440.0, 10.0, &keys);
    EXPECT_TRUE(gap.note == 60 || gap.note == 62) << gap.note;
}

TEST(BestNoteChooser, NonPositiveFrequencyGivesA4AndKeepsTheMemory) {
    auto ref = [](int note) { return equal_hz(note) * 1.001; };
    BestNoteChooser chooser;
    chooser.choose(equal_hz(60), ref, 440.0, 10.0);
    const NoteChoice c = chooser.choose(0.0, ref, 440.0, 10.0);
    EXPECT_EQ(c.note, 69);
    EXPECT_DOUBLE_EQ(c.ref_hz, ref(69));
    EXPECT_EQ(c.cents, 0.0);
    EXPECT_EQ(chooser.last(), 60);
}

TEST(LockTracker, LocksAfterTheLockTimeAndAnExcursionRestartsTheWait) {
    LockTracker lock;
    EXPECT_FALSE(lock.update(3.0, 10.0, 0.3, 0.0));
    EXPECT_FALSE(lock.update(-9.0, 10.0, 0.3, 0.29));
    EXPECT_TRUE(lock.update(10.0, 10.0, 0.3, 0.30)); // the threshold itself is within
    EXPECT_FALSE(lock.update(10.5, 10.0, 0.3, 0.35));
    EXPECT_FALSE(lock.update(2.0, 10.0, 0.3, 0.40));
    EXPECT_FALSE(lock.update(2.0, 10.0, 0.3, 0.69));
    EXPECT_TRUE(lock.update(2.0, 10.0, 0.3, 0.71));
    // Lock time 0 shows the mark at once.
    LockTracker instant;
    EXPECT_TRUE(instant.update(1.0, 10.0, 0.0, 5.0));
}

TEST(RedrawThrottle, AllowsOneRedrawPer33Ms) {
    RedrawThrottle throttle;
    EXPECT_FALSE(throttle.throttled(1.0));
    throttle.mark(1.0);
    EXPECT_TRUE(throttle.throttled(1.032));
    EXPECT_FALSE(throttle.throttled(1.0331));
}

TEST(FadeColor, BlendsTowardsTheWindowBackground) {
    struct Case {
        const char* color;
        double k;
        const char* expected;
    };
    const Case cases[] = {
        {"#ffffff", 1.0, "#ffffff"}, {"#ffffff", 0.0, "#1e141e"},
        {"#ffffff", 0.5, "#8e898e"}, // floor(127.5 + 15), floor(127.5 + 10)
        {"#fff", 0.5, "#8e898e"},    // three digits expanded first
        {"#D4AF37", 0.2, "#423323"}, {"gold", 0.7, "#1e141e"},
        {"#12345", 1.0, "#1e141e"},  {"#gg0000", 1.0, "#1e141e"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fade_color(c.color, c.k), c.expected) << c.color << " x " << c.k;
}

TEST(PitchScale, SmoothsTowardTheInputAndRedrawsOnlyForAPixelOrMore) {
    PitchScale scale;
    const int width = 1000;
    EXPECT_TRUE(scale.update(60.0, 0.25, width)); // never drawn yet
    scale.mark_drawn(width);
    EXPECT_DOUBLE_EQ(scale.offset(width), (60.0 - 21) * 120 - 500);
    // 0.005 semitone at alpha 1 is 0.6 px: no redraw; 0.01 is 1.2 px.
    EXPECT_FALSE(scale.update(60.005, 1.0, width));
    EXPECT_TRUE(scale.update(60.01, 1.0, width));
    scale.mark_drawn(width);

    PitchScale moving;
    moving.update(64.0, 0.25, width);
    EXPECT_DOUBLE_EQ(moving.smoothed(), 61.0);
    EXPECT_EQ(moving.centre_note(), 61);
    moving.update(64.0, 0.25, width); // 61.75: the nearest integer 62 differs by one
    EXPECT_EQ(moving.centre_note(), 62);
}

TEST(PitchScale, VisibleNotesAndFadeFollowTheGeometry) {
    // Offset of the strip centred on A4 in a 1200 px canvas.
    const double offset = (69 - 21) * 120.0 - 600;
    const auto [first, last] = PitchScale::visible_notes(offset, 1200);
    EXPECT_EQ(first, 62); // floor((5160 - 240)/120 + 21): 240 px beyond the left edge
    EXPECT_EQ(last, 77);  // floor((5160 + 1200 + 240)/120 + 21) + 1
    EXPECT_DOUBLE_EQ(PitchScale::note_x(69, offset), 600.0);
    EXPECT_DOUBLE_EQ(PitchScale::fade_factor(600.0, 1200), 1.0);
    EXPECT_NEAR(PitchScale::fade_factor(600.0 + 0.65 * 1200 * 0.5, 1200), 0.5, 1e-12);
    EXPECT_NEAR(PitchScale::fade_factor(0.0, 1200), 1.0 - 600.0 / 780.0, 1e-12);
    EXPECT_DOUBLE_EQ(PitchScale::fade_factor(-300.0, 1200), 0.2); // never below 0.2
    // The ends of the strip clamp to A0 .. C8.
    EXPECT_EQ(PitchScale::visible_notes(-5000, 800).first, 21);
    EXPECT_EQ(PitchScale::visible_notes(20000, 800).second, 108);
}

TEST(TunerFormats, NamesRangesAndReadouts) {
    const auto names = range_note_names();
    ASSERT_EQ(names.size(), 97u);
    EXPECT_EQ(names.front(), "C0");
    EXPECT_EQ(names[60 - 12], "C4");
    EXPECT_EQ(names[69 - 12], "A4");
    EXPECT_EQ(names.back(), "C8");
    EXPECT_EQ(range_note_from_name("F#2"), 42);
    EXPECT_EQ(range_note_from_name("H2"), std::nullopt);
    EXPECT_EQ(format_signed(3.94), "+3.9");
    EXPECT_EQ(format_signed(-14.0), "-14.0");
    EXPECT_EQ(format_signed(0.0), "+0.0");
    EXPECT_EQ(format_one_decimal(329.62756), "329.6");
    EXPECT_EQ(settle_range(60, 60), std::make_pair(60, 61));
    EXPECT_EQ(settle_range(60, 50), std::make_pair(60, 61));
    EXPECT_EQ(settle_range(41, 77), std::make_pair(41, 77));
    EXPECT_NEAR(cents_from_equal(equal_hz(64) * std::exp2(-14 / 1200.0), 64, 440.0), -14.0, 1e-9);
}

} // namespace
} // namespace orlune::tuner
