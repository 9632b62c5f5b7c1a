// The help, Tavren help, consonance help and about windows as the main window opens them: the
// H toggle and the menu item that brings the window to the front, the rebuild on a language
// change, the close fallback without icons, the texts read from the translation table, and the
// wheel scrolling one step per notch.
#include <QLabel>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "dialogs/dialogs_fixture.hpp"

namespace orlune::test {
namespace {

// Searches every action under the menu bar, those inside nested menus included, by object name;
// null when none matches.
QAction* bar_item(MainWindow& w, const QString& name) {
    for (QAction* a : w.menuBar()->findChildren<QAction*>())
        if (a->objectName() == name) return a;
    return nullptr;
}

// A missing window or label yields a text naming the label, so the comparison fails with a message
// instead of crashing.
QString label_text(QWidget* window, const char* name) {
    auto* label = window ? window->findChild<QLabel*>(name) : nullptr;
    return label ? label->text() : QStringLiteral("<no label %1>").arg(name);
}

TEST_F(DialogsTest, HTogglesTheHelpWindowAndTheMenuItemBringsItToTheFront) {
    InfoWindow& help = info("help");
    type(Qt::Key_H);
    ASSERT_TRUE(help.is_open());
    EXPECT_EQ(help.window()->windowTitle(), "Orlune Hjelpevindauge");
    // 700 x 600 is the size the help window opens at.
    EXPECT_EQ(help.window()->size(), QSize(700, 600));
    // A window of the main window, not a child widget inside it.
    EXPECT_TRUE(help.window()->isWindow());
    // A separate top-level window whose parent is the main window.
    EXPECT_EQ(help.window()->parentWidget(), window.get());
    type(Qt::Key_H);
    EXPECT_FALSE(help.is_open());

    QAction* item = bar_item(*window, QStringLiteral("help"));
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_TRUE(help.is_open());
    // Kept so the second trigger can be shown to reuse this same window.
    QWidget* first = help.window();
    item->trigger();
    EXPECT_TRUE(help.is_open()) << "the menu item must not close the window";
    EXPECT_EQ(help.window(), first) << "brought to the front, not rebuilt";

    // The close control closes it; H opens it again.
    QTest::mouseClick(help.window()->findChild<QPushButton*>("close_button"), Qt::LeftButton);
    EXPECT_FALSE(help.is_open());
    type(Qt::Key_H);
    EXPECT_TRUE(help.is_open());
}

TEST_F(DialogsTest, LanguageSwitchRebuildsEveryOpenWindowAndLeavesClosedOnesClosed) {
    struct Case {
        const char* name;
        std::function<void()> open;
        QString nn_title, en_title;
    };
    const Case cases[] = {
        {"help", [&] { window->toggle_help_window(); }, "Orlune Hjelpevindauge",
         "Orlune Help Window"},
        {"tavren_help", [&] { window->show_tavren_help(); }, "Om Tavren Auto-Tuning",
         "About Tavren Auto-Tuning"},
        {"consonance_help", [&] { window->show_consonance_help(); }, "Om Konsonans-modusar",
         "About Consonance Modes"},
        {"about", [&] { window->show_about_orlune(); }, "Om Orlune", "About Orlune"},
    };
    for (const auto& c : cases) {
        c.open();
        ASSERT_TRUE(info(c.name).is_open()) << c.name;
        EXPECT_EQ(info(c.name).window()->windowTitle(), c.nn_title) << c.name;
    }
    // The window pointers before the switch, to prove that each open window was replaced by a new
    // one.
    std::map<std::string, QWidget*> before;
    for (const auto& c : cases)
        before[c.name] = info(c.name).window();

    switch_language("en");
    for (const auto& c : cases) {
        ASSERT_TRUE(info(c.name).is_open()) << c.name;
        EXPECT_EQ(info(c.name).window()->windowTitle(), c.en_title) << c.name;
        EXPECT_NE(info(c.name).window(), before[c.name]) << c.name << " was not rebuilt";
    }
    EXPECT_EQ(label_text(info("help").window(), "help_title"),
              "ORLUNE – Help and Keyboard Shortcuts");
    EXPECT_EQ(label_text(info("tavren_help").window(), "tavren_help_fields_title"),
              "The 12 Pitch Fields (Relay Fields)");

    // Two closed, two open: only the open ones come back, in Nynorsk.
    window->toggle_help_window();
    window->show_about_orlune();
    switch_language("nn");
    EXPECT_FALSE(info("help").is_open());
    EXPECT_FALSE(info("about").is_open());
    EXPECT_EQ(info("tavren_help").window()->windowTitle(), "Om Tavren Auto-Tuning");
    EXPECT_EQ(info("consonance_help").window()->windowTitle(), "Om Konsonans-modusar");
}

TEST_F(DialogsTest, HelpRowsShowTheTextsOfTheirKeysInBothLanguages) {
    struct Row {
        const char* name;
        QString nn, en;
    };
    const Row rows[] = {
        {"help_title", "ORLUNE – Hjelp og tastatursnarvegar",
         "ORLUNE – Help and Keyboard Shortcuts"},
        {"help_section_shortcuts", "Tastatursnarvegar", "Keyboard Shortcuts"},
        {"shortcut_b", "B", "B"},
        {"shortcut_b_desc", "Bind MIDI-kontroller", "Bind MIDI controllers"},
        {"shortcut_h_desc", "Hjelp-vindu (dette vindauget)", "Help window (this window)"},
        {"shortcut_esc", "Esc", "Esc"},
        {"shortcut_esc_desc", "Panikk: alle notar av og synthane nullstilte",
         "Panic: every note off and the synthesisers reset"},
        {"feature_scala", "Scala-skalaer", "Scala scales"},
        {"feature_scale_mode", "Skalamodus", "Scale mode"},
        {"menu_file_desc",
         "Lagre/last instillingar, analyser lydfil, importer og eksporter Scala-skalaer",
         "Save/load settings, analyze audio file, import and export Scala scales"},
        {"feature_sliders_desc", "Juster intervall frå grunntone (±100 cent)",
         "Adjust intervals from tonic (±100 cents)"},
        {"menu_transpose_tonic", "Transponer Grunntone", "Transpose Tonic"},
        {"menu_recalc_tonic", "Flytt Tonalt Senter", "Shift Tonal Center"},
        {"tuner_pointer_response", "Peikar-respons", "Pointer Response"},
        {"tip_flux_time", "Flux tid", "Flux Time"},
        {"tip_mini_view_desc", "Bruk Z for kompakt visning under speling/øving",
         "Use Z for compact display during playing/practice"},
    };
    for (const char* code : {"nn", "en"}) {
        switch_language(code);
        // Opened in each language and closed again at the end of the pass, so the next pass builds
        // it anew.
        window->toggle_help_window();
        QWidget* w = info("help").window();
        ASSERT_NE(w, nullptr);
        for (const auto& row : rows)
            EXPECT_EQ(label_text(w, row.name), code == std::string("nn") ? row.nn : row.en)
                << code << " " << row.name;
        // The sections follow one another down the page, each with all of its rows.
        int last_y = -1;
        // Each section's title must sit lower than the one before, so y grows strictly down the
        // page.
        for (const auto& section : HelpWindow::sections()) {
            auto* title = w->findChild<QLabel*>(QString::fromUtf8(section.title_key.data()));
            ASSERT_NE(title, nullptr);
            EXPECT_GT(title->y(), last_y) << section.title_key;
            last_y = title->y();
            for (auto key : section.item_keys) {
                const std::string k(key);
                // Each item's description label must match the translation of its key with "_desc"
                // appended.
                EXPECT_EQ(label_text(w, (k + "_desc").c_str()).toStdString(), _(k + "_desc"));
            }
        }
        // The rows name what the window really offers: the key of the panic item, and the
        // File menu's Scala items by their labels.
        QAction* panic = nullptr;
        // When several actions share the name, the last one found is kept.
        for (QAction* a : window->menuBar()->findChildren<QAction*>("panic_menu"))
            panic = a;
        ASSERT_NE(panic, nullptr);
        EXPECT_EQ(panic->shortcut().toString(), label_text(w, "shortcut_esc"));
        const QString scala = label_text(w, "feature_scala_desc");
        for (const char* item : {"file_menu", "import_scala", "export_scala"}) {
            QString menu_label = QString::fromStdString(_(item));
            // The menu labels carry " …", which the help text leaves out, so it is stripped before
            // the search.
            menu_label.remove(QStringLiteral(" …"));
            EXPECT_TRUE(scala.contains(menu_label)) << code << " " << menu_label.toStdString();
        }
        window->toggle_help_window();
    }
}

// One grid: every description starts at the same x in every section, right of the widest name
// of all sections, in both languages.
TEST_F(DialogsTest, HelpDescriptionsStartAtOneXInEverySection) {
    for (const char* code : {"nn", "en"}) {
        switch_language(code);
        window->toggle_help_window();
        QWidget* w = info("help").window();
        ASSERT_NE(w, nullptr);
        QApplication::processEvents();
        // emplace keeps the first key seen for each x, so one entry means every description starts
        // at the same x.
        std::map<int, std::string> x_of; // a description's x and one key that has it
        int names_end = 0;
        for (const auto& section : HelpWindow::sections())
            for (auto item : section.item_keys) {
                const QString key = QString::fromUtf8(item.data(), qsizetype(item.size()));
                auto* name = w->findChild<QLabel*>(key);
                auto* desc = w->findChild<QLabel*>(key + "_desc");
                ASSERT_NE(name, nullptr) << item;
                ASSERT_NE(desc, nullptr) << item;
                x_of.emplace(desc->mapTo(w, QPoint(0, 0)).x(), std::string(item));
                // names_end is the right edge of the widest name across all sections; a name at x
                // 20 whose text is 80 wide ends at 100, and the descriptions must then start
                // beyond 100.
                names_end =
                    std::max(names_end, name->mapTo(w, QPoint(0, 0)).x() +
                                            name->fontMetrics().horizontalAdvance(name->text()));
            }
        ASSERT_FALSE(x_of.empty());
        EXPECT_EQ(x_of.size(), 1u)
            << code << ": descriptions start at " << x_of.size() << " different x, from "
            << x_of.begin()->first << " (" << x_of.begin()->second << ") to "
            << x_of.rbegin()->first << " (" << x_of.rbegin()->second << ")";
        // begin() holds the smallest x, which is the only x once the size check passes.
        EXPECT_GT(x_of.begin()->first, names_end) << code << ": a name runs into the descriptions";
        window->toggle_help_window();
    }
}

TEST_F(DialogsTest, AboutShowsTheVersionLineInTheCurrentLanguage) {
    for (auto [code, line] : {std::pair{"nn", "Versjon 1.0.0"}, std::pair{"en", "Version 1.0.0"}}) {
        switch_language(code);
        window->show_about_orlune();
        EXPECT_EQ(label_text(info("about").window(), "version"), line);
        EXPECT_EQ(label_text(info("about").window(), "app_name"), "ORLUNE");
        // A second call closes the about window, so the next language opens it fresh.
        window->show_about_orlune();
    }
}

TEST_F(DialogsTest, WithoutIconsEveryWindowOffersALukkButton) {
    TempDir empty;
    // An empty folder as the icon root, so no icon can be found and the close control falls back
    // to its text.
    set_icon_root(QString::fromStdString(empty.path().string()));
    auto open_window = [&](const std::string& name) -> QWidget* {
        return name == "bind_dialog" ? dialog().window() : info(name).window();
    };
    for (const char* name : {"help", "tavren_help", "consonance_help", "about", "bind_dialog"}) {
        // Each window starts closed, so toggle opens it; the click below must close it again.
        window->secondary_window(id_of(name))->toggle();
        QWidget* w = open_window(name);
        ASSERT_NE(w, nullptr) << name;
        auto* close = w->findChild<QPushButton*>("close_button");
        ASSERT_NE(close, nullptr) << name;
        EXPECT_EQ(close->text(), "Lukk") << name;
        EXPECT_TRUE(close->icon().isNull()) << name;
        QTest::mouseClick(close, Qt::LeftButton);
        QApplication::processEvents();
        // A closed window reports no window.
        EXPECT_EQ(open_window(name), nullptr) << name;
    }
    // With the icons the control is the 40 x 40 icon.
    set_icon_root(QStringLiteral(":/icons"));
    window->toggle_help_window();
    auto* close = info("help").window()->findChild<QPushButton*>("close_button");
    EXPECT_TRUE(close->text().isEmpty());
    EXPECT_EQ(close->size(), QSize(40, 40));
}

TEST_F(DialogsTest, TheWheelScrollsOneStepPerNotch) {
    window->show_tavren_help();
    QWidget* w = info("tavren_help").window();
    w->resize(700, 300); // shorter than its text, so there is something to scroll
    QApplication::processEvents();
    auto* area = w->findChild<QScrollArea*>("scroll_area");
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    // At least three steps of room, so the scrolls below are not clamped at the bottom.
    ASSERT_GT(bar->maximum(), 3 * WheelStepper::STEP_PX);
    auto wheel = [&](int delta) {
        const QPointF at(50, 50);
        // The angle delta is vertical only; 120 units make one notch, and a negative value scrolls
        // down.
        QWheelEvent e(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(area->viewport(), &e);
    };
    // -120 is one notch, giving one STEP_PX; -240 adds two more, giving 3 * STEP_PX.
    wheel(-120); // one notch towards the user: down one step
    EXPECT_EQ(bar->value(), WheelStepper::STEP_PX);
    wheel(-240);
    EXPECT_EQ(bar->value(), 3 * WheelStepper::STEP_PX);
    // The 60 is held until a second 60 completes a notch upward, which takes the bar from 3 to 2
    // steps.
    wheel(60); // half a notch does nothing yet, the second half completes it
    EXPECT_EQ(bar->value(), 3 * WheelStepper::STEP_PX);
    wheel(60);
    EXPECT_EQ(bar->value(), 2 * WheelStepper::STEP_PX);
}

// Saves each of the five windows in both languages for review.
TEST_F(DialogsTest, ScreenshotsOfEveryWindowInBothLanguages) {
    const QString folder = QStringLiteral(ORLUNE_SCREENSHOT_DIR);
    std::filesystem::create_directories(folder.toStdString());
    // A tuning file is placed under the temporary home, so the temperament menu has a user tuning
    // to list when it re-reads them.
    write_text(
        dir.path() / "tunings" / "Mi stemming.json",
        R"({"targets_cents": [0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100]})");
    for (const char* code : {"nn", "en"}) {
        switch_language(code);
        for (const char* name : {"help", "tavren_help", "consonance_help", "about"}) {
            window->secondary_window(id_of(name))->toggle();
            QWidget* w = info(name).window();
            ASSERT_NE(w, nullptr);
            QApplication::processEvents();
            EXPECT_TRUE(w->grab().save(folder + "/dialogs_" + name + "_" + code + ".png"));
            window->secondary_window(id_of(name))->toggle();
        }
        window->toggle_bind_dialog();
        // A temperament, an input and listen are set so the screenshot shows the dialog armed, not
        // empty.
        menu_entry("Werckmeister III")->trigger();
        dialog().input_list()->item(0)->setSelected(true);
        press_listen();
        QApplication::processEvents();
        EXPECT_TRUE(
            dialog().window()->grab().save(folder + "/dialogs_bind_dialog_" + code + ".png"));
        // The temperament menu opened down to a subcategory, as the user sees it.
        QMenu* menu = dialog().temperament_menu();
        // Popped up at the dialog's top-left corner so it can be grabbed, and hidden before the
        // dialog closes.
        menu->popup(dialog().window()->mapToGlobal(QPoint(0, 0)));
        QApplication::processEvents();
        EXPECT_TRUE(menu->grab().save(folder + "/dialogs_bind_menu_" + code + ".png"));
        menu->hide();
        window->toggle_bind_dialog();
    }
}

} // namespace
} // namespace orlune::test
