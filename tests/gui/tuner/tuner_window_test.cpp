// The tuner window on the main window: readouts against the active tuning, the range filter,
// the lock mark, listening, silence, the heavy-redraw throttle, the hand-over of reports from
// the worker thread, and opening and closing.
#include <QAbstractButton>
#include <QCheckBox>
#include <QPointer>
#include <QSpinBox>
#include <QTest>

#include <thread>

#include "audio/tuner_test_signal.hpp"
#include "gui/theme/theme.hpp"
#include "gui/tuner/trace_geometry.hpp"
#include "gui/widgets/pitch_scale_widget.hpp"
#include "scale_fixtures.hpp"
#include "tuner/tuner_fixture.hpp"

namespace orlune::test {
namespace {

const std::vector<std::string> EMPTY_READOUTS(4, "—");

TEST_F(TunerWindowTest, ToneIsShownAgainstTheTemperedTargetOfItsNote) {
    // The tone 12 cents above equal E4.
    flatten_e_by_14_cents();
    open();
    EXPECT_EQ(readouts(), EMPTY_READOUTS);

    const double f = equal_hz(64) * std::exp2(12 / 1200.0);
    feed(pitch(f));
    const double ref = window->api().get_ref_freq_for_midi(64);
    EXPECT_EQ(readouts(),
              (std::vector<std::string>{tuner::format_one_decimal(f),
                                        tuner::format_one_decimal(ref), "-14.0", "+26.0"}));
    ASSERT_EQ(graph->piano_rolls.size(), 1u);
    EXPECT_EQ(graph->piano_rolls[0].first, 64);
    EXPECT_NEAR(graph->piano_rolls[0].second, 26.0, 1e-9);
    EXPECT_EQ(graph->appended, std::vector<double>{f});
    EXPECT_EQ(graph->trace_redraws, 1);
    EXPECT_EQ(tuner->last_detected_note(), 64);
}

TEST_F(TunerWindowTest, NoteOutsideTheRangeChangesNothing) {
    open();
    feed(pitch(440.0));
    const auto shown = readouts();
    const double scale_pos = tuner->pitch_scale()->scale().smoothed();
    const std::size_t calls = graph->calls();
    for (double hz : {equal_hz(40), equal_hz(78), equal_hz(100)}) // below F2, above F5
        feed(pitch(hz), 0.05);
    EXPECT_EQ(readouts(), shown);
    EXPECT_EQ(tuner->pitch_scale()->scale().smoothed(), scale_pos);
    EXPECT_EQ(graph->calls(), calls);

    // The choosers move the range: A4 is now above it, and the graph is told.
    tuner->range_high_box()->setValue(60);
    EXPECT_EQ(tuner->settings().range_high, 60);
    EXPECT_EQ(graph->ranges.back(), std::make_pair(41, 60));
    feed(pitch(equal_hz(62)), 0.05);
    EXPECT_EQ(readouts(), shown);
    // Low chosen at or above high pushes high to low + 1, shown in its chooser.
    tuner->range_low_box()->setValue(65);
    EXPECT_EQ(graph->ranges.back(), std::make_pair(65, 66));
    EXPECT_EQ(tuner->range_high_box()->text(), "F#4");
    EXPECT_EQ(tuner->range_low_box()->text(), "F4");
}

TEST_F(TunerWindowTest, LockMarkAfterTheLockTimeAndAnExcursionRestartsIt) {
    open();
    const double f = equal_hz(69) * std::exp2(4 / 1200.0); // +4 cents
    feed(pitch(f, 3.0), 0.0);
    EXPECT_EQ(readout(3), "+4.0");
    feed(pitch(f, 3.0), 0.2);
    EXPECT_EQ(readout(3), "+4.0");
    feed(pitch(f, 3.0), 0.15);
    EXPECT_EQ(readout(3), "+3.0 ✓");
    feed(pitch(f, 12.0), 0.05); // the average strays beyond the 10-cent threshold
    EXPECT_EQ(readout(3), "+4.0");
    feed(pitch(f, 3.0), 0.05);
    feed(pitch(f, 3.0), 0.25);
    EXPECT_EQ(readout(3), "+4.0");
    feed(pitch(f, 3.0), 0.06);
    EXPECT_EQ(readout(3), "+3.0 ✓");
}

TEST_F(TunerWindowTest, ListeningOffFreezesReadoutsScaleAndGraph) {
    open();
    feed(pitch(440.0));
    const auto shown = readouts();
    const double pos = tuner->pitch_scale()->scale().smoothed();
    const std::size_t calls = graph->calls();
    tuner->listening_toggle()->click();
    EXPECT_FALSE(tuner->settings().listening);
    for (int i = 0; i < 10; ++i)
        feed(pitch(equal_hz(72.3)), 0.05);
    EXPECT_EQ(readouts(), shown);
    EXPECT_EQ(tuner->pitch_scale()->scale().smoothed(), pos);
    EXPECT_EQ(graph->calls(), calls);
    // Silence still clears the readouts.
    feed(TunerReport{});
    EXPECT_EQ(readouts(), EMPTY_READOUTS);
    tuner->listening_toggle()->click();
    feed(pitch(440.0));
    EXPECT_EQ(readout(0), "440.0");
}

TEST_F(TunerWindowTest, SilenceClearsReadoutsAndSettlesTheScaleOnTheCentreNote) {
    open();
    for (int i = 0; i < 40; ++i)
        feed(pitch(equal_hz(64.3)));
    const auto& scale = tuner->pitch_scale()->scale();
    EXPECT_EQ(scale.centre_note(), 64);
    for (int i = 0; i < 60; ++i)
        feed(TunerReport{});
    EXPECT_EQ(readouts(), EMPTY_READOUTS);
    EXPECT_NEAR(scale.smoothed(), 64.0, 1e-3);
}

TEST_F(TunerWindowTest, HeavyRedrawsAtMostOncePer33Ms) {
    open();
    // A report every 10 ms for one second: the piano roll and the trace are redrawn at 0, 40,
    // 80, ... ms; every value reaches the trace buffer.
    for (int i = 0; i <= 100; ++i)
        feed(pitch(440.0 + (i % 7)), i == 0 ? 0.0 : 0.01);
    EXPECT_EQ(graph->appended.size(), 101u);
    EXPECT_EQ(graph->trace_redraws, 26);
    EXPECT_EQ(graph->piano_rolls.size(), 26u);
    EXPECT_EQ(tuner->heavy_redraws(), 26);
    // Readouts follow every report.
    EXPECT_EQ(readout(0), tuner::format_one_decimal(440.0 + 100 % 7));
}

TEST_F(TunerWindowTest, ReportsFromTheWorkerReachTheUiThreadAndDieWithTheWindow) {
    open();
    std::thread worker([this] { tuner->on_update(pitch(440.0)); });
    worker.join();
    EXPECT_EQ(readout(0), "—"); // handed over, not drawn on the worker
    QCoreApplication::processEvents();
    EXPECT_EQ(readout(0), "440.0");

    // Queued, then the window closes before the UI thread gets to it.
    std::thread late([this] { tuner->on_update(pitch(450.0)); });
    late.join();
    window->toggle_tuner();
    QCoreApplication::processEvents();
    EXPECT_FALSE(tuner->is_open());
    // Reopened, the earlier report still does not show.
    window->toggle_tuner();
    QCoreApplication::processEvents();
    EXPECT_EQ(readouts(), EMPTY_READOUTS);
}

TEST_F(TunerWindowTest, OpeningStartsTheServiceAndClosingThroughTheMainWindowStopsIt) {
    const std::size_t threads_before = thread_count();
    window->set_mode_label("Werckmeister III");
    drain();
    open();
    EXPECT_EQ(tuner->temperament_label()->text(), "Werckmeister III");
    ASSERT_NE(tuner->service(), nullptr);
    EXPECT_TRUE(tuner->service()->running());
    EXPECT_TRUE(audio->is_open());
    EXPECT_EQ(audio->last_open()->device, 0); // the first device: none is marked default
    EXPECT_EQ(audio->last_open()->sample_rate, 48000.0);
    EXPECT_EQ(tuner->service()->level_db_threshold.load(), -30.0);
    EXPECT_NEAR(tuner->settings().speed, 33.3, 0.05);
    // While open, the grid refresh is the tuner's.
    ASSERT_TRUE(window->api().refresh_tuner_grid);
    window->api().refresh_tuner_grid();
    EXPECT_EQ(graph->grid_refreshes.size(), 1u);

    window->toggle_tuner();
    EXPECT_FALSE(tuner->is_open());
    EXPECT_EQ(tuner->service(), nullptr);
    EXPECT_FALSE(audio->is_open());
    EXPECT_FALSE(window->api().refresh_tuner_grid);
    for (int i = 0; i < 100 && thread_count() > threads_before; ++i)
        QTest::qWait(10);
    EXPECT_EQ(thread_count(), threads_before);

    // The close icon and the window manager's close button close as well.
    open();
    tuner->close_button()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(tuner->is_open());
    EXPECT_FALSE(audio->is_open());
    open();
    QPointer<QWidget> frame = tuner->frame();
    frame->close();
    EXPECT_FALSE(tuner->is_open());
    EXPECT_FALSE(audio->is_open());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.isNull());
}

TEST_F(TunerWindowTest, TuningChangesRedrawTheGridAtTheNewReferences) {
    open();
    feed(pitch(440.0));
    const std::size_t before = graph->grid_refreshes.size();
    window->api().select_temperament("Werckmeister III");
    drain();
    ASSERT_GT(graph->grid_refreshes.size(), before);
    // The last detected note stays lit with its last deviation.
    EXPECT_EQ(graph->grid_refreshes.back().first, 69);
    EXPECT_NEAR(graph->grid_refreshes.back().second, 0.0, 1e-9);
    const std::size_t after_mode = graph->grid_refreshes.size();
    window->a4_entry()->setText("442");
    QTest::keyClick(window->a4_entry(), Qt::Key_Return);
    drain();
    EXPECT_GT(graph->grid_refreshes.size(), after_mode);
}

TEST_F(TunerWindowTest, StartFailureIsShownInTheHzReadout) {
    audio->fail_open(0);
    audio->fail_open(std::nullopt);
    open();
    EXPECT_NE(readout(0).find("Klarte ikkje opne lydinngang."), std::string::npos);
    EXPECT_FALSE(tuner->running());
    // Still usable: the grid refresh works and the window closes cleanly.
    window->api().refresh_tuner_grid();
    EXPECT_EQ(graph->grid_refreshes.size(), 1u);
    window->toggle_tuner();
    EXPECT_FALSE(tuner->is_open());
}

TEST_F(TunerWindowTest, MissingIconsFallBackToTextWidgets) {
    TempDir empty;
    const QString before = icon_root();
    set_icon_root(QString::fromStdString(empty.path().string()));
    open();
    set_icon_root(before);
    auto* listening = qobject_cast<QCheckBox*>(tuner->listening_toggle());
    ASSERT_NE(listening, nullptr);
    EXPECT_EQ(listening->text(), "Aktiv");
    EXPECT_TRUE(listening->isChecked());
    EXPECT_EQ(tuner->white_graph_toggle()->text(), "Kvit graf");
    EXPECT_EQ(tuner->suggest_button()->text(), "Foreslå intonasjon");
    EXPECT_EQ(tuner->clear_button()->text(), "Tøm graf");
    EXPECT_EQ(tuner->close_button()->text(), "Lukk");
    tuner->white_graph_toggle()->click();
    EXPECT_TRUE(tuner->settings().white_graph);
    EXPECT_TRUE(graph->host.white_graph());
    tuner->clear_button()->click();
    tuner->suggest_button()->click();
    EXPECT_EQ(graph->clears, 1);
    EXPECT_EQ(graph->analyses, 1);
}

TEST_F(TunerWindowTest, SuggestedRangeGoesIntoTheChoosers) {
    open();
    graph->host.apply_suggested_range(48, 48);
    EXPECT_EQ(tuner->range_low_box()->text(), "C3");
    EXPECT_EQ(tuner->range_high_box()->text(), "C#3");
    EXPECT_EQ(graph->ranges.back(), std::make_pair(48, 49));
    EXPECT_DOUBLE_EQ(graph->host.ref_freq(69), window->api().get_ref_freq_for_midi(69));
}

TEST_F(TunerWindowTest, LanguageChangeRetitlesTheWindow) {
    open();
    EXPECT_EQ(tuner->frame()->windowTitle(), "Tuner (mikrofon)");
    set_language("en");
    window->refresh_language();
    EXPECT_EQ(tuner->frame()->windowTitle(), "Tuner (microphone)");
}

// The scale mode: the range counts pitches, so a key numbered above the range is heard when it
// sounds inside it; the choosers reach every key of a scale, and go back to C0 .. C8 (the range
// with them) when the scale is left.
TEST_F(TunerWindowTest, ScaleModeRangeCountsPitchesAndTheChoosersReachEveryKey) {
    engine->load_scale(make_test_tuning(edo19(), engine->get_a4()), window.get());
    drain();
    open();
    ASSERT_TRUE(graph->host.scale_roll);
    const auto roll = graph->host.scale_roll();
    ASSERT_NE(roll, nullptr);
    EXPECT_EQ(roll->keys.size(), 128u);
    EXPECT_EQ(tuner->range_high_box()->maximum(), 108);

    // Key 79 sounds an octave above C4, inside F2 .. F5 although 79 is above 77.
    feed(pitch(equal_hz(72)));
    EXPECT_EQ(readout(1), tuner::format_one_decimal(equal_hz(72)));
    ASSERT_FALSE(graph->piano_rolls.empty());
    EXPECT_EQ(graph->piano_rolls.back().first, 79);
    // Key 98 sounds two octaves above C4, above F5: nothing changes.
    const std::size_t calls = graph->calls();
    feed(pitch(equal_hz(84)), 0.05);
    EXPECT_EQ(graph->calls(), calls);

    // Just Bohlen-Pierce from key 60: its keys sound from -27.7 to 158.1 semitones.
    engine->load_scale(make_test_tuning(bohlen_pierce(), engine->get_a4()), window.get());
    drain();
    EXPECT_EQ(tuner->range_low_box()->minimum(), -28);
    EXPECT_EQ(tuner->range_high_box()->maximum(), 159);
    tuner->range_high_box()->setValue(150);
    EXPECT_EQ(tuner->range_high_box()->text(), "F#11");
    tuner->range_low_box()->setValue(-25);
    EXPECT_EQ(tuner->range_low_box()->text(), "B-4");
    EXPECT_EQ(graph->ranges.back(), std::make_pair(-25, 150));

    window->api().temper_intervals_12tet();
    drain();
    EXPECT_EQ(tuner->range_low_box()->minimum(), 12);
    EXPECT_EQ(tuner->range_high_box()->maximum(), 108);
    EXPECT_EQ(graph->ranges.back(), std::make_pair(12, 108));
    EXPECT_EQ(graph->host.scale_roll(), nullptr);
}

} // namespace
} // namespace orlune::test
