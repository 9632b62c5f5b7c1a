// The MIDI ports panel against an engine API whose ports the test controls: a click toggles
// only the difference between the list's selection and the engine's open ports, the messages
// and the status text, the empty list, disconnect-all, the four refresh messages, the thru
// check box, the wheel and the language.
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "panels/panels_fixture.hpp"

namespace orlune::test {
namespace {

// Ports and open ports the test sets; every call is recorded. Connecting only asks (like the
// real engine, whose MIDI worker opens an input later); the test confirms by opening it.
class FakePortsApi final : public EngineApi {
public:
    using EngineApi::EngineApi;
    std::vector<std::string> ins, outs;
    std::set<std::string> open_ins, open_outs;
    std::vector<std::string> absent_ins, absent_outs; // chosen, not open
    PortResult answer{true, ""};                      // text empty: the port's name
    std::vector<std::string> calls;
    std::vector<bool> thru_calls;

    std::vector<std::string> list_midi_inputs() override { return ins; }
    std::vector<std::string> list_midi_outputs() override { return outs; }
    std::vector<std::string> get_active_midi_inputs() override {
        return {open_ins.begin(), open_ins.end()};
    }
    std::vector<std::string> get_active_midi_outputs() override {
        return {open_outs.begin(), open_outs.end()};
    }
    std::vector<std::string> get_absent_midi_inputs() override { return absent_ins; }
    std::vector<std::string> get_absent_midi_outputs() override { return absent_outs; }
    PortResult connect_in(const std::string& n) override { return record("connect_in", n); }
    PortResult connect_out(const std::string& n) override { return record("connect_out", n); }
    PortResult disconnect_in(const std::string& n) override {
        open_ins.erase(n);
        std::erase(absent_ins, n);
        return record("disconnect_in", n);
    }
    PortResult disconnect_out(const std::string& n) override {
        open_outs.erase(n);
        std::erase(absent_outs, n);
        return record("disconnect_out", n);
    }
    bool thru = true; // the engine's thru
    void set_midi_thru(bool on) override {
        thru_calls.push_back(on);
        thru = on;
    }
    bool midi_thru() override { return thru; }
    bool virtual_supported = true, virtual_on = false;
    MidiPorts::OwnPortNames own;
    std::vector<bool> virtual_calls;
    bool virtual_ports_supported() override { return virtual_supported; }
    bool virtual_ports_enabled() override { return virtual_on; }
    void set_virtual_ports(bool on) override {
        virtual_calls.push_back(on);
        virtual_on = on;
    }
    MidiPorts::OwnPortNames virtual_port_names() override { return own; }

private:
    PortResult record(const char* what, const std::string& name) {
        calls.push_back(std::string(what) + " " + name);
        return {answer.ok, answer.message.empty() ? name : answer.message};
    }
};

class PortsPanelTest : public PanelsTest {
protected:
    void SetUp() override {
        make_api = [this](Engine& e, UiSink* w) {
            auto api = std::make_unique<FakePortsApi>(e, w);
            fake = api.get();
            return api;
        };
        PanelsTest::SetUp();
        fake->ins = {"kbd A", "kbd B", "kbd C"};
        fake->outs = {"synth A", "synth B"};
    }

