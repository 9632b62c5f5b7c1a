// The MIDI binding dialog on a real engine: what an armed learn carries for each kind of choice,
// the refusals (no selection, a port that does not connect), the port lists, the learn-status
// poll, deleting all bindings behind a yes/no question, and the binding presets.
#include <QKeySequence>
#include <QListWidget>
#include <QMenuBar>

#include "core/json_file.hpp"
#include "dialogs/dialogs_fixture.hpp"
#include "gui/theme/theme_colors.hpp"

namespace orlune::test {
namespace {

using nlohmann::ordered_json;

// A twelve-target local tuning, offered in the menu under its stem X.
const std::string VALID_TUNING =
    R"({"targets_cents": [0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100]})";

// The engine's tonic 2 shows as D. The box holds one entry more than the twelve pitch classes.
TEST_F(DialogsTest, BTogglesTheDialogBuiltFromTheEngine) {
    engine->set_current_tonic(2);
    type(Qt::Key_B);
    ASSERT_TRUE(dialog().is_open());
    QWidget* w = dialog().window();
    EXPECT_EQ(w->windowTitle(), "Bind MIDI → (temper + grunntone)");
    EXPECT_EQ(dialog().tonic_box()->currentText(), "D");
    EXPECT_EQ(dialog().tonic_box()->count(), 13);
    EXPECT_FALSE(dialog().tonic_box()->isEditable());
    EXPECT_EQ(dialog().selection_label()->text(), "(ingen)");
    EXPECT_EQ(dialog().status_label()->text(), "");
    EXPECT_EQ(dialog().input_list()->item(0)->text(), "kbd");
    EXPECT_EQ(dialog().input_list()->selectionMode(), QAbstractItemView::MultiSelection);
    // A language change re-reads the texts and keeps the choice.
    menu_entry("Pythagorean")->trigger();
    switch_language("en");
    ASSERT_TRUE(dialog().is_open());
    // The very same window stays open; only its texts change.
    EXPECT_EQ(dialog().window(), w);
    EXPECT_EQ(dialog().selection_label()->text(), "Pythagorean");
    EXPECT_EQ(dialog().temperament_button()->text(), "▼ Select temperament");
    EXPECT_EQ(w->findChild<QPushButton*>("delete_bindings")->text(), "Delete Bindings");
    ASSERT_NE(menu_entry("mild_consonance"), nullptr);
    EXPECT_EQ(menu_entry("mild_consonance")->text(), "Mild Consonance");
    switch_language("nn");
    type(Qt::Key_B);
    EXPECT_FALSE(dialog().is_open());
    // Nothing survives closing: the choice starts empty again.
    type(Qt::Key_B);
    type(Qt::Key_B);
    EXPECT_FALSE(dialog().selection().has_value());
}

TEST_F(DialogsTest, WithNothingChosenListenArmsNothingInEitherLanguage) {
    type(Qt::Key_B);
    // With nothing chosen, Listen only writes a warning to the status line. The English run shows
    // this guard does not depend on the language.
    press_listen();
    EXPECT_EQ(status(), "⚠️ Vel ei temperering først!");
    switch_language("en");
    ASSERT_TRUE(dialog().is_open());
    EXPECT_EQ(dialog().selection_label()->text(), "(none)");
    EXPECT_EQ(dialog().window()->windowTitle(), "Bind MIDI → (temperament + tonic)");
    press_listen();
    EXPECT_EQ(status(), "⚠️ Select a temperament first!");
    EXPECT_TRUE(api->armed.empty());
    EXPECT_FALSE(engine->midi_learn_pending());
}

TEST_F(DialogsTest, EachKindOfChoiceArmsItsAction) {
    write_text(dir.path() / "tunings" / "X.json", VALID_TUNING);
    write_text(dir.path() / "tunings" / "broken.json", "{not json");
    // Scala scales: one with its mapping beside it, one without, one that does not read.
    write_text(dir.path() / "tunings" / "19-edo.scl", "19 steps\n1\n63.157895\n");
    write_text(dir.path() / "tunings" / "19-edo.kbm", "0\n0\n127\n60\n69\n440\n0\n");
    write_text(dir.path() / "tunings" / "just.scl", "Just\n2\n3/2\n2/1\n");
    write_text(dir.path() / "tunings" / "bad.scl", "Bad\n2\n3/2\n");
    // Each case gives a language, the menu entry's object name, its label in that language and the
    // action Listen must arm.
    struct Case {
        const char* language;
        const char* entry; // object name in the temperament menu
        QString label;     // the entry's text in that language
        ordered_json action;
    };
    // Armed temperament names do not follow the language shown: Strict Consonance arms "Streng
    // Konsonans" even in English. Local files and scales are stored by file name.
    const Case cases[] = {
        {"en",
         "strict_consonance",
         "Strict Consonance",
         {{"temper", "Streng Konsonans"}, {"tonic", "-"}}},
        {"nn",
         "tavren_auto",
         "Tavren Auto-Reint",
         {{"temper", "Tavren Auto-Reint"}, {"tonic", "-"}}},
        {"en", "reset_12tet", "Reset (12TET)", {{"temper", "12-TET"}, {"tonic", "-"}}},
        {"nn", "custom_mode", "Eigendefinert", {{"temper", "Eigendefinert"}, {"tonic", "-"}}},
        {"nn",
         "Werckmeister III",
         "Werckmeister III",
         {{"temper", "Werckmeister III"}, {"tonic", "-"}}},
        {"nn", "X", "X", {{"temper_local", "X.json"}, {"tonic", "-"}}},
        // A scale carries no tonic: it names every pitch itself.
        {"nn",
         "19-edo.scl",
         "19-edo.scl + 19-edo.kbm",
         {{"scala", "19-edo.scl"}, {"kbm", "19-edo.kbm"}}},
        {"en", "just.scl", "just.scl", {{"scala", "just.scl"}}},
        // The panic keeps the tuning, the tonic and the ports.
        {"nn", "panic_choice", "Panikk", {{"panic", true}}},
        {"en", "panic_choice", "Panic", {{"panic", true}}},
    };
    // Each pass switches language, empties the armed list and opens the dialog afresh, so only
    // this entry's action is seen; B at the end closes it again.
    for (const auto& c : cases) {
        switch_language(c.language);
        api->armed.clear();
        type(Qt::Key_B);
        // This is checked on every pass, so neither language brings the refused files into the
        // menu.
        ASSERT_EQ(menu_entry("broken"), nullptr) << "a file that does not parse is not offered";
        ASSERT_EQ(menu_entry("bad.scl"), nullptr) << "nor a scale that does not read";
        QAction* entry = menu_entry(c.entry);
        ASSERT_NE(entry, nullptr) << c.entry;
        EXPECT_EQ(entry->text(), c.label) << c.entry;
        entry->trigger();
        press_listen();
        ASSERT_EQ(api->armed.size(), 1u) << c.entry;
        // On failure, the armed JSON is dumped to show the difference.
        EXPECT_EQ(api->armed[0], c.action) << c.entry << ": " << api->armed[0].dump();
        EXPECT_TRUE(engine->midi_learn_pending());
        EXPECT_EQ(status(), c.language == std::string("nn") ? "⏳ Venter på MIDI input..."
                                                            : "⏳ Waiting for MIDI input...");
        type(Qt::Key_B);
    }
}

TEST_F(DialogsTest, WithoutOutputsTheListOffersNothingAndTheActionNamesOnlyInputs) {
    // With no outputs, the list holds one placeholder that is neither selectable nor enabled, so
    // clicking it selects nothing.
    api->outputs = std::vector<std::string>{};
    // The box starts on the engine's tonic, so 7 arms as "G" rather than "-".
    engine->set_current_tonic(7);
    type(Qt::Key_B);
    QListWidget* outs = dialog().output_list();
    ASSERT_EQ(outs->count(), 1);
    EXPECT_EQ(outs->item(0)->text(), "(Ingen MIDI ut tilgjengeleg)");
    EXPECT_FALSE(outs->item(0)->flags() & Qt::ItemIsSelectable);
    EXPECT_FALSE(outs->item(0)->flags() & Qt::ItemIsEnabled);
    QTest::mouseClick(outs->viewport(), Qt::LeftButton, {},
                      outs->visualItemRect(outs->item(0)).center());
    EXPECT_TRUE(outs->selectedItems().isEmpty());

    QListWidget* ins = dialog().input_list();
    // Only the input is selected, so the action names midi_inputs alone and only the input port
    // gets connected.
    QTest::mouseClick(ins->viewport(), Qt::LeftButton, {},
                      ins->visualItemRect(ins->item(0)).center());
    ASSERT_TRUE(ins->item(0)->isSelected());
    menu_entry("Pythagorean")->trigger();
    press_listen();
    ASSERT_EQ(api->armed.size(), 1u);
    EXPECT_EQ(api->armed[0],
              (ordered_json{{"temper", "Pythagorean"}, {"tonic", "G"}, {"midi_inputs", {"kbd"}}}));
    EXPECT_EQ(api->connected, std::vector<std::string>{"in kbd"});
}

TEST_F(DialogsTest, APortThatDoesNotConnectStopsTheBind) {
    struct Case {
        const char* port;
        const char* list; // "in" or "out"
        QString status;
    };
    // Each case refuses one port while both lists have their first item selected. The status names
    // the direction, the port and the reason, and nothing is armed.
    const Case cases[] = {
        {"kbd", "in", "Feil ved tilkopling inn kbd: porten er oppteken"},
        {"synth", "out", "Feil ved tilkopling ut synth: porten er oppteken"},
    };
    for (const auto& c : cases) {
        // The refusal map is replaced on each pass, so only this case's port fails.
        api->refused = {{c.port, "porten er oppteken"}};
        type(Qt::Key_B);
        for (QListWidget* list : {dialog().input_list(), dialog().output_list()})
            list->item(0)->setSelected(true);
        menu_entry("Pythagorean")->trigger();
        press_listen();
        EXPECT_EQ(status(), c.status) << c.list;
        EXPECT_TRUE(api->armed.empty()) << c.list;
        EXPECT_FALSE(engine->midi_learn_pending());
        type(Qt::Key_B);
    }
}

TEST_F(DialogsTest, LearnStatusIsPolledAndABindingIsHighlightedForTwoSeconds) {
    type(Qt::Key_B);
    // The status line follows the polled learn status, hence the waits. This binding report is
    // shown in the active colour until HIGHLIGHT_MS has passed, and the wait allows two seconds
    // beyond that.
    api->learn_status = "Binda kbd|control_change:1:21, *|control_change:1:21";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return status().toStdString() == *api->learn_status; }, 2000));
    const QString active = QStringLiteral("color: %1;").arg(theme::ACTIVE);
    EXPECT_EQ(dialog().status_label()->styleSheet(), active);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog().status_label()->styleSheet() != active; },
                                BindDialog::HIGHLIGHT_MS + 2000));
    EXPECT_EQ(dialog().status_label()->styleSheet(),
              QStringLiteral("color: %1;").arg(theme::FG_DARKBG));

    // A failed binding is shown, but not as a success.
    api->learn_status = "Feil ved binding: Binda ikkje";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return status().toStdString() == *api->learn_status; }, 2000));
    EXPECT_NE(dialog().status_label()->styleSheet(), active);
}

