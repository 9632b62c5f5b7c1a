// The interval sliders on a real engine: a drag applies the targets and retunes a sounding note
// (the bend arrives at the in-memory output) at most every 30 ms of the injected clock; typed
// entries, resets, the tuner's single-step update, the automatic-mode poll, colours and the
// step labels after a tonic change.
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <optional>

#include "gui/widgets/key_colors.hpp"
#include "gui_fixture.hpp"

namespace orlune::test {
namespace {

class SliderPanelTest : public GuiEngineTest {
protected:
    // The last pitch bend sent on a channel, as the message on the wire.
    std::optional<MidiMessage> last_bend(int channel) const {
        std::optional<MidiMessage> found;
        for (const auto& m : sent())
            if (m.type() == MidiType::pitchwheel && m.channel() == channel) found = m;
        return found;
    }
    double target(int step) const {
        return engine->tuning()->custom_targets[static_cast<std::size_t>(step)];
    }
    // A user's move of a slider (a drag ends in the same value change).
    void drag(int step, double cents) {
        panel->slider(step)->setValue(static_cast<int>(cents * SliderPanel::SLIDER_SCALE));
    }
    QString step_labels() const {
        QString all;
        for (int i = 0; i < 12; ++i)
            all += panel->step_label(i)->text() + QLatin1Char('|');
        return all;
    }
};

TEST_F(SliderPanelTest, DragRetunesASoundingNoteAtOnce) {
    press(64); // E, step 4 above C
    pump();
    const int ch = channel_of(64);
    ASSERT_GE(ch, 2);
    backend->clear_all_sent();

    drag(4, -13.7);
    EXPECT_EQ(panel->value_label(4)->text(), "-13.7");
    EXPECT_EQ(panel->entry(4)->text(), "386.3");
    EXPECT_DOUBLE_EQ(target(4), 386.3);
    ASSERT_TRUE(last_bend(ch));
    EXPECT_EQ(*last_bend(ch), bend_cents(ch, -13.7));
    // The sounding key and its record follow the retune; idle keys take the new tint.
    EXPECT_EQ(view->key_item(64)->fill, color_from_cents(-13.7));
    EXPECT_NEAR(state.note_records[64].cents, -13.7, 1e-9);
    EXPECT_EQ(view->key_item(76)->fill, temperament_color(-13.7, false));
    EXPECT_EQ(panel->cell_color(4), slider_color(-13.7));
    EXPECT_EQ(panel->step_label(4)->text(), " 5-");
}

TEST_F(SliderPanelTest, ChangesWithin30msWaitForTheNextApply) {
    press(67);
    pump();
    const int ch = channel_of(67);
    backend->clear_all_sent();

    drag(7, 5.0);
    clock.advance(0.010);
    drag(7, 9.0); // 10 ms later: shown, not applied
    EXPECT_EQ(panel->entry(7)->text(), "709.0");
    EXPECT_DOUBLE_EQ(target(7), 705.0);
    EXPECT_EQ(*last_bend(ch), bend_cents(ch, 5.0));

    clock.advance(0.015); // 25 ms after the first apply: still held back
    drag(2, 1.0);
    EXPECT_DOUBLE_EQ(target(7), 705.0);

    clock.advance(0.010);
    drag(2, 2.0); // the next apply carries every entry
    EXPECT_DOUBLE_EQ(target(7), 709.0);
    EXPECT_DOUBLE_EQ(target(2), 202.0);
    EXPECT_EQ(*last_bend(ch), bend_cents(ch, 9.0));
}

TEST_F(SliderPanelTest, KeyboardStepsMoveTheSliderByTenthsAndWholeCents) {
    panel->slider(3)->setFocus();
    QTest::keyClick(panel->slider(3), Qt::Key_Up);
    EXPECT_EQ(panel->value_label(3)->text(), "+0.1");
    clock.advance(0.05);
    QTest::keyClick(panel->slider(3), Qt::Key_PageDown);
    EXPECT_EQ(panel->value_label(3)->text(), "-0.9");
    EXPECT_EQ(panel->entry(3)->text(), "299.1");
    EXPECT_DOUBLE_EQ(target(3), 299.1);
}

TEST_F(SliderPanelTest, TypedEntryAppliesOnReturnAndMovesItsSlider) {
    press(62);
    pump();
    const int ch = channel_of(62);
    backend->clear_all_sent();
    QLineEdit* e = panel->entry(2);
    e->selectAll();
    QTest::keyClicks(e, "187.5");
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(target(2), 187.5);
    EXPECT_EQ(panel->slider(2)->value(), -125);
    EXPECT_EQ(panel->value_label(2)->text(), "-12.5");
    EXPECT_EQ(*last_bend(ch), bend_cents(ch, -12.5));

    // Beyond the slider's range the slider stops at its end; the entry keeps the target.
    QLineEdit* e1 = panel->entry(1);
    e1->selectAll();
    QTest::keyClicks(e1, "250");
    QTest::keyClick(e1, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(target(1), 250.0);
    EXPECT_EQ(panel->slider(1)->value(), 1000);
    EXPECT_EQ(panel->entry(1)->text(), "250");
}

TEST_F(SliderPanelTest, AnEntryThatIsNotANumberBlocksEveryApply) {
    panel->entry(3)->setText("abc");
    drag(4, 20.0);
    EXPECT_EQ(panel->entry(4)->text(), "420.0");
    EXPECT_DOUBLE_EQ(target(4), 400.0);
    clock.advance(1.0);
    panel->entry(3)->setText("300.0");
    drag(4, 21.0);
    EXPECT_DOUBLE_EQ(target(4), 421.0);
}

TEST_F(SliderPanelTest, RightClickResetsOneStepShiftRightClickResetsAll) {
    drag(4, 20.0);
    clock.advance(1.0);
    drag(9, -15.0);
    clock.advance(1.0);
    ASSERT_DOUBLE_EQ(target(9), 885.0);

    QTest::mouseClick(panel->slider(4), Qt::RightButton);
    EXPECT_EQ(panel->slider(4)->value(), 0);
    EXPECT_EQ(panel->value_label(4)->text(), "+0.0");
    EXPECT_EQ(panel->entry(4)->text(), "400.0");
    EXPECT_DOUBLE_EQ(target(4), 400.0);
    EXPECT_DOUBLE_EQ(target(9), 885.0);
    EXPECT_EQ(panel->cell_color(4), "#23000e");

    clock.advance(1.0);
    QTest::mouseClick(panel->slider(0), Qt::RightButton, Qt::ShiftModifier);
    EXPECT_EQ(panel->slider(9)->value(), 0);
    EXPECT_EQ(panel->entry(9)->text(), "900.0");
    EXPECT_EQ(engine->tuning()->custom_targets, EQUAL_TARGETS);
}

TEST_F(SliderPanelTest, DisplayResetLeavesEntriesAndEngineAlone) {
    drag(5, 30.0);
    clock.advance(1.0);
    sync->reset_sliders_to_zero();
    EXPECT_EQ(panel->slider(5)->value(), 0);
    EXPECT_EQ(panel->value_label(5)->text(), "+0.0");
    EXPECT_EQ(panel->entry(5)->text(), "530.0");
    EXPECT_DOUBLE_EQ(target(5), 530.0);
    EXPECT_EQ(panel->step_label(5)->text(), " 6 ");
}

TEST_F(SliderPanelTest, TunerStepUpdateAppliesAtOnceAndShowsTheFullDeviation) {
    press(62);
    pump();
    drag(0, 1.0); // an apply just now: the tuner's update is not held back by it
    const std::string key_before = view->key_item(62)->fill;
    const int ch = channel_of(62);
    backend->clear_all_sent();
    sync->update_interval_slider(1, 250.0);
    EXPECT_EQ(panel->slider(1)->value(), 1000);
    EXPECT_EQ(panel->value_label(1)->text(), "+150.0");
    EXPECT_EQ(panel->entry(1)->text(), "250.0");
    EXPECT_DOUBLE_EQ(target(1), 250.0);
    sync->update_interval_slider(2, 187.0);
    EXPECT_DOUBLE_EQ(target(2), 187.0);
    EXPECT_EQ(*last_bend(ch), bend_cents(ch, -13.0));
    // Retuned without the window: the key keeps its colour.
    EXPECT_EQ(view->key_item(62)->fill, key_before);

    sync->update_interval_slider(12, 5.0); // ignored
    sync->update_interval_slider(-1, 5.0);
    EXPECT_DOUBLE_EQ(target(0), 1.0);
}

TEST_F(SliderPanelTest, EntriesAndSlidersFollowTheEngineTargets) {
    engine->apply_custom_intervals(JUST_TARGETS, nullptr);
    sync->update_cent_entries();
    EXPECT_EQ(panel->entry(1)->text(), "112.0");
    EXPECT_EQ(panel->entry(10)->text(), "1018.0");
    EXPECT_EQ(panel->value_label(1)->text(), "+12.0");
    EXPECT_EQ(panel->slider(4)->value(), -140);
    EXPECT_EQ(panel->step_label(4)->text(), " 5-");

    panel->entry(3)->setText("291.0");
    sync->sync_eq_from_targets();
    EXPECT_EQ(panel->slider(3)->value(), -90);
}

TEST_F(SliderPanelTest, PollShowsTheSoundingDeviationsInTheAutomaticModes) {
    drag(4, 7.0); // the entries stay as they are through the poll
    engine->activate_tavren_auto(nullptr);
    press(64); // E over C
    pump();
    const double cents = state.note_records.at(64).cents;
    ASSERT_NE(cents, 0.0);

    state.glide_enabled = true; // the glide controller moves the sliders then
    panel->poll_auto_mode();
    EXPECT_EQ(panel->slider(4)->value(), 70);

    state.glide_enabled = false;
    panel->poll_auto_mode();
    EXPECT_EQ(panel->slider(4)->value(), static_cast<int>(std::lround(cents * 10)));
    EXPECT_EQ(panel->value_label(4)->text(), signed_cents_text(cents));
    EXPECT_EQ(panel->slider(0)->value(), 0);
    EXPECT_EQ(panel->entry(4)->text(), "407.0");
    // The cell shows the slider's value, a tenth of a cent at most from the offset.
    EXPECT_EQ(panel->cell_color(4), slider_color(panel->slider_value(4)));
}

TEST_F(SliderPanelTest, PollTimerFollowsANoteWithoutBeingCalled) {
    engine->activate_tavren_auto(nullptr);
    panel->start_auto_mode_visual();
    panel->start_auto_mode_visual(); // a second start changes nothing
    EXPECT_TRUE(panel->auto_mode_poll_running());
    press(64);
    pump();
    QElapsedTimer t;
    t.start();
    while (panel->slider(4)->value() == 0 && t.elapsed() < 5000)
        QTest::qWait(20);
    EXPECT_NE(panel->slider(4)->value(), 0);
}

TEST_F(SliderPanelTest, PollLeavesTheFixedModesAlone) {
    drag(4, 7.0);
    press(64);
    pump();
    panel->poll_auto_mode();
    EXPECT_EQ(panel->slider(4)->value(), 70);
}

TEST_F(SliderPanelTest, StepLabelsFollowTheTonic) {
    EXPECT_EQ(step_labels(), " 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 |10 |11 |12 |");
    engine->set_current_tonic(2);
    sync->refresh_after_tonic_change();
    EXPECT_EQ(step_labels(), "D  |D# |E  |F  |F# |G  |G# |A  |A# |B  |C  |C# |");
    drag(1, 5.0);
    EXPECT_EQ(panel->step_label(1)->text(), "D#+");
    // The entries follow the engine's targets, which stay by step: step 1 keeps its +5.
    engine->set_current_tonic(9);
    sync->refresh_after_tonic_change();
    EXPECT_EQ(panel->entry(1)->text(), "105.0");
    EXPECT_EQ(panel->step_label(1)->text(), "A#+");
    engine->set_current_tonic(std::nullopt);
    sync->refresh_after_tonic_change();
    EXPECT_EQ(panel->step_label(0)->text(), " 1 ");
}

TEST_F(SliderPanelTest, SignsAndColoursAtTheThresholds) {
    struct Case {
        double deviation;
        const char* sign;
        const char* color;
    };
    for (const Case c :
         {Case{0.0, " ", "#23000e"}, Case{0.1, "+", "#23000e"}, Case{-0.1, "-", "#23000e"},
          Case{0.3, "+", "#2e0000"}, Case{10.0, "+", "#651616"}, Case{-50.0, "-", "#557dff"}}) {
        sync->update_interval_slider(6, 600.0 + c.deviation);
        EXPECT_EQ(panel->step_label(6)->text().right(1), c.sign) << c.deviation;
        EXPECT_EQ(panel->cell_color(6), c.color) << c.deviation;
        EXPECT_EQ(panel->cell_border(6), c.color) << c.deviation;
    }
    panel->set_reference_note_pcs({6});
    EXPECT_EQ(panel->cell_border(6), "#ffd090");
    sync->update_interval_slider(6, 610.0);
    EXPECT_EQ(panel->cell_color(6), "#792f0d");
}

TEST_F(SliderPanelTest, ActiveStepsRecomputedAgainstTheNewTonic) {
    for (int n : {61, 64, 68})
        press(n);
    pump();
    state.current_tonic = [] { return std::optional<std::string>(); };
    sync->recompute_active_steps();
    EXPECT_EQ(state.active_steps, (std::set<int>{1, 4, 8}));
    EXPECT_EQ(panel->cell_border(4), "#ffd090");
    state.current_tonic = [] { return std::optional<std::string>("E"); };
    sync->recompute_active_steps();
    EXPECT_EQ(state.active_steps, (std::set<int>{0, 4, 9}));
    EXPECT_EQ(panel->cell_border(1), "#23000e");
}

} // namespace
} // namespace orlune::test