    // The engine's open ports become the window's sets, and the panel opens.
    void open_panel() {
        window->refresh_midi_port_state();
        window->toggle_midi_ports_window();
        ASSERT_TRUE(ports().is_open());
        fake->calls.clear();
    }
    QListWidgetItem* item(QListWidget* list, const QString& text) {
        const auto found = list->findItems(text, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.front();
    }
    void click(QListWidget* list, const QString& text) {
        QListWidgetItem* it = item(list, text);
        ASSERT_NE(it, nullptr) << text.toStdString();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(it).center());
        drain();
    }
    QStringList items(QListWidget* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    QStringList selected(QListWidget* list) {
        QStringList out;
        for (auto* it : list->selectedItems())
            out << it->text();
        out.sort();
        return out;
    }

    FakePortsApi* fake = nullptr;
};

TEST_F(PortsPanelTest, ClickTogglesOnlyTheDifferenceAndTheCountFollowsTheEngine) {
    fake->open_ins = {"kbd B"};
    fake->open_outs = {"synth A", "synth B"};
    open_panel();
    EXPECT_EQ(selected(ports().input_list()), QStringList({"kbd B"}));
    EXPECT_EQ(midi_status(), "MIDI: 2 UT / 1 INN");
    const QString before = status();

    // An unselected input: one connect request, nothing in the status line.
    click(ports().input_list(), "kbd A");
    EXPECT_EQ(fake->calls, std::vector<std::string>{"connect_in kbd A"});
    EXPECT_EQ(status(), before);

    // The engine opened it and says so: the bottom bar counts it.
    fake->open_ins.insert("kbd A");
    window->post(UiInSelected{"kbd A"});
    drain();
    EXPECT_EQ(midi_status(), "MIDI: 2 UT / 2 INN");
    EXPECT_EQ(selected(ports().input_list()), QStringList({"kbd A", "kbd B"}));

    // A selected output: disconnected at once, the count drops by one.
    fake->calls.clear();
    click(ports().output_list(), "synth B");
    EXPECT_EQ(fake->calls, std::vector<std::string>{"disconnect_out synth B"});
    EXPECT_EQ(midi_status(), "MIDI: 1 UT / 2 INN");
    EXPECT_EQ(window->selected_midi_outs(), std::set<std::string>{"synth A"});
    EXPECT_EQ(ports().get_status_text(), midi_status().toStdString());
}

TEST_F(PortsPanelTest, MessagesOfTheToggles) {
    struct Case {
        const char* port;
        bool input, open, ok;
        const char* status_line; // null: filtered from the status line
    };
    const Case cases[] = {
        {"kbd A", true, false, true, nullptr},    // INN+:
        {"kbd A", true, true, true, nullptr},     // INN-:
        {"synth A", false, false, true, nullptr}, // UT+:
        {"kbd A", true, false, false, "Port ikkje tilgjengeleg: nei"},
        {"synth A", false, false, false, "Port ikkje tilgjengeleg: nei"},
        {"kbd A", true, true, false, "FEIL: nei"},
        {"synth A", false, true, false, "FEIL: nei"},
    };
    std::vector<std::string> messages;
    ports().set_status_callback([&](const std::optional<std::string>& m) {
        if (m) messages.push_back(*m);
        window->port_status(m);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.port) + (c.open ? " open" : " closed") +
                     (c.ok ? " ok" : " fails"));
        auto& set = c.input ? window->selected_midi_ins() : window->selected_midi_outs();
        set.clear();
        if (c.open) set.insert(c.port);
        fake->answer = {c.ok, c.ok ? "" : "nei"};
        window->post(UiStatus{"før"});
        drain();
        messages.clear();
        if (c.input)
            ports().toggle_input(c.port);
        else
            ports().toggle_output(c.port);
        drain();
        ASSERT_EQ(messages.size(), 1u);
        if (c.ok) {
            const std::string prefix =
                c.input ? (c.open ? "INN-: " : "INN+: ") : (c.open ? "UT-: " : "UT+: ");
            EXPECT_EQ(messages[0], prefix + c.port);
            EXPECT_EQ(status(), "før");
        } else {
            EXPECT_EQ(messages[0], c.status_line);
            EXPECT_EQ(status(), c.status_line);
        }
    }
}

// A port chosen but absent is listed selected, marked when the system does not offer it, and
// counts as chosen: deselecting it (or removing all) lets go of it; it is not counted as open.
TEST_F(PortsPanelTest, ChosenButAbsentPortsStaySelectedUntilLetGoOf) {
    fake->open_ins = {"kbd A"};
    fake->absent_ins = {"kbd gone", "kbd B"}; // kbd B is offered again, not yet reopened
    fake->absent_outs = {"synth gone"};
    open_panel();
    QListWidget* ins = ports().input_list();
    EXPECT_EQ(items(ins), QStringList({"kbd A", "kbd B", "kbd C", "kbd gone (fråverande)"}));
    EXPECT_EQ(selected(ins), QStringList({"kbd A", "kbd B", "kbd gone (fråverande)"}));
    EXPECT_EQ(selected(ports().output_list()), QStringList({"synth gone (fråverande)"}));
    EXPECT_EQ(midi_status(), "MIDI: 0 UT / 1 INN");

    // Clicking another port leaves the absent ones chosen.
    click(ins, "kbd C");
    EXPECT_EQ(fake->calls, std::vector<std::string>{"connect_in kbd C"});
    fake->open_ins.insert("kbd C"); // the engine opened it

    fake->calls.clear();
    click(ins, "kbd gone (fråverande)");
    EXPECT_EQ(fake->calls, std::vector<std::string>{"disconnect_in kbd gone"});
    EXPECT_EQ(items(ins), QStringList({"kbd A", "kbd B", "kbd C"}));
    fake->calls.clear();
    click(ins, "kbd B");
    EXPECT_EQ(fake->calls, std::vector<std::string>{"disconnect_in kbd B"});

    fake->calls.clear();
    QTest::mouseClick(ports().window()->findChild<QPushButton*>("disconnect_all_outputs"),
                      Qt::LeftButton);
    drain();
    EXPECT_EQ(fake->calls, std::vector<std::string>{"disconnect_out synth gone"});
    EXPECT_EQ(items(ports().output_list()), QStringList({"synth A", "synth B"}));
    EXPECT_TRUE(selected(ports().output_list()).isEmpty());

    set_language("en");
    fake->absent_outs = {"synth off"};
    ports().refresh();
    EXPECT_EQ(items(ports().output_list()),
              QStringList({"synth A", "synth B", "synth off (absent)"}));
    set_language("nn");
}

// The own ports: the switch shows the setting and asks the engine; while they are open the own
// output is listed among the inputs and the own input among the outputs, greyed and never
// selected, so no click and no select-all wires Orlune into itself.
TEST_F(PortsPanelTest, OwnPortsAreListedGreyedAndTheSwitchAsksTheEngine) {
    fake->virtual_on = true;
    fake->own = {"Orlune:in", "Orlune:out"};
    fake->open_ins = {"kbd A"};
    open_panel();
    QCheckBox* check = ports().virtual_ports_check();
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isEnabled());
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(check->text(), "Orlunes eigne MIDI-portar");
    QListWidget* ins = ports().input_list();
    QListWidget* outs = ports().output_list();
    EXPECT_EQ(items(ins), QStringList({"kbd A", "kbd B", "kbd C", "Orlune:out (Orlune)"}));
    EXPECT_EQ(items(outs), QStringList({"synth A", "synth B", "Orlune:in (Orlune)"}));
    for (QListWidgetItem* own :
         {item(ins, "Orlune:out (Orlune)"), item(outs, "Orlune:in (Orlune)")}) {
        ASSERT_NE(own, nullptr);
        EXPECT_FALSE(own->flags() & Qt::ItemIsSelectable);
        EXPECT_FALSE(own->flags() & Qt::ItemIsEnabled);
    }
    click(ins, "Orlune:out (Orlune)");
    click(outs, "Orlune:in (Orlune)");
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_EQ(selected(ins), QStringList({"kbd A"}));
    ins->selectAll();
    drain();
    std::vector<std::string> calls = fake->calls;
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"connect_in kbd B", "connect_in kbd C"}));
    EXPECT_FALSE(item(ins, "Orlune:out (Orlune)")->isSelected());

    // Off: the engine is asked; once it closed them the entries go.
    check->click();
    EXPECT_EQ(fake->virtual_calls, std::vector<bool>{false});
    fake->own = {};
    window->post(UiRefreshMidiOutputs{});
    drain();
    EXPECT_EQ(items(outs), QStringList({"synth A", "synth B"}));
    EXPECT_FALSE(check->isChecked());
    check->click();
    EXPECT_EQ(fake->virtual_calls, (std::vector<bool>{false, true}));

    set_language("en");
    ports().update_language();
    EXPECT_EQ(check->text(), "Orlune's own MIDI ports");
    set_language("nn");
}