TEST_F(DialogsTest, DeleteAllAsksFirstAndClearsOnlyOnYes) {
    engine->bindings().set_map({{"kbd|control_change:1:20", {{"temper", "Pythagorean"}}}});
    int syncs = 0;
    dialog().show([&] { ++syncs; });
    std::vector<std::pair<QString, QString>> asked;
    bool answer = false;
    // The hook records each question and returns answer, first false, so one click shows that No
    // clears nothing.
    dialog().confirm = [&](const QString& title, const QString& text) {
        asked.emplace_back(title, text);
        return answer;
    };
    auto* button = dialog().window()->findChild<QPushButton*>("delete_bindings");
    EXPECT_EQ(button->text(), "Slett bindingar");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "Slett alle bindingar");
    EXPECT_EQ(asked[0].second,
              "Er du sikker på at du vil slette alle MIDI-bindingar?\nDette kan ikkje angrast.");
    EXPECT_FALSE(engine->bindings().empty());

    answer = true;
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(engine->bindings().empty());
    // The stored bindings file is emptied too, down to an empty JSON object.
    EXPECT_EQ(read_json_file(engine->bindings().current_json()).value, nlohmann::json::object());
    EXPECT_EQ(status(), "Alle bindingar er sletta.");
    // The sync passed to show runs once after the clear, but not necessarily at once, so it is
    // awaited.
    EXPECT_TRUE(QTest::qWaitFor([&] { return syncs == 1; }, 2000));
}

