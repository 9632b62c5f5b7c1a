// The main window's menus and shortcuts, on a real engine (in-memory MIDI system): every item
// reaches the right operation, the texts follow the language, the user's tunings are offered
// only when valid, and the single letters act from anywhere in the program but a text field.
#include "gui/main_window/menu_builder.hpp"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_api.hpp"
#include "engine/engine_fixture.hpp"
#include "tuning/temperament_library.hpp"

namespace orlune {
namespace {

using Layout = std::vector<std::string>;

// Gives each test a real engine with an API over it and a menu builder on a plain main window,
// with callbacks that record the name of each operation they are asked for.
class MenuBuilderTest : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        make_engine();
        api = std::make_unique<EngineApi>(*engine, &sink);
        window = std::make_unique<QMainWindow>();
        // The builder is made once per test; tests that need texts in another language call
        // build_menubar on this same builder rather than making a new one.
        builder = new MenuBuilder(window.get(), recording_callbacks(), *api);
    }

    void TearDown() override {
        window.reset(); // the builder with it
        api.reset();
        // Puts the language back to Nynorsk, so the next test's expectations (mode names such as
        // "Mild Konsonans", titles such as "Brukarlagra tunings") hold whatever language this test
        // ended in.
        set_language("nn");
        EngineTest::TearDown();
    }

    // Every window operation records its name; the reset is the real one, with recording
    // hooks for the sliders and the "tonic" message.
    MenuCallbacks recording_callbacks() {
        // Each call of rec returns a closure that keeps its own copy of the name, so every
        // callback records a different string after rec itself has returned.
        auto rec = [this](std::string name) { return [this, name] { calls.push_back(name); }; };
        MenuCallbacks cb;
        cb.save_custom_intervals = rec("save_custom_intervals");
        cb.load_custom_intervals = rec("load_custom_intervals");
        cb.analyze_audio_file = rec("analyze_audio_file");
        // Only the file name is recorded, after "load:", so the user-tunings test can tell which
        // file was chosen without depending on the temporary folder's path.
        cb.load_custom_intervals_from_path = [this](const std::filesystem::path& p) {
            calls.push_back("load:" + p.filename().string());
        };
        // The real reset runs against the engine, so the natural-harmonic test can check the
        // tuning it leaves behind; its two hooks record "sliders" and then "post_tonic", in the
        // order they are called.
        cb.reset_custom_intervals = [this] {
            reset_to_natural_harmonic(
                *api, [this] { calls.push_back("sliders"); },
                [this] { calls.push_back("post_tonic"); });
        };
        // A menu choice of no tonic arrives as an empty optional and is recorded as
        // "set_tonic_from_menu:none".
        cb.set_tonic_from_menu = [this](std::optional<std::string> t) {
            calls.push_back("set_tonic_from_menu:" + t.value_or("none"));
        };
        cb.toggle_midi_ports_window = rec("toggle_midi_ports_window");
        // Some recorded names differ from the callback fields, e.g. toggle_bind_dialog records
        // "open_bind_dialog"; the tests' case tables use the recorded names.
        cb.toggle_bind_dialog = rec("open_bind_dialog");
        cb.panic = rec("panic");
        cb.open_audio_settings = rec("open_audio_settings");
        cb.toggle_settings_window = rec("toggle_settings_window");
        cb.toggle_tavren_automat_settings = rec("toggle_tavren_automat_settings");
        cb.toggle_tuner = rec("toggle_tuner");
        cb.toggle_mini_view = rec("toggle_mini_view");
        cb.toggle_help_window = rec("show_help_window");
        cb.show_about_orlune = rec("show_about_orlune");
        cb.show_tavren_help = rec("show_tavren_help");
        cb.show_consonance_help = rec("show_consonance_help");
        cb.refresh_language = rec("refresh_language");
        return cb;
    }

    // Looks an action up by object name among all the menu bar's descendants; a missing or
    // duplicated name fails the expectation, and with none found value(0) gives a null pointer
    // rather than throwing.
    QAction* item(const QString& name) {
        const auto found = builder->menu_bar()->findChildren<QAction*>(name);
        EXPECT_EQ(found.size(), 1) << name.toStdString();
        return found.value(0);
    }
    QMenu* menu(const QString& name) {
        const auto found = builder->menu_bar()->findChildren<QMenu*>(name);
        EXPECT_EQ(found.size(), 1) << name.toStdString();
        return found.value(0);
    }
    // The visible entries as the user reads them; "---" for a separator.
    static Layout layout(const QList<QAction*>& actions) {
        // Hidden actions are left out, so a cascade hidden because it has nothing to offer does
        // not appear; the Nynorsk language menu, for example, reads {"✓ Nynorsk", "English"}.
        Layout out;
        for (QAction* a : actions)
            if (a->isVisible()) out.push_back(a->isSeparator() ? "---" : a->text().toStdString());
        return out;
    }
    Layout layout(const QString& menu_name) { return layout(menu(menu_name)->actions()); }
    // Returns the recorded calls and empties the list, so each check sees only what ran since the
    // previous one.
    std::vector<std::string> take_calls() { return std::exchange(calls, {}); }
    // Fetched anew at each call, so a check made after a trigger reads the engine's tuning as it
    // is then.
    std::shared_ptr<const TuningSnapshot> state() { return engine->tuning(); }