// A MIDI system without own ports (Windows) leaves the switch disabled, saying why.
TEST_F(PortsPanelTest, OwnPortsSwitchIsDisabledWhereTheSystemHasNone) {
    fake->virtual_supported = false;
    open_panel();
    QCheckBox* check = ports().virtual_ports_check();
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->isEnabled());
    EXPECT_FALSE(check->isChecked());
#if defined(_WIN32)
    EXPECT_EQ(check->toolTip().toStdString(),
              "Windows har ingen virtuelle MIDI-portar, så Orlune kan ikkje lage eigne portar her");
#else
    EXPECT_EQ(check->toolTip().toStdString(), "MIDI-systemet i bruk kan ikkje lage eigne portar");
#endif
}

TEST_F(PortsPanelTest, WithoutInputsTheListSaysSoUntilRefreshFindsOne) {
    fake->ins.clear();
    open_panel();
    QListWidget* list = ports().input_list();
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "(Ingen portar)");
    EXPECT_FALSE(list->isEnabled());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    drain();
    EXPECT_TRUE(fake->calls.empty());

    fake->ins = {"new kbd"};
    QTest::mouseClick(ports().window()->findChild<QPushButton*>("refresh_button"), Qt::LeftButton);
    drain();
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "new kbd");
    EXPECT_TRUE(list->isEnabled());
}

