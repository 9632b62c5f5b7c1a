// The Tavren relay panel: lamp colours of a field and a sounding note, the field label, the
// notice outside the Tavren mode, the language, the state kept while closed, and the lamps the
// real relay system lights for RF1 when a note is played through the engine.
#include <QPushButton>

#include "panels/panels_fixture.hpp"

namespace orlune::test {
namespace {

constexpr const char* GREY = "#333333";
constexpr const char* LIT = "#995500";
constexpr const char* GOLD = "#FFD700";

class RelayPanelTest : public PanelsTest {
protected:
    // The G key's way: the engine switches to Tavren and the panel opens.
    TavrenRelayPanel& open_panel() {
        window->toggle_tavren_automat_settings();
        drain();
        auto* panel = dynamic_cast<TavrenRelayPanel*>(window->relay_panel());
        EXPECT_NE(panel, nullptr);
        EXPECT_TRUE(panel->is_open());
        return *panel;
    }
    static RelayStatus status(std::set<int> sm, std::set<int> z, std::set<int> sh,
                              std::map<int, int> sounding) {
        RelayStatus s;
        s.sm_notes = std::move(sm);
        s.z_notes = std::move(z);
        s.sh_notes = std::move(sh);
        for (const auto& [pc, variant] : sounding) {
            s.active_notes.insert(pc);
            s.active_notes_with_variants[static_cast<std::size_t>(pc)] = variant;
        }
        return s;
    }
    // What every lamp should show: gold for the sounding variant, lit where allowed.
    static void expect_lamps(const TavrenRelayPanel& panel, const RelayStatus& s) {
        const std::set<int>* rows[] = {&s.sm_notes, &s.z_notes, &s.sh_notes};
        for (int v = 0; v < 3; ++v)
            for (int pc = 0; pc < 12; ++pc) {
                const char* want = s.active_notes_with_variants[pc] == v ? GOLD
                                   : rows[v]->count(pc)                  ? LIT
                                                                         : GREY;
                EXPECT_EQ(panel.lamp_color(v, pc), want) << "variant " << v << " class " << pc;
            }
    }
    // The colour on screen in the middle of a lamp's left edge (away from its text).
    static QColor lamp_pixel(const TavrenRelayPanel& panel, const QImage& grab, int v, int pc) {
        QLabel* lamp = panel.lamp(v, pc);
        const QPoint p = lamp->mapTo(panel.window(), QPoint(5, lamp->height() / 2));
        return grab.pixelColor(p * grab.devicePixelRatio());
    }
};

TEST_F(RelayPanelTest, FieldAndSoundingNoteLightTheirLamps) {
    TavrenRelayPanel& panel = open_panel();
    panel.update_active_field(1);
    const RelayStatus s = status({0, 4}, {0, 2}, {}, {{4, 0}}); // Sm {C, E}, Z {C, D}, E on Sm
    panel.update_relay_notes(s);
    EXPECT_FALSE(panel.inactive_notice()->isVisible());
    EXPECT_EQ(panel.field_label()->text(), "RF1: C-dur/A-moll");
    expect_lamps(panel, s);

    // The screen shows those colours.
    panel.window()->resize(600, 260);
    QApplication::processEvents();
    const QImage grab = panel.window()->grab().toImage();
    EXPECT_EQ(lamp_pixel(panel, grab, 0, 4), QColor(GOLD));
    EXPECT_EQ(lamp_pixel(panel, grab, 0, 0), QColor(LIT));
    EXPECT_EQ(lamp_pixel(panel, grab, 1, 2), QColor(LIT));
    EXPECT_EQ(lamp_pixel(panel, grab, 2, 4), QColor(GREY));
    screenshot(panel.window(), "relay_panel_rf1_nn");

    for (int field : {0, 13}) {
        panel.update_active_field(field);
        EXPECT_EQ(panel.field_label()->text(), "Ingen felt aktivt") << field;
    }
}

TEST_F(RelayPanelTest, OutsideTavrenTheNoticeCoversGreyLamps) {
    TavrenRelayPanel& panel = open_panel();
    panel.update_active_field(3);
    panel.update_relay_notes(status({1}, {2}, {3}, {{2, 1}}));
    engine->activate_custom_mode(window.get());
    drain();
    EXPECT_TRUE(panel.inactive_notice()->isVisible());
    EXPECT_EQ(panel.inactive_notice()->text(), "Panelet er kun aktivt i Tavren Auto-Reint modus");
    EXPECT_EQ(panel.field_label()->text(), "Ingen felt aktivt");
    for (int v = 0; v < 3; ++v)
        for (int pc = 0; pc < 12; ++pc)
            EXPECT_EQ(panel.lamp_color(v, pc), GREY);
    const QWidget* container = panel.inactive_notice()->parentWidget();
    EXPECT_EQ(panel.inactive_notice()->geometry(),
              QRect(0, 0, container->width(), container->height() * 85 / 100));
    screenshot(panel.window(), "relay_panel_inactive_nn");

    // Back in Tavren the notice goes at once and the kept state shows.
    window->toggle_tavren_automat_settings(); // closes the window, switches to Tavren
    drain();
    panel.show();
    EXPECT_FALSE(panel.inactive_notice()->isVisible());
    EXPECT_EQ(panel.lamp_color(1, 2), GOLD);
    EXPECT_EQ(panel.lamp_color(2, 3), LIT);
}

TEST_F(RelayPanelTest, EnglishFieldNameAndStateKeptWhileClosed) {
    TavrenRelayPanel& panel = open_panel();
    panel.update_active_field(5);
    set_language("en");
    window->refresh_language();
    EXPECT_EQ(panel.field_label()->text(), "RF5: E major/C# minor");
    EXPECT_EQ(panel.window()->windowTitle(), "Tavren Retuning Automaton");
    screenshot(panel.window(), "relay_panel_rf5_en");

    // Closed by its own button; what arrives meanwhile shows on reopening.
    QTest::mouseClick(panel.window()->findChild<QPushButton*>("close_button"), Qt::LeftButton);
    drain();
    EXPECT_FALSE(panel.is_open());
    RelayStatus s = status({7}, {7, 11}, {}, {{11, 1}});
    s.active_field = 2;
    window->update_tavren_relay_status(s);
    drain();
    panel.show();
    EXPECT_EQ(panel.field_label()->text(), "RF2: G major/E minor");
    expect_lamps(panel, s);
}

TEST_F(RelayPanelTest, ANotePlayedInRf1LightsTheFieldsVariantsFromTheRelaySystem) {
    TavrenRelayPanel& panel = open_panel();
    ASSERT_TRUE(engine->tuning()->is_tavren_mode());
    engine->handle_message(MidiMessage::note_on(1, 64, 100), "kbd", 1); // E4
    drain();
    const auto& records = engine->active_notes_snapshot();
    ASSERT_EQ(records.size(), 1u);
    const auto variant = records.begin()->record.variant;
    ASSERT_TRUE(variant.has_value());

    // RF1's table entry: Sm C# E F A A#; Z C D D# E G G# A# B; Sh C# D E F F# G G# A B.
    RelayStatus want = status({1, 4, 5, 9, 10}, {0, 2, 3, 4, 7, 8, 10, 11},
                              {1, 2, 4, 5, 6, 7, 8, 9, 11}, {{4, *variant}});
    EXPECT_EQ(panel.field_label()->text(), "RF1: C-dur/A-moll");
    expect_lamps(panel, want);
    engine->handle_message(MidiMessage::note_off(1, 64, 0), "kbd", 1);
    drain();
}

} // namespace
} // namespace orlune::test
