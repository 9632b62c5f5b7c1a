// The mode label: the text rule in both languages, fitting the text into the label, and the
// tip that shows a shortened text in full.
#include <QEnterEvent>
#include <QFontMetrics>

#include "gui/main_window/mode_label.hpp"
#include "gui/main_window/mode_label_widget.hpp"
#include "window_fixture.hpp"

namespace orlune::test {
namespace {

// One row of the rule table: a case name for failure messages, the label inputs, and the expected
// Nynorsk and English texts.
struct RuleCase {
    const char* what;
    ModeLabelInputs in;
    const char* nn;
    const char* en;
};

// Builds inputs for a fixed mode with custom_intervals set, so each case starts from a named mode
// with an optional tonic. The other fields keep their defaults.
ModeLabelInputs fixed(std::string name, std::optional<std::string> tonic = std::nullopt) {
    ModeLabelInputs in;
    in.custom_intervals = true;
    in.mode_name = std::move(name);
    in.tonic = std::move(tonic);
    return in;
}

TEST(ModeLabelRule, EveryModeInBothLanguages) {
    ModeLabelInputs strict;
    strict.consonance = true;
    ModeLabelInputs mild = strict;
    mild.strict = false;
    // A consonance mode wins over a stale fixed-mode flag.
    mild.custom_intervals = true;
    // Analysis is active here, so its filename wins over both the tonic C and the loaded preset
    // name.
    ModeLabelInputs analyzed = fixed("Eigendefinert", "C");
    analyzed.analyzed_active = true;
    analyzed.analyzed_filename = "opptak.wav";
    analyzed.loaded_preset_name = "Mi stemming";
    // The filename is set but analysis is not active, so the preset name shows. In English the
    // mode name "Eigendefinert" becomes "Custom" only in this preset form.
    ModeLabelInputs stale_analysis = fixed("Eigendefinert");
    stale_analysis.analyzed_filename = "opptak.wav"; // not active
    stale_analysis.loaded_preset_name = "Mi stemming";
    // The preset name is ignored because the mode is not the custom one.
    ModeLabelInputs preset_elsewhere = fixed("Werckmeister III");
    preset_elsewhere.loaded_preset_name = "Mi stemming";
    // A scale's label as it stands, without the tonic its keys do not follow.
    ModeLabelInputs scale = fixed("19 equal steps", "D");
    scale.scale_mode = true;
    // With a relay field set, it is shown instead of the current field "C-dur".
    ModeLabelInputs tavren;
    tavren.mode_name = "Tavren";
    tavren.relay_field = "G-dur / E-moll";
    tavren.current_field = "C-dur";
    // Adding a tonic drops the "Auto-Reint" wording and puts the tonic before the field.
    ModeLabelInputs tavren_tonic = tavren;
    tavren_tonic.tonic = "C#";
    // Without a relay field, the text falls back to the current field.
    ModeLabelInputs tavren_no_relay;
    tavren_no_relay.mode_name = "Tavren";
    tavren_no_relay.current_field = "D-dur";

    const RuleCase cases[] = {
        {"strict", strict, "Streng Konsonans", "Strict Consonance"},
        {"mild", mild, "Mild Konsonans", "Mild Consonance"},
        {"custom", fixed("Eigendefinert"), "Eigendefinert", "Eigendefinert"},
        {"custom with tonic", fixed("Eigendefinert", "F#"), "Eigendefinert (grunntone F#)",
         "Eigendefinert (tonic F#)"},
        {"analysed", analyzed, "Analysert temperatur (opptak.wav)",
         "Analyzed Temperament (opptak.wav)"},
        {"preset", stale_analysis, "Eigendefinert (Mi stemming)", "Custom (Mi stemming)"},
        {"temperament", fixed("Werckmeister III", "F"), "Werckmeister III (grunntone F)",
         "Werckmeister III (tonic F)"},
        {"preset name only for custom", preset_elsewhere, "Werckmeister III", "Werckmeister III"},
        {"scale mode", scale, "Skalamodus: 19 equal steps", "Scale mode: 19 equal steps"},
        {"tavren", tavren, "Tavren Auto-Reint (field: G-dur / E-moll)",
         "Tavren Auto-Just (field: G-dur / E-moll)"},
        {"tavren with tonic", tavren_tonic, "Tavren (grunntone C#, field: G-dur / E-moll)",
         "Tavren (tonic C#, field: G-dur / E-moll)"},
        {"tavren without relay", tavren_no_relay, "Tavren Auto-Reint (field: D-dur)",
         "Tavren Auto-Just (field: D-dur)"},
    };
    // The language is switched before each call, so every case is checked in both languages.
    for (const auto& c : cases) {
        set_language("nn");
        EXPECT_EQ(mode_label_text(c.in), c.nn) << c.what;
        set_language("en");
        EXPECT_EQ(mode_label_text(c.in), c.en) << c.what;
    }
    // Leaves the language at nn, so a later test does not start in English.
    set_language("nn");
}

TEST_F(WindowTest, LabelFollowsTheEngineModes) {
    // Drains queued work before reading, so the label reflects the last engine change.
    auto label = [&] {
        drain();
        return window->mode_label()->full_text().toStdString();
    };
    EXPECT_EQ(label(), "Eigendefinert");
    window->api().select_temperament("Werckmeister III");
    window->set_tonic_from_menu("F");
    EXPECT_EQ(label(), "Werckmeister III (grunntone F)");
    // Clears the tonic first; otherwise the Tavren text would take the tonic form instead of
    // "Auto-Reint".
    window->set_tonic_from_menu(std::nullopt);
    window->api().activate_tavren_auto();
    // The field is set directly on the relay system and the label is refreshed by hand. RF2 shows
    // as "G-dur / E-moll".
    engine->relay_system()->set_active_field_directly(PitchField::RF2);
    window->refresh_mode_label();
    EXPECT_EQ(label(), "Tavren Auto-Reint (field: G-dur / E-moll)");
    window->api().activate_mild_consonance();
    EXPECT_EQ(label(), "Mild Konsonans");
    set_language("en");
    // Changing the language alone does not redraw the label; refresh_language rebuilds the text.
    window->refresh_language();
    EXPECT_EQ(label(), "Mild Consonance");
}

class ModeLabelWidgetTest : public ::testing::Test {
protected:
    // A fixed 200 px width, shown and laid out before any text is set, gives a known space to fit
    // the text into.
    void SetUp() override {
        label.setFixedWidth(200);
        label.show();
        QCoreApplication::processEvents();
    }
    void enter() {
        // A synthetic enter at (5, 5) for the local, scene and global points, which is enough to
        // trigger the tip.
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(&label, &event);
    }
    void leave() {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(&label, &event);
    }
    // Measures text in the label's own font, so widths compare in the same units the label fits
    // by.
    int advance(const QString& s) const { return QFontMetrics(label.font()).horizontalAdvance(s); }