// With the engine's own API: its port names come from a cache the MIDI system renews in the
// background, yet one press of the refresh button shows a device plugged in a moment ago, and
// drops one pulled out.
class PortsPanelEngineTest : public PanelsTest {
protected:
    QStringList items(QListWidget* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    void press_refresh() {
        QTest::mouseClick(ports().window()->findChild<QPushButton*>("refresh_button"),
                          Qt::LeftButton);
        drain();
    }
};

TEST_F(PortsPanelEngineTest, OnePressOfRefreshShowsWhatWasJustPluggedIn) {
    window->toggle_midi_ports_window();
    drain();
    ASSERT_TRUE(ports().is_open());
    EXPECT_EQ(items(ports().input_list()), QStringList({"kbd"}));
    for (const double age : {0.0, 5.0}) { // a fresh cache, and one old enough to be renewed
        SCOPED_TRACE("cache age " + std::to_string(age) + " s");
        backend->add_input("kbd new");
        backend->add_output("synth new");
        clock.advance(age);
        press_refresh();
        EXPECT_EQ(items(ports().input_list()), QStringList({"kbd", "kbd new"}));
        EXPECT_EQ(items(ports().output_list()), QStringList({"synth", "synth new"}));

        backend->remove_port("kbd new");
        backend->remove_port("synth new");
        clock.advance(age);
        press_refresh();
        EXPECT_EQ(items(ports().input_list()), QStringList({"kbd"}));
        EXPECT_EQ(items(ports().output_list()), QStringList({"synth"}));
    }
}

// On the real engine the switch records the setting in midi_ports.json at once, and the own
// ports the worker opens show in the lists.
TEST_F(PortsPanelEngineTest, OwnPortsSwitchSavesTheSettingAndShowsTheOwnPorts) {
    window->toggle_midi_ports_window();
    drain();
    ASSERT_TRUE(ports().is_open());
    QCheckBox* check = ports().virtual_ports_check();
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->isChecked());
    check->click();
    const auto path = dir.path() / "midi_ports.json";
    EXPECT_EQ(nlohmann::json::parse(read_text_file(path))["virtual_ports"], true);
    engine->run_worker_pass(); // the worker opens them
    drain();
    ports().refresh();
    EXPECT_EQ(items(ports().input_list()), QStringList({"kbd", "Orlune out (Orlune)"}));
    EXPECT_EQ(items(ports().output_list()), QStringList({"synth", "Orlune in (Orlune)"}));
    EXPECT_TRUE(ports().input_list()->selectedItems().isEmpty());

    check->click();
    EXPECT_EQ(nlohmann::json::parse(read_text_file(path))["virtual_ports"], false);
    engine->run_worker_pass();
    drain();
    ports().refresh();
    EXPECT_EQ(items(ports().input_list()), QStringList({"kbd"}));
    EXPECT_FALSE(backend->is_open_output("Orlune out"));
}

