// Typing into the program's text fields: the Scala import dialog's paths, the A4 field and the
// sliders' cent entries take every letter, and none of the single-letter shortcuts runs while
// one of them has the focus; once the focus has left the field they act again.
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>

#include <functional>

#include "dialogs/dialogs_fixture.hpp"
#include "gui/actions/file_operations.hpp"
#include "gui/dialogs/scala_import_dialog.hpp"
#include "gui/main_window/menu_builder.hpp"
#include "gui/widgets/slider_panel.hpp"

namespace orlune::test {
namespace {

// Holds every shortcut's letter: H, O, M, B, G, T, Z and A (the windows of O, M and A are not
// plugged in here; the others show what they did).
constexpr const char* TYPED = "/home/bjorg/tunings/zarlino/19-edo.scl";

class TextFieldsTest : public DialogsTest {
protected:
    // What the shortcuts would have done, each observable here.
    std::vector<std::string> effects() {
        QApplication::processEvents();
        std::vector<std::string> out;
        if (info("help").is_open()) out.push_back("help window");
        if (dialog().is_open()) out.push_back("binding dialog");
        if (window->mini_view()) out.push_back("mini view");
        if (engine->tuning()->is_tavren_mode()) out.push_back("Tavren");
        if (window->findChild<QMessageBox*>("tuner_settings_info")) out.push_back("tuner box");
        return out;
    }
    // Gives the field the focus in its own window, as a click into it does.
    static void focus(QWidget* field) {
        QWidget* top = field->window();
        top->show();
        top->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
        field->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 2000));
    }
};

TEST_F(TextFieldsTest, TypingIntoAnyTextFieldRunsNoShortcut) {
    // A fixed mode, so that G (which switches to the Tavren mode) would show.
    window->api().temper_intervals_12tet();
    ASSERT_EQ(effects(), std::vector<std::string>{});
    ScalaImportDialog* scala = window->file_ops().import_scala();
    ASSERT_NE(scala, nullptr);
    auto* sliders = window->findChild<SliderPanel*>();
    ASSERT_NE(sliders, nullptr);
    struct Field {
        const char* name;
        QLineEdit* edit;
        bool takes_letters; // the A4 field's check refuses them
    };
    const Field fields[] = {
        {"Scala scale path", scala->scale_edit(), true},
        {"Scala mapping path", scala->mapping_edit(), true},
        {"A4 field", window->a4_entry(), false},
        {"cent entry of step 5", sliders->entry(5), true},
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.name);
        focus(field.edit);
        field.edit->setCursorPosition(field.edit->text().size());
        const QString before = field.edit->text();
        QTest::keyClicks(field.edit, TYPED);
        EXPECT_EQ(effects(), std::vector<std::string>{});
        if (field.takes_letters)
            EXPECT_EQ(field.edit->text(), before + TYPED);
        else
            EXPECT_FALSE(field.edit->text().contains(QRegularExpression("[a-z]")))
                << field.edit->text().toStdString();
    }
    // The dialog still holds the path typed: importing it says the file is not there.
    EXPECT_TRUE(scala->import_button()->isEnabled());
    scala->close();

    // A click outside the fields takes the focus from them: the letters act again.
    focus(sliders->entry(5));
    QTest::mouseClick(window->status_line(), Qt::LeftButton);
    EXPECT_FALSE(takes_typed_text(QApplication::focusWidget()));
    type(Qt::Key_H);
    EXPECT_EQ(effects(), std::vector<std::string>{"help window"});
}

TEST_F(TextFieldsTest, TunerSettingsMessageSpeaksTheLanguageAndNamesTheRealMenu) {
    // A window that comes up has the focus outside its fields, so the letters act at once.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(QApplication::focusWidget(), window->centralWidget());
    for (const char* code : {"nn", "en"}) {
        SCOPED_TRACE(code);
        switch_language(code);
        type(Qt::Key_T);
        auto* box = window->findChild<QMessageBox*>("tuner_settings_info");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle().toStdString(), _("info"));
        const QString text = box->text();
        EXPECT_EQ(text, code == std::string("nn")
                            ? "Opne tuner-vindauget fyrst: Vindauge → Tuner (O)"
                            : "Open the tuner window first: Windows → Tuner (O)");
        // The way named is a menu of the bar with that item in it.
        const QStringList way = text.section(": ", 1).split(" → ");
        ASSERT_EQ(way.size(), 2);
        bool found = false;
        for (QMenu* menu : window->menuBar()->findChildren<QMenu*>())
            if (menu->title() == way[0])
                for (QAction* item : menu->actions())
                    found = found || item->text() == way[1];
        EXPECT_TRUE(found) << text.toStdString();
        box->close();
        delete box;
    }
}

} // namespace
} // namespace orlune::test