    ModeLabelWidget label;
};

TEST_F(ModeLabelWidgetTest, LongTextIsCutToTheLongestFittingPrefixWithEllipsis) {
    const QString full =
        "Tavren (grunntone C#, field: A-dur / Fiss-moll) and a good deal more text";
    label.set_full_text(full);
    ASSERT_TRUE(label.truncated());
    const QString shown = label.text();
    ASSERT_TRUE(shown.endsWith("…"));
    const QString prefix = shown.chopped(1);
    EXPECT_TRUE(full.startsWith(prefix));
    // The test assumes a 4 px margin. At 200 px wide, the text plus ellipsis must fit in 196 px.
    const int available = label.width() - 4;
    EXPECT_LE(advance(shown), available);
    // One character more would not fit.
    EXPECT_GT(advance(full.left(prefix.size() + 1) + "…"), available);

    enter();
    ASSERT_NE(label.tooltip_window(), nullptr);
    EXPECT_EQ(label.tooltip_window()->text(), full);
    EXPECT_TRUE(label.tooltip_window()->isVisible());
    // The tip sits 2 px below the label's bottom-left corner, in screen coordinates.
    const QPoint below = label.mapToGlobal(QPoint(0, label.height() + 2));
    EXPECT_EQ(label.tooltip_window()->pos(), below);
    leave();
    // Leaving destroys the tip window instead of just hiding it.
    EXPECT_EQ(label.tooltip_window(), nullptr);

    // Wider again: the whole text, no tip.
    label.setFixedWidth(advance(full) + 10);
    QCoreApplication::processEvents();
    EXPECT_EQ(label.text(), full);
    EXPECT_FALSE(label.truncated());
}

TEST_F(ModeLabelWidgetTest, TextThatFitsShowsNoTip) {
    label.set_full_text("Mild");
    EXPECT_EQ(label.text(), "Mild");
    EXPECT_FALSE(label.truncated());
    enter();
    // When the text fits, entering the label creates no tip window.
    EXPECT_EQ(label.tooltip_window(), nullptr);
}

// At 20 px a long full text leaves the previously set text unchanged.
TEST_F(ModeLabelWidgetTest, ANarrowUnlaidLabelKeepsItsText) {
    label.setFixedWidth(20);
    QCoreApplication::processEvents();
    label.setText("old");
    label.set_full_text("A text far too long for twenty pixels");
    EXPECT_EQ(label.text(), "old");
}

} // namespace
} // namespace orlune::test