// The protocol of the current output: off until a chosen output is current; MTS from the
// list recorded at once, the set-up sent by the worker, the line marked and the status line
// told.
TEST_F(PortsPanelEngineTest, TheChosenOutputSwitchesToMts) {
    window->toggle_midi_ports_window();
    drain();
    ASSERT_TRUE(ports().is_open());
    QComboBox* combo = ports().protocol_combo();
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->isEnabled());
    QListWidget* outs = ports().output_list();
    QTest::mouseClick(outs->viewport(), Qt::LeftButton, {},
                      outs->visualItemRect(outs->item(0)).center());
    engine->run_worker_pass(); // the worker opens it
    drain();
    ASSERT_TRUE(combo->isEnabled());
    EXPECT_EQ(combo->currentText(), "MPE");

    backend->clear_all_sent();
    combo->setCurrentIndex(1);
    Q_EMIT combo->activated(1);
    const auto path = dir.path() / "midi_ports.json";
    EXPECT_EQ(nlohmann::json::parse(read_text_file(path))["mts_outputs"],
              nlohmann::json::array({"synth"}));
    engine->run_worker_pass();
    drain();
    const auto wire = backend->wire("synth");
    EXPECT_EQ(std::count_if(wire.begin(), wire.end(),
                            [](const auto& m) { return !m.empty() && m[0] == 0xF0; }),
              8);
    EXPECT_EQ(items(outs), QStringList({"synth [MTS]"}));
    EXPECT_EQ(combo->currentText(), "MTS");
    EXPECT_TRUE(status().contains("synth talar no MTS")) << status().toStdString();

    // Back to MPE: the MPE set-up, and the mark goes.
    combo->setCurrentIndex(0);
    Q_EMIT combo->activated(0);
    engine->run_worker_pass();
    drain();
    EXPECT_EQ(items(outs), QStringList({"synth"}));
    EXPECT_EQ(engine->output_protocol("synth"), OutputProtocol::mpe);
}

TEST_F(PortsPanelTest, RemoveAllInDisconnectsEveryInputInNynorsk) {
    fake->open_ins = {"kbd A", "kbd B", "kbd C"};
    open_panel();
    EXPECT_EQ(midi_status(), "MIDI: 0 UT / 3 INN");
    auto* button = ports().window()->findChild<QPushButton*>("disconnect_all_inputs");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Fjern alle Inn");
    QTest::mouseClick(button, Qt::LeftButton);
    drain();
    std::vector<std::string> calls = fake->calls;
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"disconnect_in kbd A", "disconnect_in kbd B",
                                               "disconnect_in kbd C"}));
    EXPECT_EQ(status(), "Alle MIDI Inn-porter fråkobla");
    EXPECT_EQ(midi_status(), "MIDI: 0 UT / 0 INN – trykk M for å velje portar");
    EXPECT_TRUE(selected(ports().input_list()).isEmpty());
}

