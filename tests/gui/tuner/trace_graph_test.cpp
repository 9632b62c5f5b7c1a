// The trace graph widget on the offscreen platform, with a recording host in place of the tuner
// window: size rules, the trace buffer and its drawing, the grid drag, the piano roll and the
// intonation suggestion with its log lines.
#include "gui/tuner/trace_graph.hpp"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/log.hpp"
#include "support/test_support.hpp"
#include "tuner/trace_fixture.hpp"

namespace orlune {
namespace {

using test::equal_hz;

class TraceGraphTest : public ::testing::Test {
protected:
    // 800 x 720 of canvas: F2 .. F5 at 20 px per equal-tempered semitone.
    static constexpr int W = 800;
    // With a canvas W wide and H high, F2 (41) sits at y 0 and F5 (77) at y 720, so note n lies at
    // (77 - n) * 20 px: A4 is at 160, G#4 at 180 and E4 at 260.
    static constexpr int H = 720;

    // Each test logs into its own temporary folder, so that take_log reads only that test's lines.
    void SetUp() override {
        LogOptions options;
        options.folder = logs.path();
        ASSERT_TRUE(log_setup(options));
    }
    void TearDown() override { log_shutdown(); }

    // The widget is made wider than W by the roll's width so that the canvas is exactly W x H;
    // showing it and processing events delivers the resize before the test measures anything.
    std::unique_ptr<TraceGraph> make_graph() {
        auto graph = std::make_unique<TraceGraph>(test::make_host(tuning, host));
        graph->resize(W + TraceGraph::PIANO_ROLL_WIDTH, H);
        graph->show();
        QApplication::processEvents();
        return graph;
    }

    // The log is shut down before its file is read and then set up again on the same folder, so
    // later log lines in the same test still land there; a missing file reads as empty text.
    std::string take_log() {
        const auto path = log_file_path();
        log_shutdown();
        std::string text = std::filesystem::exists(path) ? test::read_text_file(path) : "";
        LogOptions options;
        options.folder = logs.path();
        log_setup(options);
        return text;
    }