TEST_F(DialogsTest, APresetSavedAndLoadedBringsTheBindingsBack) {
    const ordered_json map = {{"kbd|control_change:1:20", {{"temper", "Pythagorean"}}},
                              {"*|note_on:1:36", {{"temper", "Streng Konsonans"}, {"tonic", "A"}}}};
    engine->bindings().set_map(map);
    int syncs = 0;
    dialog().show([&] { ++syncs; });
    struct Asked {
        BindDialog::FileMode mode;
        QString title;
        std::filesystem::path folder;
        QString suggested;
    };
    std::vector<Asked> asked;
    std::optional<std::filesystem::path> answer = dir.path() / "mine.json";
    // The hook records mode, title, start folder and suggested name, then returns answer, which
    // the test changes to steer each click.
    dialog().choose_file = [&](BindDialog::FileMode mode, const QString& title,
                               const std::filesystem::path& folder, const QString& suggested) {
        asked.push_back({mode, title, folder, suggested});
        return answer;
    };
    QTest::mouseClick(dialog().window()->findChild<QPushButton*>("save_preset"), Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].mode, BindDialog::FileMode::save);
    EXPECT_EQ(asked[0].title, "Lagre MIDI-bindingar");
    // Presets start in midi_binding_presets under the test folder; the save creates it if missing.
    EXPECT_EQ(asked[0].folder, dir.path() / "midi_binding_presets");
    EXPECT_TRUE(std::filesystem::is_directory(asked[0].folder));
    EXPECT_EQ(asked[0].suggested, "bindings_oppsett.json");
    EXPECT_EQ(status(), "Oppsett lagra: mine.json");

    // The map is emptied so only the load can bring it back.
    engine->bindings().set_map({});
    QTest::mouseClick(dialog().window()->findChild<QPushButton*>("load_preset"), Qt::LeftButton);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].mode, BindDialog::FileMode::open);
    EXPECT_EQ(asked[1].title, "Last MIDI-bindingar");
    EXPECT_EQ(engine->bindings().get_map(), map);
    EXPECT_EQ(status(), "Oppsett lasta: mine.json");
    // Save and load together call the sync once, and this is checked right after the load without
    // waiting.
    EXPECT_EQ(syncs, 1) << "called directly after a load";

    // A file that is not a binding preset leaves the map alone and says why.
    write_text(dir.path() / "list.json", "[1, 2]");
    answer = dir.path() / "list.json";
    QTest::mouseClick(dialog().window()->findChild<QPushButton*>("load_preset"), Qt::LeftButton);
    EXPECT_EQ(status(), "Feil ved lasting: Ugyldig preset-fil (venta JSON-objekt).");
    EXPECT_EQ(engine->bindings().get_map(), map);
    // Cancelling asks nothing further and keeps the status.
    answer.reset();
    QTest::mouseClick(dialog().window()->findChild<QPushButton*>("save_preset"), Qt::LeftButton);
    EXPECT_EQ(status(), "Feil ved lasting: Ugyldig preset-fil (venta JSON-objekt).");
}

