// The trace graph's geometry without widgets: the vertical mapping under a tuning, the colour
// rule, the trace's points and colour runs, the piano-roll keys and the grid-line drag.
#include "gui/tuner/trace_geometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/widgets/key_colors.hpp"
#include "tuner/trace_fixture.hpp"

namespace orlune {
namespace {

using test::equal_hz;
using test::FakeTuning;

// F2 .. F5 on 720 px: 20 px per equal-tempered semitone.
constexpr int LOW = 41;
constexpr int HIGH = 77;
constexpr double H = 720.0;

TraceMapping mapping_of(const FakeTuning& tuning, int low = LOW, int high = HIGH, double h = H) {
    return TraceMapping([&tuning](int note) { return tuning.ref(note); }, low, high, h);
}

TEST(TraceMapping, EqualTemperamentSpacesTheLinesEvenly) {
    FakeTuning tuning;
    const TraceMapping mapping = mapping_of(tuning);
    const std::vector<GridLine> lines = grid_lines(mapping);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(HIGH - LOW + 1));
    for (const GridLine& line : lines) {
        EXPECT_NEAR(line.y, (HIGH - line.note) * 20.0, 1e-9) << line.note;
        EXPECT_EQ(line.period_start, line.note % 12 == 0) << line.note;
    }
    EXPECT_NEAR(mapping.note_to_y(60.5), 330.0, 1e-9);
}

TEST(TraceMapping, ALoweredPitchClassMovesItsLinesDown) {
    FakeTuning tuning;
    tuning.set_offset(4, -14.0); // E 14 cents low; the F ends of the range stay put
    const TraceMapping mapping = mapping_of(tuning);
    const double shift = H * 14.0 / ((HIGH - LOW) * 100.0);
    for (const GridLine& line : grid_lines(mapping)) {
        const double equal = (HIGH - line.note) * 20.0;
        EXPECT_NEAR(line.y, line.note % 12 == 4 ? equal + shift : equal, 1e-9) << line.note;
    }
    // A fractional position interpolates in log frequency between its neighbours.
    const double between = std::sqrt(tuning.ref(64) * tuning.ref(65));
    EXPECT_NEAR(mapping.note_to_y(64.5), mapping.freq_to_y(between), 1e-9);
}

TEST(TraceMapping, EdgesAndFailures) {
    FakeTuning tuning;
    const TraceMapping mapping = mapping_of(tuning);
    EXPECT_EQ(mapping.freq_to_y(equal_hz(30)), H);   // below the range: bottom edge
    EXPECT_EQ(mapping.freq_to_y(equal_hz(90)), 0.0); // above: top edge
    EXPECT_EQ(mapping.freq_to_y(0.0), H / 2);
    EXPECT_EQ(mapping.freq_to_y(-3.0), H / 2);

    // A tuning without positive references, an inverted range and a failing tuning all give
    // the middle height.
    const TraceMapping silent([](int) { return 0.0; }, LOW, HIGH, H);
    EXPECT_EQ(silent.freq_to_y(440.0), H / 2);
    EXPECT_EQ(mapping_of(tuning, HIGH, LOW).freq_to_y(440.0), H / 2);
    const TraceMapping failing([](int) -> double { throw std::runtime_error("no tuning"); }, LOW,
                               HIGH, H);
    EXPECT_EQ(failing.freq_to_y(440.0), H / 2);
    EXPECT_EQ(failing.note_to_y(60.5), H / 2);
}

TEST(TraceColours, Rule) {
    struct Case {
        double cents;
        bool white;
        const char* colour;
    };
    const Case cases[] = {
        {0.0, false, "#d4af37"},  {9.9, false, "#d4af37"},   {-9.9, false, "#d4af37"},
        {10.0, false, "#ff6666"}, {-10.0, false, "#6699ff"}, {-40.0, true, "#ffffff"},
        {40.0, true, "#ffffff"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(trace_colour_text(trace_colour(c.cents, 10.0, c.white)), c.colour) << c.cents;
}

TEST(TraceRuns, FirstPointOfAnotherColourClosesTheRun) {
    constexpr auto G = TraceColour::in_tune;
    constexpr auto F = TraceColour::flat;
    constexpr auto S = TraceColour::sharp;
    struct Case {
        std::vector<TraceColour> colours;
        std::vector<TraceRun> runs;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{G}, {}},
        {{G, G, G}, {{0, 2, G}}},
        // The run takes the colour of the point after its start.
        {{S, G, G}, {{0, 2, G}}},
        {{G, G, S, S, F}, {{0, 2, G}, {2, 4, S}}},
        {{G, S, F, G}, {{0, 2, S}, {2, 3, G}}},
        {{G, F, F, S, S, S, G, G}, {{0, 3, F}, {3, 6, S}, {6, 7, G}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(split_runs(cases[i].colours), cases[i].runs) << "case " << i;
}

TEST(TracePoints, RightAlignedAfterAFlatLineAtTheCentreNote) {
    FakeTuning tuning;
    tuning.set_offset(7, -14.0); // G 14 cents low
    const TraceMapping mapping = mapping_of(tuning);
    const TraceStyle style;

    // Fresh: one flat line at the centre note (59) over the whole width, in tune.
    const auto fresh = trace_points({}, mapping, 599.0 * 2, style);
    ASSERT_EQ(fresh.size(), TRACE_CAPACITY);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_DOUBLE_EQ(fresh[i].x, 2.0 * static_cast<double>(i));
        EXPECT_NEAR(fresh[i].y, (HIGH - 59) * 20.0, 1e-9);
        EXPECT_EQ(fresh[i].colour, TraceColour::in_tune);
    }

    // Three samples take the last three places, coloured against the tempered references: a
    // 12-TET G4 is 14 cents sharp of the lowered G.
    const std::vector<double> buffer = {equal_hz(67), equal_hz(60, -25.0), equal_hz(64, 3.0)};
    const auto points = trace_points(buffer, mapping, 599.0, style);
    EXPECT_NEAR(points[596].y, (HIGH - 59) * 20.0, 1e-9);
    EXPECT_EQ(points[597].colour, TraceColour::sharp);
    EXPECT_EQ(points[598].colour, TraceColour::flat);
    EXPECT_EQ(points[599].colour, TraceColour::in_tune);
    EXPECT_NEAR(points[597].y, mapping.freq_to_y(equal_hz(67)), 1e-9);
    EXPECT_DOUBLE_EQ(points[599].x, 599.0);

    // More than 600 values: the newest 600 are drawn.
    std::vector<double> long_buffer(650, equal_hz(50));
    long_buffer.back() = equal_hz(70);
    const auto last = trace_points(long_buffer, mapping, 599.0, style);
    EXPECT_NEAR(last[0].y, (HIGH - 50) * 20.0, 1e-9);
    EXPECT_NEAR(last[599].y, (HIGH - 70) * 20.0, 1e-9);
}

TEST(TraceRuns, SmoothedPolylineKeepsItsEndsAndThinsSteadyStretches) {
    std::vector<TracePoint> points;
    for (int i = 0; i < 200; ++i) // steady, then a wide vibrato
        points.push_back({2.0 * i, i < 100 ? 50.0 : 50.0 + 20.0 * std::sin(i / 4.0)});
    const auto steady = smoothed_polyline(points, {0, 99, TraceColour::in_tune}, 0.25);
    ASSERT_EQ(steady.size(), 2u);
    EXPECT_DOUBLE_EQ(steady.back().x, 198.0);

    const TraceRun run{0, 199, TraceColour::sharp};
    const auto exact = smoothed_polyline(points, run, 0.0);
    const auto thinned = smoothed_polyline(points, run, 0.25);
    EXPECT_LT(thinned.size(), exact.size());
    EXPECT_GT(thinned.size(), 20u); // the vibrato keeps its shape
    EXPECT_DOUBLE_EQ(thinned.front().y, 50.0);
    EXPECT_DOUBLE_EQ(thinned.back().x, 398.0);
    EXPECT_DOUBLE_EQ(thinned.back().y, points.back().y);
    // Every point of the exact curve lies within the tolerance of the thinned polyline, and the
    // curve stays between its control points (it smooths, never overshoots).
    for (const PlotPoint& p : exact) {
        double nearest = 1e9;
        for (std::size_t i = 0; i + 1 < thinned.size(); ++i) {
            const PlotPoint a = thinned[i], b = thinned[i + 1];
            const double dx = b.x - a.x, dy = b.y - a.y;
            const double t =
                std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            nearest = std::min(nearest, std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y));
        }
        ASSERT_LE(nearest, 0.25 + 1e-9) << p.x;
        ASSERT_GE(p.y, 30.0 - 1e-9);
        ASSERT_LE(p.y, 70.0 + 1e-9);
    }
}

TEST(PianoKeys, BandsAndClicks) {
    FakeTuning tuning;
    const TraceMapping mapping = mapping_of(tuning);
    const auto keys = piano_keys(mapping);
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(HIGH - LOW + 1));
    // White keys are painted first, black keys over them.
    const auto first_black =
        std::find_if(keys.begin(), keys.end(), [](const PianoKey& k) { return k.black; });
    EXPECT_TRUE(std::all_of(first_black, keys.end(), [](const PianoKey& k) { return k.black; }));
    EXPECT_EQ(first_black->note, 42);
    EXPECT_NEAR(keys.front().top, (HIGH - 41.5) * 20.0, 1e-9);
    EXPECT_NEAR(keys.front().bottom, H, 1e-9);

    // C#4's band is 310 .. 330 px.
    struct Case {
        double y, x_fraction;
        std::optional<int> note;
    };
    const Case cases[] = {
        {320.0, 0.2, 61},          {320.0, 0.65, 61}, // the black key over most of the roll
        {314.0, 0.8, 62},          {326.0, 0.8, 60},  // the right 35 %: the nearer white key
        {340.0, 0.8, 60},          {340.0, 0.1, 60},  // a white key anywhere
        {-5.0, 0.5, std::nullopt}, {730.0, 0.9, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(piano_key_at(mapping, c.y, c.x_fraction), c.note) << c.y << " " << c.x_fraction;
}

TEST(GridDrag, StepAndTargetRelativeToTheTonic) {
    FakeTuning tuning;
    const TraceMapping mapping = mapping_of(tuning);
    EXPECT_EQ(grid_line_near(mapping, 165.0, 10.0), 69);
    EXPECT_EQ(grid_line_near(mapping, 170.0, 10.0), std::nullopt); // 10 px from both lines

    // One semitone's height up is +100 cents; the step follows the tonic.
    const DragRetune plain = drag_retune(69, tuning.ref(69), 20.0, LOW, HIGH, H, 440.0, {});
    EXPECT_EQ(plain.step, 9);
    EXPECT_NEAR(plain.target, 1000.0, 1e-9);
    const DragRetune on_d = drag_retune(69, equal_hz(69, -14.0), -10.0, LOW, HIGH, H, 440.0, 2);
    EXPECT_EQ(on_d.step, 7);
    EXPECT_NEAR(on_d.target, 700.0 - 14.0 - 50.0, 1e-9);
}

// The scale mode: the range's notes stand for their equal-tempered pitches (F2 .. F5 at 20 px a
// semitone), and every key that sounds between them has a line and a band at its own pitch,
// whatever its key number; silent keys have neither. Degree 0 is the strong line.
TEST(ScaleRoll, KeysArePlacedByPitchAndSilentKeysAreLeftOut) {
    struct Key {
        int note;
        double y;
        std::string label;
        std::optional<double> tint;
    };
    struct Case {
        test::TestScale scale;
        std::vector<Key> keys;
        std::vector<int> absent;
    };
    const std::vector<Case> cases = {
        {test::edo19(),
         {{79, 100.0, "0", 0.0},
          {78, 112.632, "18", 0.0},
          {61, 327.368, "1", 0.0},
          {30, 718.947, "8", 0.0}},
         {29, 87}},
        {test::edo31(),
         {{62, 324.516, "2", 0.0}, {103, 7.097, "12", 0.0}, {11, 719.355, "13", 0.0}},
         {10, 104}},
        {test::bohlen_pierce(),
         {{71, 19.978, "11", -9.238}, {61, 313.352, "1", -13.067}, {48, 693.743, "1", -13.067}},
         {47, 72}},
        {test::white_key_major(),
         {{64, 259.609, "2", -13.686}, {69, 160.0, "5", -15.641}, {41, 717.263, "3", -1.955}},
         {40, 61, 63, 77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale.name);
        const test::RollScale scale(c.scale);
        const TraceMapping mapping([&scale](int note) { return scale.ref(note); }, LOW, HIGH, H,
                                   scale.roll());
        // Exactly the keys that sound within the range's pitches, lowest first.
        std::vector<std::pair<double, int>> expected;
        for (int k : scale.sounding())
            if (scale.ref(k) >= equal_hz(LOW) && scale.ref(k) <= equal_hz(HIGH))
                expected.emplace_back(scale.ref(k), k);
        std::sort(expected.begin(), expected.end());
        const std::vector<GridLine> lines = grid_lines(mapping);
        const std::vector<PianoKey> bands = piano_keys(mapping);
        ASSERT_EQ(lines.size(), expected.size());
        ASSERT_EQ(bands.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(lines[i].note, expected[i].second);
            EXPECT_EQ(bands[i].note, expected[i].second);
            EXPECT_NEAR(lines[i].y, mapping.freq_to_y(expected[i].first), 1e-9);
            // Bands reach halfway to their neighbours: they tile the roll without overlap.
            EXPECT_LT(bands[i].top, bands[i].bottom);
            EXPECT_LE(bands[i].top, lines[i].y);
            EXPECT_GE(bands[i].bottom, lines[i].y);
            if (i > 0) {
                EXPECT_NEAR(bands[i].bottom, bands[i - 1].top, 1e-9);
            }
        }
        for (const Key& k : c.keys) {
            const auto line = std::find_if(lines.begin(), lines.end(),
                                           [&](const GridLine& l) { return l.note == k.note; });
            const auto band = std::find_if(bands.begin(), bands.end(),
                                           [&](const PianoKey& b) { return b.note == k.note; });
            ASSERT_NE(line, lines.end()) << k.note;
            ASSERT_NE(band, bands.end()) << k.note;
            EXPECT_NEAR(line->y, k.y, 1e-3) << k.note;
            EXPECT_EQ(line->period_start, k.label == "0") << k.note;
            EXPECT_TRUE(band->in_scale) << k.note;
            EXPECT_EQ(band->label, k.label) << k.note;
            ASSERT_TRUE(band->tint.has_value()) << k.note;
            EXPECT_NEAR(*band->tint, *k.tint, 1e-3) << k.note;
            EXPECT_FALSE(band->black) << k.note;
            // The band under a point of the key's line is the key, wherever across the roll.
            for (double x : {0.1, 0.9})
                EXPECT_EQ(piano_key_at(mapping, k.y, x), k.note) << k.note;
        }
        for (int note : c.absent) {
            EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [&](const GridLine& l) {
                return l.note == note;
            })) << note;
            EXPECT_TRUE(std::none_of(bands.begin(), bands.end(), [&](const PianoKey& b) {
                return b.note == note;
            })) << note;
        }
    }
}

// A twelve-note scale keeps the piano's look in the roll: black keys, octave names on the Cs.
TEST(ScaleRoll, ATwelveNoteScaleKeepsThePianosLook) {
    const test::RollScale scale(test::twelve_in_a_tritave());
    const TraceMapping mapping([&scale](int note) { return scale.ref(note); }, LOW, HIGH, H,
                               scale.roll());
    const std::vector<PianoKey> bands = piano_keys(mapping);
    ASSERT_FALSE(bands.empty());
    for (const PianoKey& b : bands) {
        EXPECT_EQ(b.black, is_black(b.note)) << b.note;
        EXPECT_EQ(b.label, b.note % 12 == 0 ? midi_to_oct_name(b.note) : "") << b.note;
        EXPECT_FALSE(b.tint.has_value()) << b.note;
    }
}

// The trace is coloured by its distance from the nearest key of the scale, and a graph without
// samples lies on the key nearest the middle of the range.
TEST(ScaleRoll, TraceDeviationIsFromTheNearestKey) {
    const test::RollScale scale(test::edo19());
    const TraceMapping mapping([&scale](int note) { return scale.ref(note); }, LOW, HIGH, H,
                               scale.roll());
    const double key63 = scale.ref(63); // 189.5 cents above C4, nearest D4 in equal temperament
    for (double cents : {0.0, 20.0, -20.0, 31.0, -31.0})
        EXPECT_NEAR(trace_deviation(key63 * std::exp2(cents / 1200.0), mapping, 440.0), cents, 1e-9)
            << cents;
    // 33 cents is past the middle between two nineteenths: the next key is nearer.
    const double past = key63 * std::exp2(33.0 / 1200.0);
    EXPECT_NEAR(trace_deviation(past, mapping, 440.0), 1200.0 * std::log2(past / scale.ref(64)),
                1e-9);
    EXPECT_NEAR(trace_deviation(past, mapping, 440.0), 33.0 - 1200.0 / 19, 1e-4);
    // The middle of F2 .. F5 is B3 (59 semitones); the nearest nineteenth is key 58 (58.74).
    EXPECT_NEAR(mapping.flat_hz(), scale.ref(58), 1e-9);
    const std::vector<TracePoint> flat = trace_points({}, mapping, 800.0, TraceStyle{});
    EXPECT_NEAR(flat.front().y, mapping.freq_to_y(scale.ref(58)), 1e-9);
}

// The choosers reach every key: C0 .. C8, or further where a scale's keys sound beyond them.
TEST(ScaleRoll, RangeBoundsReachEveryKey) {
    EXPECT_EQ(range_note_bounds(nullptr), std::make_pair(12, 108));
    EXPECT_EQ(range_note_bounds(test::RollScale(test::edo19()).roll().get()),
              std::make_pair(12, 108));
    // Just Bohlen-Pierce from key 60: key 0 sounds at -27.7 semitones, key 127 at 158.1.
    EXPECT_EQ(range_note_bounds(test::RollScale(test::bohlen_pierce()).roll().get()),
              std::make_pair(-28, 159));
}

} // namespace
} // namespace orlune
