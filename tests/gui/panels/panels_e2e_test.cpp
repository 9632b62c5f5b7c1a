// The panels in the windowed program on real JACK ports and a real X server: a port clicked in
// the ports panel is opened by the engine and recorded in midi_ports.json, a port whose client
// went away stays chosen (marked absent) and is opened again when it comes back, and a Tavren chord
// lights the relay panel's lamps (screenshots).
#include <QListWidget>
#include <QPushButton>

#include "gui/panels/midi_ports_panel.hpp"
#include "gui/panels/tavren_relay_panel.hpp"
#include "gui/theme/theme_colors.hpp"
#include "gui/widgets/slider_panel.hpp"
#include "window_e2e_fixture.hpp"

namespace orlune::test {
namespace {

const nlohmann::json EQUAL_RECORD = {{"mode", "12TET (temperert)"}, {"a4_hz", 440.0}};

class PanelsEndToEnd : public WindowEndToEnd {
protected:
    MidiPortsPanel& ports() {
        return dynamic_cast<MidiPortsPanel&>(
            *session->window().secondary_window(SecondaryWindowId::midi_ports));
    }
    bool listed(const std::string& name) {
        return !ports()
                    .input_list()
                    ->findItems(QString::fromStdString(name), Qt::MatchExactly)
                    .isEmpty();
    }
    // Presses the refresh button until the list agrees (the engine's name cache refreshes in
    // the background).
    bool refresh_until(const std::function<bool()>& pred) {
        auto* button = ports().window()->findChild<QPushButton*>("refresh_button");
        return wait_for(
            [&] {
                QTest::mouseClick(button, Qt::LeftButton);
                return pred();
            },
            10s);
    }
    std::vector<std::string> saved_active_inputs() {
        std::ifstream in(data_dir() / "midi_ports.json");
        const auto j = nlohmann::json::parse(in, nullptr, false);
        if (!j.is_object() || !j.contains("active_inputs")) return {};
        return j["active_inputs"].get<std::vector<std::string>>();
    }
};

TEST_F(PanelsEndToEnd, ClickedPortIsOpenedAndSavedAndAVanishedPortStaysChosenAndComesBack) {
    MainWindow& w = start(EQUAL_RECORD);
    auto spare = std::make_unique<JackKeyboard>("panelspare", "out");
    const std::string spare_name = spare->name();
    QTest::keyClick(&w, Qt::Key_M);
    ASSERT_TRUE(ports().is_open());
    ASSERT_TRUE(refresh_until([&] { return listed(spare_name); }));
    EXPECT_EQ(w.midi_status_label()->text(), "MIDI: 1 UT / 1 INN");

    QListWidget* list = ports().input_list();
    QListWidgetItem* item =
        list->findItems(QString::fromStdString(spare_name), Qt::MatchExactly).front();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    // The MIDI worker opens it; the engine records it and tells the window.
    EXPECT_TRUE(wait_for([&] {
        const auto saved = saved_active_inputs();
        return std::find(saved.begin(), saved.end(), spare_name) != saved.end();
    })) << "midi_ports.json never listed "
        << spare_name;
    EXPECT_TRUE(wait_for([&] { return w.midi_status_label()->text() == "MIDI: 1 UT / 2 INN"; }))
        << w.midi_status_label()->text().toStdString();
    // The lists are refilled whenever the engine reports a port, so the item is looked up anew.
    const auto now_listed = list->findItems(QString::fromStdString(spare_name), Qt::MatchExactly);
    ASSERT_EQ(now_listed.size(), 1);
    EXPECT_TRUE(now_listed.front()->isSelected());
    QTest::qWait(200);
    save_screenshot("ports_panel_jack_main");
    EXPECT_TRUE(ports().window()->grab().save(QStringLiteral(ORLUNE_SCREENSHOT_DIR) +
                                              "/ports_panel_jack.png"));

    // The peer's client closes: its port leaves the system's list on a refresh, but it stays
    // chosen, marked as absent, and the status line says it is gone.
    spare.reset();
    EXPECT_TRUE(refresh_until([&] { return !listed(spare_name); }));
    EXPECT_TRUE(listed(kbd->name()));
    const QString marked = QString::fromStdString(spare_name + " (fråverande)");
    EXPECT_TRUE(wait_for([&] {
        const auto found = list->findItems(marked, Qt::MatchExactly);
        return found.size() == 1 && found.front()->isSelected();
    })) << "no selected line "
        << marked.toStdString();
    EXPECT_TRUE(wait_for([&] { return w.midi_status_label()->text() == "MIDI: 1 UT / 1 INN"; }));
    // The count can follow the panel's own refresh before the worker's message arrives.
    EXPECT_TRUE(wait_for([&] {
        return w.status_line()->text().toStdString() == "Port ikkje tilgjengeleg: " + spare_name;
    })) << w.status_line()->text().toStdString();

    // It comes back: opened again by itself, counted, and the status line says so.
    spare = std::make_unique<JackKeyboard>("panelspare", "out");
    EXPECT_TRUE(wait_for(
        [&] { return w.status_line()->text().toStdString() == "Port tilkobla att: " + spare_name; },
        10s))
        << w.status_line()->text().toStdString();
    EXPECT_TRUE(wait_for([&] { return w.midi_status_label()->text() == "MIDI: 1 UT / 2 INN"; }));
    EXPECT_TRUE(list->findItems(marked, Qt::MatchExactly).isEmpty());
    const auto back = list->findItems(QString::fromStdString(spare_name), Qt::MatchExactly);
    ASSERT_EQ(back.size(), 1);
    EXPECT_TRUE(back.front()->isSelected());
}

TEST_F(PanelsEndToEnd, TavrenChordLightsTheRelayPanelAndMovesTheSliders) {
    MainWindow& w = start(EQUAL_RECORD);
    QTest::keyClick(&w, Qt::Key_G);
    auto* panel = dynamic_cast<TavrenRelayPanel*>(w.relay_panel());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->is_open());
    ASSERT_TRUE(wait_for([&] { return session->engine().tuning()->is_tavren_mode(); }));
    EXPECT_TRUE(w.glide_check_box_on());