TEST_F(DialogsTest, EscapeIsThePanicOfTheMainWindowOnly) {
    // The panic item must be the only action named panic_menu. Two actions with one shortcut would
    // make Qt treat Escape as ambiguous and fire neither.
    const auto items = window->menuBar()->findChildren<QAction*>(QStringLiteral("panic_menu"));
    ASSERT_EQ(items.size(), 1);
    QAction* item = items.front();
    EXPECT_EQ(item->text(), "Panikk – alle notar av");
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::Key_Escape));
    item->trigger();
    EXPECT_EQ(api->panics, 1);
    EXPECT_EQ(window->status_line()->text(), "Panikk: alle notar er stoppa og synthane nullstilte");

    // The status is cleared so the later non-empty check shows the key press wrote it.
    window->status_line()->clear();
    window->activateWindow();
    // Shortcuts reach only the active window, so activation is awaited before each key.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(api->panics, 2);
    EXPECT_FALSE(window->status_line()->text().isEmpty());

    // A window of its own keeps Escape.
    type(Qt::Key_B);
    ASSERT_TRUE(dialog().is_open());
    QWidget* bind = dialog().window();
    bind->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(bind));
    QTest::keyClick(bind, Qt::Key_Escape);
    QApplication::processEvents();
    // Escape pressed in the bind dialog leaves the count at two.
    EXPECT_EQ(api->panics, 2);
    type(Qt::Key_B); // closed again

    // A rebuilt menu bar (a language change) still has exactly one Escape.
    switch_language("en");
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(api->panics, 3);
    EXPECT_EQ(window->status_line()->text(),
              "Panic: every note stopped and the synthesisers reset");
}

} // namespace
} // namespace orlune::test