    std::unique_ptr<EngineApi> api;
    std::unique_ptr<QMainWindow> window;
    MenuBuilder* builder = nullptr;
    std::vector<std::string> calls;
};

// Checks every menu's visible texts and separators in Nynorsk and English, including the check
// mark on the current language.
TEST_F(MenuBuilderTest, MenuTextsInBothLanguages) {
    struct Expected {
        const char* language;
        Layout bar, file, temperaments_tail, windows, config, help, language_items;
    };
    const Expected cases[] = {
        {"nn",
         {"Fil", "Tempereringar", "Transponer Grunntone", "Flytt Tonalt Senter", "Vindauge",
          "Konfigurasjon", "Hjelp"},
         {"Om Orlune...", "---", "Lagre instillingar", "Last instillingar", "---",
          "Analyser lydfil", "---", "Importer Scala-skala …", "Eksporter Scala-skala …"},
         {"---", "Tavren Auto-Reint", "Mild Konsonans", "Streng Konsonans", "---",
          "Naturleg harmonisk stemming", "Eigendefinert", "---", "Tilbakestill (12TET)"},
         {"Tavren Renstemningsautomat (G)", "Tuner (O)", "Mini-visning (Z)"},
         {"MIDI Inn / Ut (M)", "Bind MIDI (B)", "Panikk – alle notar av", "Tunerinnstillingar (T)",
          "---", "Auto-innstillingar (A)"},
         {"Hjelp (H)", "---", "Om Tavren Auto-Tuning", "Om Konsonans-modusar", "---",
          "Språk / Language"},
         {"✓ Nynorsk", "English"}},
        {"en",
         {"File", "Temperaments", "Transpose Tonic", "Shift Tonal Center", "Windows",
          "Configuration", "Help"},
         {"About Orlune...", "---", "Save Settings", "Load Settings", "---", "Analyze Audio File",
          "---", "Import Scala Scale …", "Export Scala Scale …"},
         {"---", "Tavren Auto-Tuning", "Mild Consonance", "Strict Consonance", "---",
          "Natural Harmonic Tuning", "Custom", "---", "Reset (12TET)"},
         {"Tavren Retuning Automaton (G)", "Tuner (O)", "Mini View (Z)"},
         {"MIDI In / Out (M)", "Bind MIDI (B)", "Panic – All Notes Off", "Tuner Settings (T)",
          "---", "Auto Settings (A)"},
         {"Help (H)", "---", "About Tavren Auto-Tuning", "About Consonance Modes", "---",
          "Language / Språk"},
         {"Nynorsk", "✓ English"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(set_language(c.language));
        // The bar is rebuilt after each switch; the texts checked are those of the freshly built
        // menus.
        builder->build_menubar();
        EXPECT_EQ(layout(builder->menu_bar()->actions()), c.bar);
        EXPECT_EQ(layout("file_menu"), c.file);
        // The temperament menu starts with the two library cascades (no user tunings here).
        const Layout temperaments = layout("temperaments_menu");
        // Two library cascades head the menu and are checked elsewhere; with nine entries in the
        // tail, the Temperaments menu shows eleven visible entries in either language.
        ASSERT_EQ(temperaments.size(), 2 + c.temperaments_tail.size());
        EXPECT_EQ(Layout(temperaments.begin() + 2, temperaments.end()), c.temperaments_tail);
        EXPECT_EQ(layout("windows_menu"), c.windows);
        EXPECT_EQ(layout("config_menu"), c.config);
        EXPECT_EQ(layout("help_menu"), c.help);
        EXPECT_EQ(layout("language"), c.language_items);
        EXPECT_EQ(layout("transpose_tonic_menu"),
                  (Layout{c.language == std::string("nn") ? "Ingen grunntone" : "No Tonic", "---",
                          "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}));
        EXPECT_EQ(layout("recalc_tonic_menu"),
                  (Layout{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}));
        // No tear-off entries anywhere, and no item that macOS may move into its own menu.
        for (QMenu* m : builder->menu_bar()->findChildren<QMenu*>())
            EXPECT_FALSE(m->isTearOffEnabled());
        // Only leaf items are checked: actions that open a submenu and separators are skipped.
        for (QAction* a : builder->menu_bar()->findChildren<QAction*>())
            if (!a->menu() && !a->isSeparator()) {
                EXPECT_EQ(a->menuRole(), QAction::NoRole) << a->text().toStdString();
            }
    }
}

// Each item, found by object name, must call exactly one operation, the one whose recorded name is
// paired with it.
TEST_F(MenuBuilderTest, WindowItemsCallTheirOperations) {
    const std::pair<const char*, const char*> cases[] = {
        {"about_orlune_menu", "show_about_orlune"},
        {"save_settings", "save_custom_intervals"},
        {"load_settings", "load_custom_intervals"},
        {"analyze_audio", "analyze_audio_file"},
        {"tavren_automat", "toggle_tavren_automat_settings"},
        {"tuner_window", "toggle_tuner"},
        {"mini_view", "toggle_mini_view"},
        {"midi_ports", "toggle_midi_ports_window"},
        {"bind_midi", "open_bind_dialog"},
        {"panic_menu", "panic"},
        {"tuner_settings", "open_audio_settings"},
        {"auto_settings", "toggle_settings_window"},
        {"help", "show_help_window"},
        {"help_tavren", "show_tavren_help"},
        {"help_consonance", "show_consonance_help"},
    };
    for (const auto& [name, op] : cases) {
        // take_calls must yield exactly the one name, so an item calling two operations, or none,
        // fails here.
        item(name)->trigger();
        EXPECT_EQ(take_calls(), std::vector<std::string>{op}) << name;
    }

    // A window without these operations: the items are there and do nothing.
    QMainWindow bare;
    // A second builder on another window with default-constructed callbacks; triggering its items
    // must neither throw nor reach the fixture's recording callbacks.
    new MenuBuilder(&bare, MenuCallbacks{}, *api);
    for (const auto& [name, op] : cases)
        bare.menuBar()->findChild<QAction*>(name)->trigger();
    // Only the bare window's items were triggered, so any call recorded here came from the wrong
    // builder.
    EXPECT_TRUE(calls.empty());
}

// Triggers mode items in a fixed order and checks the engine's mode name, kind and, where given,
// its twelve targets.
TEST_F(MenuBuilderTest, ModeItemsSwitchTheEngine) {
    // The expected targets come from the library itself, so the check follows whatever values the
    // library holds for these names.
    const auto werckmeister = *find_temperament("Werckmeister III");
    const auto slendro = *find_world_temperament("Slendro (indonesisk, 5-tonar)");
    struct Case {
        const char* item;
        const char* mode;
        TuningMode kind;
        // Left empty for modes whose targets this test does not check.
        std::optional<std::array<double, 12>> targets;
    };
    // Each case starts from the mode the previous one left, so every trigger must change it.
    const Case cases[] = {
        {"tavren_auto", "Tavren", TuningMode::tavren, std::nullopt},
        {"mild_consonance", "Mild Konsonans", TuningMode::mild_consonance, std::nullopt},
        {"strict_consonance", "Streng Konsonans", TuningMode::strict_consonance, std::nullopt},
        {"Werckmeister III", "Werckmeister III", TuningMode::fixed, werckmeister},
        {"reset_12tet", "12TET (temperert)", TuningMode::fixed, EQUAL_TARGETS},
        {"Slendro (indonesisk, 5-tonar)", "Slendro (indonesisk, 5-tonar)", TuningMode::world,
         slendro},
        {"tavren_auto", "Tavren", TuningMode::tavren, std::nullopt},
        {"custom_mode", "Eigendefinert", TuningMode::fixed, std::nullopt},
    };
    // The order matters: "tavren_auto" is triggered twice, the second time from a world mode, so
    // every trigger moves the engine to a different mode.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        item(c.item)->trigger();
        const auto s = state();
        EXPECT_EQ(s->mode_name, c.mode);
        EXPECT_EQ(s->mode, c.kind);
        if (c.targets) {
            // The arrays are compared exactly, with no tolerance: the engine must hold the
            // library's values unchanged.
            EXPECT_EQ(s->custom_targets, *c.targets);
        }
    }
}

// The mode name stored by the natural-harmonic reset is the one in the language current when the
// item is triggered.
TEST_F(MenuBuilderTest, NaturalHarmonicStoresTheModeNameOfTheCurrentLanguage) {
    for (const auto& [language, mode] :
         {std::pair{"en", "Natural Harmonic Tuning"}, {"nn", "Naturleg harmonisk stemming"}}) {
        SCOPED_TRACE(language);
        // Starting each round from Tavren makes the reset change the mode, so the stored name
        // cannot be left over from the previous round.
        item("tavren_auto")->trigger();
        ASSERT_TRUE(set_language(language));
        builder->build_menubar();
        item("retune_intervals")->trigger();
        EXPECT_EQ(state()->mode_name, mode);
        EXPECT_EQ(state()->mode, TuningMode::fixed);
        EXPECT_EQ(state()->custom_targets, JUST_TARGETS);
        // The reset refreshes the sliders and then posts the tonic message, in that order.
        EXPECT_EQ(take_calls(), (std::vector<std::string>{"sliders", "post_tonic"}));
    }
}

// Every library category appears as its own cascade, with its items sorted and its titles and
// names translated.
TEST_F(MenuBuilderTest, CategoryCascadesHoldTheLibrarySorted) {
    for (const auto& language : {"nn", "en"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(set_language(language));
        builder->build_menubar();
        // The library's menu structure maps each main menu to its categories, and each category to
        // its temperament names.
        for (const auto& [main_name, categories] : get_temperament_menu_structure()) {
            QMenu* main_menu = menu(QString::fromStdString(main_name));
            ASSERT_TRUE(main_menu);
            EXPECT_EQ(main_menu->title().toStdString(), get_category_translation(main_name));
            // The world menu lists only the names find_world_temperament knows; the other menus
            // list every name in the structure.
            const bool world = main_name == MENU_WORLD;
            for (const auto& [category, names] : categories) {
                QMenu* sub = main_menu->findChild<QMenu*>(QString::fromStdString(category));
                ASSERT_TRUE(sub) << category;
                EXPECT_EQ(sub->title().toStdString(), get_category_translation(category));
                std::vector<std::string> shown, expected;
                for (QAction* a : sub->actions()) {
                    shown.push_back(a->objectName().toStdString());
                    // "&" is doubled so that it shows as itself, not as a mnemonic.
                    EXPECT_EQ(a->text(),
                              QString::fromStdString(translate_temperament_name(shown.back()))
                                  .replace("&", "&&"));
                }
                for (const auto& n : names)
                    if (!world || find_world_temperament(n)) expected.push_back(n);
                // Sorting a std::vector of std::string compares bytes, so the order expected is
                // plain code-point order.
                EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << category;
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(shown, expected) << category;
            }
        }
    }
    // Code-point order, not the library's stored order and not a case-blind one.
    const Layout bach = layout("Bach og samtidige");
    // Gives the position of a displayed text in the cascade; a missing text gives the list's size,
    // which places it last.
    auto at = [&](const char* n) { return std::find(bach.begin(), bach.end(), n) - bach.begin(); };
    // "Billeter" comes before "Kelletats" because "B" sorts before "K".
    EXPECT_LT(at("Bach (Billeter, Well-Tempered)"), at("Bach (Kelletats, 1966)"));
    // "1" (0x31) sorts before "W" (0x57), so "1977" comes before "Well-Tempered".
    EXPECT_LT(at("Bach (Kellner, 1977)"), at("Bach (Kellner, Well-Tempered)"));
    // "Kellner" and "Kirnberger I" differ at their second letter, where "e" comes before "i".
    EXPECT_LT(at("Kellner"), at("Kirnberger I (1766)"));
    // "Rameau" is a prefix of "Rameau (-1/4)", so the shorter name comes first.
    EXPECT_LT(at("Rameau"), at("Rameau (-1/4)"));
    // Display names are translated; the category titles too.
    ASSERT_TRUE(set_language("nn"));
    builder->build_menubar();
    // Items keep the library's name as their object name whatever the language; only the text
    // shown is translated.
    EXPECT_EQ(item("Pythagorean")->text(), QString("Pythagoræisk"));
    EXPECT_EQ(menu("Verdensmusikk")->title(), QString("Verdensmusikk"));
    ASSERT_TRUE(set_language("en"));
    builder->build_menubar();
    EXPECT_EQ(item("Pythagorean")->text(), QString("Pythagorean"));
    // Cascades are likewise looked up by their Nynorsk names, while the title follows the
    // language.
    EXPECT_EQ(menu("Persisk / Mellomaustleg")->title(), QString("Persian / Middle Eastern"));
    EXPECT_EQ(item("Slendro (indonesisk, 5-tonar)")->text(),
              QString("Slendro (Indonesian, 5-tone)"));
}

// A temperament item's tooltip says where its values come from, and Werckmeister's rows say, in
// the interface language, that the library numbers his four well-temperaments I to IV.
TEST_F(MenuBuilderTest, TemperamentTooltipsGiveTheSourceAndWerckmeistersNumbering) {
    struct Case {
        const char* language;
        const char* item;
        std::vector<const char*> holds;
    };
    // Each case gives fragments that the tooltip must contain, not its whole text.
    const Case cases[] = {
        {"en",
         "Werckmeister I",
         {"most books and the Scala archive call this one Werckmeister III", "Source: werck3.scl"}},
        {"nn", "Werckmeister I", {"kallar denne Werckmeister III", "Kjelde: werck3.scl"}},
        {"en",
         "Werckmeister III",
         {"call this one Werckmeister V", "library's Werckmeister I", "Source: werck5.scl"}},
        {"nn", "Werckmeister III", {"kallar denne Werckmeister V", "Kjelde: werck5.scl"}},
        {"en", "Werckmeister II", {"Werckmeister IV"}},
        {"en", "Werckmeister IV", {"Werckmeister VI"}},
        {"nn", "Kirnberger III (1779)", {"Kjelde: kirnberger.scl"}},
        {"en", "Pythagoreisk (middelalder)", {"Source: pyth_12.scl: pure fifths Eb..G#"}},
        {"nn", "1/6-komma Meantone (1600-tal)", {"Kjelde: meansixth.scl"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.item);
        ASSERT_TRUE(set_language(c.language));
        builder->build_menubar();
        QAction* action = item(c.item);
        ASSERT_TRUE(action);
        const std::string tip = action->toolTip().toStdString();
        for (const char* part : c.holds)
            EXPECT_NE(tip.find(part), std::string::npos) << tip;
        // Tooltips show in a QMenu only when toolTipsVisible is set (it is off by default), so the
        // cascade holding the item must have it on.
        auto* cascade = qobject_cast<QMenu*>(action->parent());
        ASSERT_TRUE(cascade);
        EXPECT_TRUE(cascade->toolTipsVisible());
    }
    // An explanation only where there is one: the other rows show their source alone.
    ASSERT_TRUE(set_language("en"));
    builder->build_menubar();
    EXPECT_EQ(item("Valotti (1754)")->toolTip(),
              QString("Source: vallotti.scl: F-C-G-D-A-E-B 1/6 PC, rest pure"));
    // A name the library lacks gets an empty tooltip.
    EXPECT_EQ(temperament_tooltip("no such temperament"), QString());
}

// The tonic menu keeps exactly one item checked, or none for a name it does not offer, and reports
// menu choices to the window.
TEST_F(MenuBuilderTest, TransposeTonicMenuIsARadioChoice) {
    TonicChoice& choice = builder->tonic_choice();
    // "-" is the choice's value for no tonic; at the start no_tonic is the checked item.
    EXPECT_EQ(choice.value(), "-");
    EXPECT_TRUE(item("no_tonic")->isChecked());
    // Each trigger checks the new note's item and reports it once, with the note name after
    // "set_tonic_from_menu:".
    for (const char* note : {"D", "F#", "B", "C"}) {
        item(QString("tonic_") + note)->trigger();
        EXPECT_EQ(take_calls(),
                  std::vector<std::string>{std::string("set_tonic_from_menu:") + note});
        EXPECT_EQ(choice.value(), note);
        EXPECT_TRUE(item(QString("tonic_") + note)->isChecked());
    }
    item("no_tonic")->trigger();
    EXPECT_EQ(take_calls(), std::vector<std::string>{"set_tonic_from_menu:none"});
    EXPECT_EQ(choice.value(), "-");

    // Changed elsewhere: the item follows without calling the window back.
    choice.set_value("G#");
    EXPECT_TRUE(item("tonic_G#")->isChecked());
    EXPECT_FALSE(item("no_tonic")->isChecked());
    // "H" is not among the twelve note names, so every item, no_tonic too, ends unchecked.
    choice.set_value("H");
    for (QAction* a : menu("transpose_tonic_menu")->actions())
        EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
    EXPECT_TRUE(calls.empty());
}

// Choosing a tonal centre sets the engine's tonic directly and keeps the temperament's name.
TEST_F(MenuBuilderTest, ShiftTonalCentreMovesTheEngineTonic) {
    // Meantone is unequal, so every move of the centre rewrites the targets around the new
    // tonic while the pitches stay.
    item("Meantone")->trigger();
    // The pitch classes map to D, G, B, C and F#; each differs from the one before, so every move
    // changes the tonic.
    for (int pc : {2, 7, 11, 0, 6}) {
        // The item names are built from the same note_names table, e.g. pitch class 6 gives
        // "recalc_F#".
        const std::string note(note_names[static_cast<std::size_t>(pc)]);
        const auto before = state()->custom_targets;
        item(QString::fromStdString("recalc_" + note))->trigger();
        EXPECT_EQ(engine->get_current_tonic(), pc) << note;
        EXPECT_NE(state()->custom_targets, before) << note;
        EXPECT_EQ(state()->mode_name, "Meantone") << note;
    }
    EXPECT_TRUE(calls.empty()); // the tonic choice is not involved
}

// A language switch rebuilds the bar, saves the language to disk, refreshes the window and keeps
// the tonic choice object and its value.
TEST_F(MenuBuilderTest, LanguageSwitchRebuildsSavesAndKeepsTheTonic) {
    // The address is kept to show that the rebuild hands back the same TonicChoice object and not
    // a new one.
    TonicChoice* handle = &builder->tonic_choice();
    // 4 is E, so after the rebuild the choice must read "E" without the menu having been used.
    engine->set_current_tonic(4); // E, chosen elsewhere
    // A QPointer becomes null if the old bar is deleted, so comparing against it afterwards never
    // touches a freed object.
    QPointer<QMenuBar> old_bar = builder->menu_bar();

    item("language_en")->trigger();
    EXPECT_EQ(get_language(), "en");
    // The saved file must match to the byte: a two-space indent and a final newline.
    EXPECT_EQ(test::read_text_file(dir.path() / ".orlune" / "language.json"),
              "{\n  \"language\": \"en\"\n}\n");
    EXPECT_EQ(take_calls(), std::vector<std::string>{"refresh_language"});
    EXPECT_NE(builder->menu_bar(), old_bar.data());
    // The window's menu bar must be the new one, not the bar the builder held before the switch.
    EXPECT_EQ(window->menuBar(), builder->menu_bar());
    EXPECT_EQ(menu("file_menu")->title(), QString("File"));
    EXPECT_EQ(layout("language"), (Layout{"Nynorsk", "✓ English"}));
    EXPECT_EQ(&builder->tonic_choice(), handle);
    EXPECT_EQ(handle->value(), "E");
    EXPECT_TRUE(item("tonic_E")->isChecked());

    // The current language again: still rebuilt and refreshed.
    old_bar = builder->menu_bar();
    // Choosing the language already in use still rebuilds and calls refresh_language.
    item("language_en")->trigger();
    EXPECT_EQ(take_calls(), std::vector<std::string>{"refresh_language"});
    EXPECT_NE(builder->menu_bar(), old_bar.data());

    // Back to Nynorsk with no tonic: the check mark moves and the choice is "-".
    engine->set_current_tonic(std::nullopt);
    item("language_nn")->trigger();
    EXPECT_EQ(get_language(), "nn");
    EXPECT_EQ(layout("language"), (Layout{"✓ Nynorsk", "English"}));
    EXPECT_EQ(menu("file_menu")->title(), QString("Fil"));
    EXPECT_TRUE(item("no_tonic")->isChecked());
    EXPECT_EQ(handle->value(), "-");

    // A code the table lacks changes nothing at all.
    old_bar = builder->menu_bar();
    // Discards the refresh recorded by the switch above, so the check below sees only what "de"
    // causes.
    take_calls();
    // A language code not in the table is refused: the language, the bar and the calls all stay as
    // they were.
    builder->change_language("de");
    EXPECT_EQ(get_language(), "nn");
    EXPECT_EQ(builder->menu_bar(), old_bar.data());
    EXPECT_TRUE(calls.empty());
}

// Only JSON files holding twelve numeric targets are listed, re-read each time the Temperaments
// menu opens, and a file that stops being valid drops out.
TEST_F(MenuBuilderTest, UserTuningsOfferOnlyValidFiles) {
    const auto folder = builder->tunings_folder();
    // The user-tunings cascade stays hidden while the folder holds nothing valid.
    EXPECT_FALSE(menu("user_tunings")->menuAction()->isVisible()); // nothing to offer yet

    const std::string twelve = "[0,100,200,300,400,500,600,700,800,900,1000,1100]";
    // "[0" followed by 50000 ",1" gives an array of 50001 entries, far more than twelve.
    std::string huge = "[0";
    for (int i = 0; i < 50000; ++i)
        huge += ",1";
    huge += "]";
    // Only the first two files are valid: twelve numbers, with or without a "type" field. The
    // others have string values, eleven entries, a NaN (not valid JSON), 50001 entries, no JSON at
    // all, a bare array, no content, or an extension other than .json.
    const std::pair<const char*, std::string> files[] = {
        {"Mitt oppsett.json", R"({"type": "custom_intervals", "targets_cents": )" + twelve + "}"},
        {"A & B.json", R"({"targets_cents": )" + twelve + "}"},
        {"types.json", R"({"targets_cents": ["0","100","200","300","400","500","600","700",)"
                       R"("800","900","1000","1100"]})"},
        {"eleven.json", R"({"targets_cents": [0,100,200,300,400,500,600,700,800,900,1000]})"},
        {"nan.json", R"({"targets_cents": [0,100,200,300,400,NaN,600,700,800,900,1000,1100]})"},
        {"huge.json", R"({"targets_cents": )" + huge + "}"},
        {"text.json", "targets_cents: 0 100 200"},
        {"list.json", twelve},
        {"empty.json", ""},
        {"notes.txt", R"({"targets_cents": )" + twelve + "}"},
    };
    for (const auto& [name, text] : files)
        test::write_text_file(folder / name, text);

    // Read again each time the Temperaments menu opens.
    emit menu("temperaments_menu")->aboutToShow();
    QMenu* user = menu("user_tunings");
    EXPECT_TRUE(user->menuAction()->isVisible());
    EXPECT_EQ(user->title(), QString("Brukarlagra tunings"));
    // Listed by file name without ".json", sorted, with "&" doubled so "A & B" shows an ampersand
    // rather than a mnemonic.
    EXPECT_EQ(layout(user->actions()), (Layout{"A && B", "Mitt oppsett"}));
    const Layout temperaments = layout("temperaments_menu");
    // Positions two to four, after the two library cascades: a separator, the user cascade and
    // another separator.
    EXPECT_EQ(Layout(temperaments.begin() + 2, temperaments.begin() + 5),
              (Layout{"---", "Brukarlagra tunings", "---"}));

    // The second entry is "Mitt oppsett"; the callback gets its path, of which only the file name
    // is recorded.
    user->actions().at(1)->trigger();
    EXPECT_EQ(take_calls(), std::vector<std::string>{"load:Mitt oppsett.json"});
    user->actions().at(0)->trigger();
    EXPECT_EQ(take_calls(), std::vector<std::string>{"load:A & B.json"});

    // A file that turns bad is withdrawn at the next opening.
    test::write_text_file(folder / "Mitt oppsett.json", R"({"targets_cents": [0]})");
    test::write_text_file(folder / "A & B.json", "{");
    emit menu("temperaments_menu")->aboutToShow();
    // With no valid file left, the whole cascade is hidden again.
    EXPECT_FALSE(menu("user_tunings")->menuAction()->isVisible());
}

// Adds a shown main window whose central widget has the focus, so key events reach the window's
// shortcuts.
class ShortcutTest : public MenuBuilderTest {
protected:
    void SetUp() override {
        MenuBuilderTest::SetUp();
        // Something that takes the focus and no text, as the window's keyboard view.
        holder = new QPushButton("x", window.get());
        window->setCentralWidget(holder);
        window->show();
        // Key clicks sent before the window is exposed may not be delivered, which would make
        // every shortcut check pass or fail for the wrong reason.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        holder->setFocus();
    }
    QPushButton* holder = nullptr;
};

// Each plain letter runs its operation whether typed in lower or upper case, sent to the window or
// to the widget that has the focus.
TEST_F(ShortcutTest, PlainLettersActWhereverNoTextFieldHasTheFocus) {
    const std::pair<Qt::Key, const char*> cases[] = {
        {Qt::Key_O, "toggle_tuner"},           {Qt::Key_M, "toggle_midi_ports_window"},
        {Qt::Key_B, "open_bind_dialog"},       {Qt::Key_T, "open_audio_settings"},
        {Qt::Key_A, "toggle_settings_window"}, {Qt::Key_G, "toggle_tavren_automat_settings"},
        {Qt::Key_Z, "toggle_mini_view"},       {Qt::Key_H, "show_help_window"},
    };
    for (const auto& [key, op] : cases) {
        // Qt's letter keys are numbered consecutively from Key_A, so Key_O gives 'a' + 14, that is
        // 'o'.
        const char letter = static_cast<char>('a' + (key - Qt::Key_A));
        SCOPED_TRACE(op);
        QTest::keyClick(window.get(), key);                            // lower case
        QTest::keyClick(window.get(), key, Qt::ShiftModifier);         // upper case with Shift
        // 'o' minus 32 is 'O' in ASCII: an upper-case letter with no Shift, as Caps Lock delivers
        // it.
        QTest::keyClick(window.get(), static_cast<char>(letter - 32)); // upper case, Caps Lock
        QTest::keyClick(holder, letter);                               // where the focus is
        // Four clicks, four calls of the same operation; a letter that fired twice or not at all
        // shows here.
        EXPECT_EQ(take_calls(), std::vector<std::string>(4, op));
    }
}

// Every kind of field a letter can be typed into keeps the letters, in any window, modal or
// not; the same letter acts again once the focus has left the field.
TEST_F(ShortcutTest, TextFieldsWithTheFocusTakeEveryLetter) {
    // Each field kind is paired with whether it takes typed text; the read-only and non-editable
    // kinds do not.
    struct Field {
        const char* name;
        std::function<QWidget*(QWidget*)> make;
        bool takes_text;
    };
    const Field fields[] = {
        {"line edit", [](QWidget* p) { return new QLineEdit(p); }, true},
        {"read-only line edit",
         [](QWidget* p) {
             auto* e = new QLineEdit(p);
             e->setReadOnly(true);
             return e;
         },
         false},
        {"spin box", [](QWidget* p) { return new QSpinBox(p); }, true},
        {"double spin box", [](QWidget* p) { return new QDoubleSpinBox(p); }, true},
        {"editable combo box",
         [](QWidget* p) {
             auto* c = new QComboBox(p);
             c->setEditable(true);
             return c;
         },
         true},
        {"combo box", [](QWidget* p) { return new QComboBox(p); }, false},
        {"text area", [](QWidget* p) { return new QPlainTextEdit(p); }, true},
        {"read-only text area",
         [](QWidget* p) {
             auto* t = new QPlainTextEdit(p);
             t->setReadOnly(true);
             return t;
         },
         false},
    };
    // A window of its own that does not block the main window, as the Scala import dialog.
    QDialog other(window.get());
    auto* layout = new QVBoxLayout(&other);
    auto* away = new QPushButton("away", &other);
    layout->addWidget(away);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // Fields are added one after another to the same dialog, so earlier ones stay in it while
    // later ones are tested.
    for (const auto& field : fields) {
        SCOPED_TRACE(field.name);
        QWidget* w = field.make(&other);
        layout->addWidget(w);
        w->show();
        w->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == w; }, 2000));
        // The program's own test for a text-taking field must agree with this table for every
        // kind.
        EXPECT_EQ(takes_typed_text(w), field.takes_text);
        // Where the field sends a letter it does not take on to its parent, it must not act
        // there either.
        QTest::keyClicks(w, "tunings/19-edo.scl");
        QTest::keyClick(&other, Qt::Key_M);
        if (field.takes_text)
            EXPECT_TRUE(calls.empty()) << calls.size() << " shortcuts ran, first " << calls[0];
        else
            EXPECT_FALSE(calls.empty());
        calls.clear();
        // Moving the focus to the button must make M act again, exactly once.
        away->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == away; }, 2000));
        QTest::keyClick(away, Qt::Key_M);
        EXPECT_EQ(take_calls(), std::vector<std::string>{"toggle_midi_ports_window"});
    }
    // The line edit got the path whole.
    EXPECT_EQ(other.findChild<QLineEdit*>()->text(), "tunings/19-edo.scl");
}

// Letters with a modifier, and keys that are not shortcut letters, run nothing; neither does
// typing into a modal dialog.
TEST_F(ShortcutTest, ModifiedOrOtherKeysDoNothing) {
    // Ctrl is also how Qt reports Command on macOS; neither combination is ours.
    for (auto modifier : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier})
        QTest::keyClick(window.get(), Qt::Key_G, modifier);
    // X, 1 and Space are bound to no operation here.
    for (auto key : {Qt::Key_X, Qt::Key_1, Qt::Key_Space})
        QTest::keyClick(window.get(), key);
    EXPECT_TRUE(calls.empty());

    // Typing in a modal dialog (a file name, say) must not open windows behind it.
    QDialog dialog(window.get());
    auto* name = new QLineEdit(&dialog);
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // "hog" holds H, O and G, all three of them shortcut letters.
    QTest::keyClicks(name, "hog");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(name->text(), QString("hog"));
    dialog.close();
    // Once the modal dialog is closed, H reaches the main window's shortcut again.
    QTest::keyClick(window.get(), Qt::Key_H);
    EXPECT_EQ(take_calls(), std::vector<std::string>{"show_help_window"});
}

} // namespace
} // namespace orlune