TEST_F(PortsPanelTest, TheFourPortMessagesRefreshTheLists) {
    open_panel();
    const UiEvent messages[] = {UiInSelected{"kbd D"}, UiOutSelected{"synth C"},
                                UiRefreshMidiInputs{}, UiRefreshMidiOutputs{}};
    int n = 0;
    for (const auto& message : messages) {
        SCOPED_TRACE(std::string(ui_event_type(message)));
        const std::string port = "port " + std::to_string(++n);
        fake->ins.push_back(port);
        fake->open_ins.insert(port);
        window->post(message);
        drain();
        QListWidgetItem* it = item(ports().input_list(), QString::fromStdString(port));
        ASSERT_NE(it, nullptr);
        EXPECT_TRUE(it->isSelected());
        EXPECT_EQ(window->selected_midi_ins().size(), static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(fake->calls.empty()); // a refresh connects nothing
}

// The check box shows and sets the engine's thru; the window keeps no copy of its own.
TEST_F(PortsPanelTest, ThruCheckBoxShowsAndSetsTheEnginesThru) {
    open_panel();
    QCheckBox* thru = ports().thru_check();
    ASSERT_NE(thru, nullptr);
    EXPECT_EQ(thru->text(), "MIDI Thru");
    EXPECT_TRUE(thru->isChecked());
    thru->click();
    thru->click();
    EXPECT_EQ(fake->thru_calls, (std::vector<bool>{false, true}));
    thru->click();
    EXPECT_FALSE(fake->thru);

    // Opened again, the panel shows what the engine holds, not what it last set.
    window->toggle_midi_ports_window();
    ASSERT_FALSE(ports().is_open());
    fake->thru = true;
    open_panel();
    ASSERT_NE(ports().thru_check(), nullptr);
    EXPECT_TRUE(ports().thru_check()->isChecked());
    fake->thru_calls.clear();
    window->toggle_midi_ports_window();
    fake->thru = false;
    open_panel();
    EXPECT_FALSE(ports().thru_check()->isChecked());
    EXPECT_TRUE(fake->thru_calls.empty()) << "showing the state sets nothing";
}

TEST_F(PortsPanelTest, WheelScrollsWholeNotchesOnly) {
    fake->ins.clear();
    for (int i = 0; i < 40; ++i)
        fake->ins.push_back("port " + std::to_string(i));
    open_panel();
    QListWidget* list = ports().input_list();
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 5);
    auto wheel = [&](int delta) {
        const QPointF pos = list->viewport()->rect().center();
        QWheelEvent e(pos, list->viewport()->mapToGlobal(pos), {}, {0, delta}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &e);
    };
    wheel(-60); // under one notch
    EXPECT_EQ(bar->value(), 0);
    wheel(-360); // three notches down
    EXPECT_EQ(bar->value(), 3);
    wheel(239); // one notch up, the rest cut off
    EXPECT_EQ(bar->value(), 2);
}

TEST_F(PortsPanelTest, LanguageChangeRelabelsAndKeepsTheSelection) {
    fake->open_ins = {"kbd C"};
    fake->open_outs = {"synth A"};
    open_panel();
    QWidget* w = ports().window();
    w->resize(650, 600);
    EXPECT_EQ(w->windowTitle(), "MIDI Inn / Ut");
    // The column headers say what a click does, whole, in the words of the language.
    auto expect_headers = [&](const QString& in, const QString& out) {
        QApplication::processEvents();
        for (const auto& [name, text] :
             {std::pair{"midi_input_section", in}, std::pair{"midi_output_section", out}}) {
            auto* header = w->findChild<QLabel*>(QLatin1String(name));
            ASSERT_NE(header, nullptr) << name;
            EXPECT_EQ(header->text(), text);
            EXPECT_LE(header->heightForWidth(header->width()), header->height()) << name;
            EXPECT_LE(header->geometry().right(), w->width()) << name;
        }
    };
    expect_headers("MIDI Inn (klikk for å koble til eller frå)",
                   "MIDI Ut (klikk for å koble til eller frå)");
    screenshot(w, "ports_panel_nn");

    set_language("en");
    window->refresh_language();
    drain();
    EXPECT_EQ(w->windowTitle(), "MIDI In / Out");
    expect_headers("MIDI In (click to connect or disconnect)",
                   "MIDI Out (click to connect or disconnect)");
    EXPECT_EQ(w->findChild<QPushButton*>("disconnect_all_outputs")->text(), "Remove All Out");
    EXPECT_EQ(selected(ports().input_list()), QStringList({"kbd C"}));
    EXPECT_EQ(selected(ports().output_list()), QStringList({"synth A"}));
    EXPECT_EQ(midi_status(), "MIDI: 1 OUT / 1 IN");
    EXPECT_TRUE(fake->calls.empty());
    screenshot(w, "ports_panel_en");

    // Closing keeps only the two sets.
    window->toggle_midi_ports_window();
    EXPECT_FALSE(ports().is_open());
    EXPECT_EQ(window->selected_midi_ins(), std::set<std::string>{"kbd C"});
}

} // namespace
} // namespace orlune::test
