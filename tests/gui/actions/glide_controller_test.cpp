// The glide controller on the real slider panel and a manual clock: the slider range, the
// instant form and its 0.2 s lock, the smoothing per step (shared by the octaves of a class),
// the step counted from the tonic, the edit guard and the recolour throttle.
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include "gui/actions/glide_controller.hpp"
#include "gui/widgets/key_colors.hpp"
#include "gui_fixture.hpp"

namespace orlune::test {
namespace {

class GlideControllerTest : public GuiEngineTest {
protected:
    void SetUp() override {
        GuiEngineTest::SetUp();
        glide = std::make_unique<GlideController>(*api, state, clock, panel.get());
    }
    void TearDown() override {
        glide.reset();
        GuiEngineTest::TearDown();
    }
    QString shown(int step) const { return panel->value_label(step)->text(); }
    std::unique_ptr<GlideController> glide;
};

TEST_F(GlideControllerTest, ValuesBeyondTheSliderRangeMoveNothing) {
    glide->do_glide_slider_update(64, 150.0);
    glide->do_glide_slider_update(64, -100.5, true);
    EXPECT_EQ(panel->slider(4)->value(), 0);
    EXPECT_EQ(shown(4), panel->value_label(0)->text());
    // The limit itself is shown.
    glide->do_glide_slider_update(64, -100.0, true);
    EXPECT_EQ(shown(4), "-100.0");
}

TEST_F(GlideControllerTest, InstantUpdateShowsAtOnceAndHoldsGlidesBackFor200ms) {
    glide->do_glide_slider_update(64, 14.0, /*instant=*/true);
    EXPECT_EQ(panel->slider(4)->value(), 140);
    EXPECT_EQ(shown(4), "+14.0");
    clock.advance(0.19);
    glide->do_glide_slider_update(64, -30.0);
    glide->do_glide_slider_update(76, -30.0); // E an octave up: the same slider
    EXPECT_EQ(shown(4), "+14.0");
    // The lock has run out: the glide smooths from the instant value.
    clock.advance(0.02);
    glide->do_glide_slider_update(64, -30.0);
    EXPECT_EQ(shown(4), "+0.8"); // 14 + 0.3 * (-30 - 14)
}

TEST_F(GlideControllerTest, GlidesAreSmoothedPerStep) {
    std::vector<QString> seen;
    for (double cents : {0.0, 10.0, 10.0}) {
        glide->do_glide_slider_update(62, cents);
        seen.push_back(shown(2));
    }
    EXPECT_EQ(seen, (std::vector<QString>{"+0.0", "+3.0", "+5.1"}));
    EXPECT_EQ(panel->slider(2)->value(), 51);

    // Two notes of one class share the smoothing; another class starts afresh.
    glide->do_glide_slider_update(67, 10.0);
    glide->do_glide_slider_update(79, 20.0);
    EXPECT_EQ(shown(7), "+13.0");
    glide->do_glide_slider_update(69, -8.0);
    EXPECT_EQ(shown(9), "-8.0");
}

TEST_F(GlideControllerTest, StepCountsFromTheTonic) {
    state.current_tonic = [] { return std::optional<std::string>("D"); };
    glide->do_glide_slider_update(64, 6.0, true); // E is step 2 above D
    EXPECT_EQ(shown(2), "+6.0");
    EXPECT_EQ(panel->slider(4)->value(), 0);
    state.current_tonic = [] { return std::optional<std::string>("-"); };
    glide->do_glide_slider_update(64, -7.0, true); // no tonic: the pitch class
    EXPECT_EQ(shown(4), "-7.0");
}

TEST_F(GlideControllerTest, MovingASliderNeitherRetunesNorTouchesTheEntries) {
    const auto targets = api->get_current_targets();
    const QString entry = panel->entry(4)->text();
    glide->do_glide_slider_update(64, 20.0, true);
    QTest::qWait(60); // past the panel's apply delay
    EXPECT_EQ(api->get_current_targets(), targets);
    EXPECT_EQ(panel->entry(4)->text(), entry);
}

TEST_F(GlideControllerTest, RecoloursAtMostEvery67ms) {
    glide->do_glide_slider_update(64, 40.0, true);
    EXPECT_EQ(panel->cell_color(4), slider_color(40.0));
    clock.advance(0.05);
    glide->do_glide_slider_update(67, -60.0, true);
    EXPECT_EQ(panel->slider(7)->value(), -600);
    EXPECT_NE(panel->cell_color(7), slider_color(-60.0)); // not yet
    clock.advance(0.02);
    glide->do_glide_slider_update(67, -60.0, true);
    EXPECT_EQ(panel->cell_color(7), slider_color(-60.0));
}

} // namespace
} // namespace orlune::test