    // A mouse event with the left button held, as a drag delivers it.
    static void mouse(QWidget* w, QEvent::Type type, QPointF pos) {
        // Only a release reports no held buttons; a press and a move both report the left button
        // as held.
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
        QMouseEvent event(type, pos, w->mapToGlobal(pos), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    }

    test::TempDir logs;
    test::FakeTuning tuning;
    test::HostLog host;
};

// The default 800 x 600 stays until a resize leaves the canvas a usable width: 8 px past the roll
// is ignored, while 500 px past it gives a 500 x 300 graph.
TEST_F(TraceGraphTest, SizeStartsAt800By600UntilARealResize) {
    TraceGraph graph(test::make_host(tuning, host));
    EXPECT_EQ(graph.graph_size(), QSize(800, 600));
    graph.resize(TraceGraph::PIANO_ROLL_WIDTH + 8, 300); // a canvas 8 px wide is no size
    graph.show();
    QApplication::processEvents();
    EXPECT_EQ(graph.graph_size(), QSize(800, 600));
    graph.resize(TraceGraph::PIANO_ROLL_WIDTH + 500, 300);
    QApplication::processEvents();
    EXPECT_EQ(graph.graph_size(), QSize(500, 300));
    EXPECT_EQ(graph.piano_roll()->width(), TraceGraph::PIANO_ROLL_WIDTH);
    EXPECT_EQ(graph.canvas()->width(), 500);
}

TEST_F(TraceGraphTest, FreshGraphIsAFlatLineAtTheCentreNote) {
    auto graph = make_graph();
    ASSERT_EQ(graph->points().size(), TRACE_CAPACITY);
    for (const TracePoint& p : graph->points())
        ASSERT_NEAR(p.y, (77 - 59) * 20.0, 1e-9);
    // All 600 points form one in-tune run, from index 0 to 599, and the last point lies at the
    // right edge x = W.
    EXPECT_EQ(graph->runs(), (std::vector<TraceRun>{{0, 599, TraceColour::in_tune}}));
    EXPECT_DOUBLE_EQ(graph->points().back().x, W);

    // A range change moves the flat line to the new centre.
    graph->set_range(60, 72);
    // For the range 60 .. 72 the centre is note 66, and there is one grid line for each of the 13
    // notes.
    EXPECT_NEAR(graph->points().front().y, graph->mapping().note_to_y(66), 1e-9);
    EXPECT_EQ(graph->grid().size(), 13u);
}

TEST_F(TraceGraphTest, BufferKeepsTheLast600AndClearEmptiesIt) {
    auto graph = make_graph();
    for (int i = 0; i < 650; ++i)
        graph->append(100.0 + i);
    ASSERT_EQ(graph->buffer().size(), TRACE_CAPACITY);
    // After 650 values into 600 places, the first 50 are dropped: the front is 100 + 50 and the
    // back is 100 + 649.
    EXPECT_EQ(graph->buffer().front(), 150.0);
    EXPECT_EQ(graph->buffer().back(), 749.0);

    graph->clear();
    EXPECT_TRUE(graph->buffer().empty());
    EXPECT_TRUE(graph->runs().empty());
    EXPECT_TRUE(graph->points().empty());
}

TEST_F(TraceGraphTest, TraceIsDrawnInColourRuns) {
    auto graph = make_graph();
    for (int i = 0; i < 10; ++i)
        graph->append(equal_hz(57));
    for (int i = 0; i < 10; ++i)
        graph->append(equal_hz(60, 30.0));
    graph->redraw_trace();
    const auto& runs = graph->runs();
    ASSERT_EQ(runs.size(), 2u);
    // The two runs share index 590, where the colour changes from the ten in-tune A3 values to the
    // ten C4 values 30 cents sharp.
    EXPECT_EQ(runs[0], (TraceRun{0, 590, TraceColour::in_tune}));
    EXPECT_EQ(runs[1], (TraceRun{590, 599, TraceColour::sharp}));

    // The white-graph toggle and the hit threshold are read at every redraw.
    host.white_graph = true;
    graph->redraw_trace();
    EXPECT_EQ(graph->runs(), (std::vector<TraceRun>{{0, 599, TraceColour::white}}));
    host.white_graph = false;
    // With a threshold of 31 cents, the 30-cent values count as in tune again.
    host.hit_threshold = 31.0;
    graph->redraw_trace();
    EXPECT_EQ(graph->runs(), (std::vector<TraceRun>{{0, 599, TraceColour::in_tune}}));
}

TEST_F(TraceGraphTest, DraggingTheA4LineUpBySemitoneHeightAddsHundredCents) {
    // A carries the offset as pitch class 9, and it is step 9 with no tonic but step 7 above a
    // tonic of D, so the same drag must move a different slider.
    for (std::optional<int> tonic : {std::optional<int>{}, std::optional<int>{2}}) {
        SCOPED_TRACE(tonic ? "tonic D" : "no tonic");
        tuning = {};
        host = {};
        tuning.tonic = tonic;
        tuning.set_offset(9, -14.0);
        const int step = tonic ? 7 : 9;
        const double start_target = tuning.targets[static_cast<std::size_t>(step)];
        auto graph = make_graph();
        QWidget* canvas = graph->canvas();
        const double a4_y = graph->mapping().note_to_y(69);

        // The press is 3 px below the A4 line and still picks it up, so the hit zone is wider than
        // 3 px.
        mouse(canvas, QEvent::MouseButtonPress, {300, a4_y + 3});
        EXPECT_EQ(graph->dragged_note(), 69);
        EXPECT_EQ(canvas->cursor().shape(), Qt::PointingHandCursor);
        // H / 36 = 20 px is one semitone, so moving up that far asks for the target plus 100
        // cents.
        mouse(canvas, QEvent::MouseMove, {310, a4_y + 3 - H / 36.0});
        ASSERT_EQ(host.slider_moves.size(), 1u);
        EXPECT_EQ(host.slider_moves[0].first, step);
        EXPECT_NEAR(host.slider_moves[0].second, start_target + 100.0, 1e-6);
        EXPECT_EQ(host.keyboard_refreshes, 1);
        // The grid follows the retuned tuning: the line is where the pointer is.
        EXPECT_NEAR(graph->grid()[69 - 41].y, a4_y - H / 36.0, 1e-6);

        // Further moves are measured from where the drag began.
        mouse(canvas, QEvent::MouseMove, {310, a4_y + 3 + H / 72.0});
        // Ten px below the press point is half a semitone down, so this gives -50 cents against
        // the target at the start of the drag, not against the +100 already sent.
        EXPECT_NEAR(host.slider_moves.back().second, start_target - 50.0, 1e-6);

        // Once released, the drag ends and the cursor is unset, and a further move sends nothing:
        // the count stays at two.
        mouse(canvas, QEvent::MouseButtonRelease, {310, a4_y});
        EXPECT_EQ(graph->dragged_note(), std::nullopt);
        EXPECT_FALSE(canvas->testAttribute(Qt::WA_SetCursor));
        mouse(canvas, QEvent::MouseMove, {310, 10});
        EXPECT_EQ(host.slider_moves.size(), 2u);
    }
}

TEST_F(TraceGraphTest, PressAwayFromTheLinesDragsNothing) {
    auto graph = make_graph();
    // A4 is at 160 and G#4 at 180, so 170 lies 10 px from both lines, too far for either.
    mouse(graph->canvas(), QEvent::MouseButtonPress, {300, 170}); // 10 px from A4 and G#4
    mouse(graph->canvas(), QEvent::MouseMove, {300, 100});
    EXPECT_EQ(graph->dragged_note(), std::nullopt);
    EXPECT_TRUE(host.slider_moves.empty());
}

TEST_F(TraceGraphTest, DragFailureIsAWarning) {
    TraceGraphHost failing = test::make_host(tuning, host);
    // The throwing slider callback makes the first move of the drag fail, and the graph has to log
    // a warning instead of letting the exception out.
    failing.update_interval_slider = [](int, double) { throw std::runtime_error("no slider"); };
    TraceGraph broken(failing);
    broken.resize(W + TraceGraph::PIANO_ROLL_WIDTH, H);
    broken.show();
    QApplication::processEvents();
    // y 160 is on the A4 line, so the press starts a drag and the move to 150 calls the failing
    // slider.
    mouse(broken.canvas(), QEvent::MouseButtonPress, {300, 160});
    mouse(broken.canvas(), QEvent::MouseMove, {300, 150});
    mouse(broken.canvas(), QEvent::MouseButtonRelease, {300, 150});
    EXPECT_NE(take_log().find("WARNING | [TunerWindow] Dragging the grid line failed: no slider"),
              std::string::npos);
}

TEST_F(TraceGraphTest, PianoRollPlaysTheKeyUnderThePointerUntilRelease) {
    auto graph = make_graph();
    QWidget* roll = graph->piano_roll();
    // C#4's band is 310 .. 330 px; its upper half in the right 35 % belongs to D4.
    struct Case {
        QPointF pos;
        int note;
    };
    // C#4 is centred at 320: at x 20 it plays 61, at x 70 the upper half gives 62 and the lower
    // half 60, and y 340 is the centre of C4. Each play asks for 10'000.
    const Case cases[] = {{{20, 320}, 61}, {{70, 314}, 62}, {{70, 326}, 60}, {{10, 340}, 60}};
    for (const Case& c : cases) {
        host = {};
        mouse(roll, QEvent::MouseButtonPress, c.pos);
        // A press only plays; the stop comes from the matching release.
        ASSERT_EQ(host.plays, (std::vector<std::pair<int, int>>{{c.note, 10'000}}));
        EXPECT_TRUE(host.stops.empty());
        mouse(roll, QEvent::MouseButtonRelease, c.pos);
        EXPECT_EQ(host.stops, std::vector<int>{c.note});
    }
    // A release without a key pressed stops nothing.
    host = {};
    mouse(roll, QEvent::MouseButtonRelease, {10, 340});
    EXPECT_TRUE(host.stops.empty());
}

TEST_F(TraceGraphTest, HighlightTakesTheColourRule) {
    auto graph = make_graph();
    // Lighting E4 with -22 cents colours its key by that deviation, while the neighbours keep
    // their plain colours.
    graph->redraw_piano_roll(64, -22.0);
    EXPECT_EQ(graph->highlighted_note(), 64);
    QImage roll(TraceGraph::PIANO_ROLL_WIDTH, H, QImage::Format_RGB32);
    {
        QPainter painter(&roll);
        graph->paint_piano_roll(painter);
    }
    // E4 sits at 260; 20 px and 40 px lower are the centres of D#4 and D4.
    const int e4_y = static_cast<int>(graph->mapping().note_to_y(64));
    EXPECT_EQ(roll.pixelColor(20, e4_y), QColor("#6699ff"));
    EXPECT_EQ(roll.pixelColor(20, e4_y + 20), QColor(Qt::black)); // D#4 plain
    EXPECT_EQ(roll.pixelColor(20, e4_y + 40), QColor(Qt::white)); // D4 plain

    // After a retune the last note stays lit, coloured by the deviation handed back.
    graph->refresh_grid(64, 4.0);
    QImage again(TraceGraph::PIANO_ROLL_WIDTH, H, QImage::Format_RGB32);
    {
        QPainter painter(&again);
        graph->paint_piano_roll(painter);
    }
    EXPECT_EQ(again.pixelColor(20, e4_y), QColor("#d4af37"));
}

// A recording 45 cents sharp on four notes.
void play_sharp_recording(TraceGraph& graph) {
    // Each of A3, C4, E4 and G4 gets 12 values cycling through 44, 45 and 46 cents, which averages
    // to 45 cents sharp.
    for (int note : {57, 60, 64, 67})
        for (int i = 0; i < 12; ++i)
            graph.append(equal_hz(note, 45.0 + (i % 3) - 1.0));
}

TEST_F(TraceGraphTest, SuggestionAppliesOffsetsA4AndRange) {
    auto graph = make_graph();
    play_sharp_recording(*graph);
    graph->analyze_and_set_range();
    ASSERT_TRUE(host.learned);
    // The common +45 cents goes into A4, leaving every pitch class offset near zero; the suggested
    // range runs from the lowest to the highest note played, 57 .. 67.
    const auto& [offsets, a4] = *host.learned;
    ASSERT_EQ(offsets.size(), 4u);
    for (const auto& [pc, cents] : offsets)
        EXPECT_NEAR(cents, 0.0, 1.5) << pc;
    ASSERT_TRUE(a4);
    EXPECT_NEAR(*a4, 440.0 * std::exp2(45.0 / 1200.0), 0.5);
    EXPECT_EQ(host.suggested_range, std::make_pair(57, 67));
    EXPECT_NE(
        take_log().find("INFO    | [TunerWindow] ✓ Foreslår intonasjon for 4 tonar: C, E, G, A"),
        std::string::npos);
}

TEST_F(TraceGraphTest, SuggestionReadsTheTonicFromTheHost) {
    // With G as the tonic, G4's +20 cents sets A4 at 20 cents above 440 Hz, and C's +2 becomes 2 -
    // 20 = -18. Six values per note meet the minimum of five.
    tuning.tonic = 7; // G
    auto graph = make_graph();
    for (int i = 0; i < 6; ++i)
        graph->append(equal_hz(67, 20.0));
    for (int note : {60, 64})
        for (int i = 0; i < 6; ++i)
            graph->append(equal_hz(note, 2.0));
    graph->analyze_and_set_range();
    ASSERT_TRUE(host.learned);
    EXPECT_NEAR(1200.0 * std::log2(*host.learned->second / 440.0), 20.0, 1e-6);
    EXPECT_NEAR(host.learned->first.at(0), -18.0, 1e-6);
}

TEST_F(TraceGraphTest, SuggestionFailuresApplyNothing) {
    struct Case {
        const char* name;
        std::vector<double> values;
        const char* line;
    };
    // Four values per note is one short of the minimum of five, while five C4 values spread from
    // -35 to +35 cents are enough in number but too scattered.
    std::vector<double> four_each, scattered;
    for (int note : {60, 62, 64})
        for (int i = 0; i < 4; ++i)
            four_each.push_back(equal_hz(note));
    for (double c : {-35.0, -15.0, 0.0, 15.0, 35.0})
        scattered.push_back(equal_hz(60, c));
    const Case cases[] = {
        {"empty", {}, "INFO    | [TunerWindow] Ingen data å analysere - spel noko først!"},
        {"four each", four_each,
         "ERROR   | [TunerWindow] Ikkje nok data til å analysere intonasjon (treng minst 5 "
         "samples per tone)."},
        {"scattered", scattered,
         "ERROR   | [TunerWindow] Ingen tonar hadde tilstrekkeleg confidence til å foreslå "
         "intonasjon."},
    };
    for (const Case& c : cases) {
        host = {};
        // Each case gets a fresh graph and host, so nothing learned or suggested carries over from
        // the case before.
        auto graph = make_graph();
        for (double f : c.values)
            graph->append(f);
        graph->analyze_and_set_range();
        EXPECT_FALSE(host.learned) << c.name;
        EXPECT_FALSE(host.suggested_range) << c.name;
        EXPECT_NE(take_log().find(c.line), std::string::npos) << c.name;
    }
}

TEST_F(TraceGraphTest, SuggestionWithoutTheMainWindowsOperation) {
    // With no apply_learned_offsets operation, the range is still suggested and a warning is
    // logged, but the success line never appears. This graph is never shown or resized.
    TraceGraphHost partial = test::make_host(tuning, host);
    partial.apply_learned_offsets = nullptr;
    TraceGraph graph(partial);
    play_sharp_recording(graph);
    graph.analyze_and_set_range();
    EXPECT_EQ(host.suggested_range, std::make_pair(57, 67)); // the range still follows
    const std::string log = take_log();
    EXPECT_NE(log.find("WARNING | [TunerWindow] GUI har ikkje apply_learned_offsets metode"),
              std::string::npos);
    EXPECT_EQ(log.find("Foreslår intonasjon for"), std::string::npos);

    // A failing operation ends the suggestion with an error.
    partial.apply_learned_offsets = [](const std::map<int, double>&, std::optional<double>) {
        throw std::runtime_error("slider panel gone");
    };
    host = {};
    TraceGraph failing(partial);
    play_sharp_recording(failing);
    failing.analyze_and_set_range();
    EXPECT_FALSE(host.suggested_range);
    EXPECT_NE(take_log().find(
                  "ERROR   | [TunerWindow] Kunne ikkje analysere intonasjon: slider panel gone"),
              std::string::npos);
}

// For review: a tempered grid, a trace through in-tune, sharp and flat stretches, a lit key and a
// grid line held in a drag.
TEST_F(TraceGraphTest, Screenshot) {
    // Offsets on pitch classes 4, 11 and 6 bend those three grid lines away from equal
    // temperament.
    tuning.set_offset(4, -14.0);
    tuning.set_offset(11, -12.0);
    tuning.set_offset(6, -10.0);
    auto graph = make_graph();
    // The 530 values are A3 wobbling ±3 cents, C4 rising from -5 to -5 + 0.3 * 119 = 30.7 cents,
    // E4 near -28 cents and G4 near +1, which fills the trace with in-tune, sharp and flat
    // stretches.
    for (int i = 0; i < 150; ++i)
        graph->append(equal_hz(57, 3.0 * std::sin(i / 9.0)));
    for (int i = 0; i < 120; ++i)
        graph->append(equal_hz(60, -5.0 + 0.3 * i));
    for (int i = 0; i < 140; ++i)
        graph->append(equal_hz(64, -28.0 + 6.0 * std::sin(i / 5.0)));
    for (int i = 0; i < 120; ++i)
        graph->append(equal_hz(67, 1.0 + 2.0 * std::sin(i / 7.0)));
    graph->redraw_trace();
    graph->redraw_piano_roll(64, -20.0);
    // The press on C5's line keeps a drag held while the image is grabbed; the release afterwards
    // ends it.
    mouse(graph->canvas(), QEvent::MouseButtonPress, {200, graph->mapping().note_to_y(72)});
    ASSERT_EQ(graph->dragged_note(), 72);

    const QString folder = QStringLiteral(ORLUNE_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(graph->grab().save(folder + "/trace_graph.png"));
    mouse(graph->canvas(), QEvent::MouseButtonRelease, {200, 0});
}

// The graph in the scale mode, its host answering for a scale as the tuner window does.
class ScaleRollGraphTest : public TraceGraphTest {
protected:
    // The replaced callbacks capture this, so every call reads the current scale and the current
    // scale_mode flag: clearing the flag makes scale_roll hand back null from then on.
    std::unique_ptr<TraceGraph> make_scale_graph(const test::TestScale& s) {
        scale = std::make_unique<test::RollScale>(s);
        TraceGraphHost h = test::make_host(tuning, host);
        h.ref_freq = [this](int note) { return scale->ref(note); };
        h.scale_roll = [this]() -> std::shared_ptr<const ScaleRoll> {
            return scale_mode ? scale->roll() : nullptr;
        };
        auto graph = std::make_unique<TraceGraph>(std::move(h));
        graph->resize(W + TraceGraph::PIANO_ROLL_WIDTH, H);
        graph->show();
        QApplication::processEvents();
        return graph;
    }
    // In the scale mode, keys are placed by their reference frequency, not at 20 px per semitone,
    // so positions come from freq_to_y.
    double key_y(const TraceGraph& graph, int note) const {
        return graph.mapping().freq_to_y(scale->ref(note));
    }
    std::unique_ptr<test::RollScale> scale;
    bool scale_mode = true;
};

// A key of the roll sounds when pressed, also one above the range's key numbers and one that
// a twelve-tone roll would take for a black key in the right of the roll; the grid's lines
// are the scale's keys, which nothing drags.
TEST_F(ScaleRollGraphTest, RollPlaysTheBandUnderThePointerAndTheGridStays) {
    auto graph = make_scale_graph(test::edo19());
    ASSERT_NE(graph->scale_roll(), nullptr);
    QWidget* roll = graph->piano_roll();
    // Notes 78 and 79 lie above F5 (77), and each note must play and stop exactly itself.
    for (int note : {61, 78, 79, 30}) {
        host = {};
        const QPointF at(70, key_y(*graph, note));
        mouse(roll, QEvent::MouseButtonPress, at);
        EXPECT_EQ(host.plays, (std::vector<std::pair<int, int>>{{note, 10'000}})) << note;
        mouse(roll, QEvent::MouseButtonRelease, at);
        EXPECT_EQ(host.stops, std::vector<int>{note}) << note;
    }
    host = {};
    const double y = key_y(*graph, 79);
    // In the scale mode, a press right on a grid line starts no drag, and a move then changes no
    // slider and refreshes no keyboard.
    mouse(graph->canvas(), QEvent::MouseButtonPress, {200, y});
    EXPECT_EQ(graph->dragged_note(), std::nullopt);
    mouse(graph->canvas(), QEvent::MouseMove, {200, y - 40});
    mouse(graph->canvas(), QEvent::MouseButtonRelease, {200, y - 40});
    EXPECT_TRUE(host.slider_moves.empty());
    EXPECT_EQ(host.keyboard_refreshes, 0);

    // Out of the scale mode the next refresh gives the roll its keys F2 .. F5 back.
    scale_mode = false;
    // The refresh reads scale_roll again; with it null, keys and grid return to one entry for each
    // note from 41 to 77, which is 37.
    graph->refresh_grid(std::nullopt, 0.0);
    EXPECT_EQ(graph->scale_roll(), nullptr);
    EXPECT_EQ(graph->keys().size(), static_cast<std::size_t>(77 - 41 + 1));
    EXPECT_EQ(graph->grid().size(), static_cast<std::size_t>(77 - 41 + 1));
}

// For review: the roll and grid of 19-EDO, 31-EDO and just Bohlen-Pierce with a trace that
// moves through three keys, the last one lit.
TEST_F(ScaleRollGraphTest, Screenshots) {
    struct Shot {
        test::TestScale scale;
        const char* file;
        int keys[3];
    };
    const Shot shots[] = {
        {test::edo19(), "trace_graph_scale_19_edo.png", {60, 66, 71}},
        {test::edo31(), "trace_graph_scale_31_edo.png", {60, 70, 78}},
        {test::bohlen_pierce(), "trace_graph_scale_bohlen_pierce.png", {60, 61, 66}}};
    const QString folder = QStringLiteral(ORLUNE_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    for (const Shot& shot : shots) {
        auto graph = make_scale_graph(shot.scale);
        // The 180 values give 60 to each key through i / 60, wobbling ±4 cents; the last key adds
        // 18 cents, which matches the deviation given to the lit key.
        for (int i = 0; i < 180; ++i)
            graph->append(
                scale->ref(shot.keys[i / 60]) *
                std::exp2((4.0 * std::sin(i / 8.0) + (i / 60 == 2 ? 18.0 : 0.0)) / 1200.0));
        graph->redraw_trace();
        graph->redraw_piano_roll(shot.keys[2], 18.0);
        EXPECT_TRUE(graph->grab().save(folder + "/" + shot.file)) << shot.file;
    }
}

} // namespace
} // namespace orlune