    for (int key : {60, 64, 67})
        kbd->note_on(key, 100);
    // Each key's class shows one gold lamp, in the row of the variant it sounds with.
    EXPECT_TRUE(wait_for([&] {
        for (int pc : {0, 4, 7}) {
            int gold = 0;
            for (int v = 0; v < 3; ++v)
                gold += panel->lamp_color(v, pc) == theme::PLAYING;
            if (gold != 1) return false;
        }
        return true;
    }));
    int lit = 0;
    for (int v = 0; v < 3; ++v)
        for (int pc = 0; pc < 12; ++pc)
            lit += panel->lamp_color(v, pc) == theme::ACTIVE;
    EXPECT_GT(lit, 0);
    EXPECT_FALSE(panel->field_label()->text().isEmpty());
    EXPECT_NE(panel->field_label()->text().toStdString(), _("no_field_active"));

    // With glides on, the sliders of the chord follow what the synthesiser hears.
    auto* sliders = w.findChild<SliderPanel*>();
    ASSERT_NE(sliders, nullptr);
    EXPECT_TRUE(wait_for([&] { return sliders->slider(4)->value() != 0; }, 3s))
        << "the E slider stayed at 0 during the chord";

    QTest::qWait(300);
    save_screenshot("relay_chord_main");
    QApplication::processEvents();
    const QImage grab = panel->window()->screen()->grabWindow(panel->window()->winId()).toImage();
    EXPECT_TRUE(grab.save(QStringLiteral(ORLUNE_SCREENSHOT_DIR) + "/relay_panel_chord.png"));
    for (int key : {60, 64, 67})
        kbd->note_off(key);
}

} // namespace
} // namespace orlune::test
