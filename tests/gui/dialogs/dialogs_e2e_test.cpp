// The binding dialog in the windowed program on real JACK ports: a learn armed from the dialog
// binds the controller moved next, the dialog shows the engine's status, and the bound
// controller then switches the temperament.
#include <QListWidget>

#include "gui/dialogs/bind_dialog.hpp"
#include "gui/main_window/mode_label_widget.hpp"
#include "qt_print.hpp"
#include "window_e2e_fixture.hpp"

namespace orlune::test {
namespace {

TEST_F(WindowEndToEnd, BindingDialogLearnsAControllerThatThenSwitchesTheTemperament) {
    MainWindow& w = start({{"mode", "Eigendefinert"}, {"a4_hz", 440.0}});
    QTest::keyClick(&w, Qt::Key_B);
    auto* dialog = dynamic_cast<BindDialog*>(w.secondary_window(SecondaryWindowId::bind_dialog));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->is_open());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog->window()));

    // The connected ports start selected.
    auto selected = [](QListWidget* list) {
        QStringList names;
        for (auto* item : list->selectedItems())
            names << item->text();
        return names;
    };
    EXPECT_EQ(selected(dialog->input_list()), QStringList{QString::fromStdString(kbd->name())});
    EXPECT_EQ(selected(dialog->output_list()), QStringList{QString::fromStdString(synth->name())});

    QAction* pythagorean = nullptr;
    for (QAction* a : dialog->temperament_menu()->findChildren<QAction*>())
        if (a->objectName() == "Pythagorean") pythagorean = a;
    ASSERT_NE(pythagorean, nullptr);
    pythagorean->trigger();
    EXPECT_EQ(dialog->selection_label()->text(), "Pythagorean");
    QTest::mouseClick(dialog->window()->findChild<QPushButton*>("listen_and_bind"), Qt::LeftButton);
    EXPECT_EQ(dialog->status_label()->text(), "⏳ Venter på MIDI input...");
    ASSERT_TRUE(session->engine().midi_learn_pending());

    // The worker drops what was waiting when the learn started; the controller moves after.
    QTest::qWait(100);
    for (int value : {10, 20, 30})
        kbd->cc(21, value);
    const QString bound = QString::fromStdString("Binda " + kbd->name() +
                                                 "|control_change:1:21, *|control_change:1:21");
    ASSERT_TRUE(wait_for([&] { return dialog->status_label()->text() == bound; }))
        << dialog->status_label()->text().toStdString();
    EXPECT_EQ(QString::fromStdString(session->engine().get_midi_learn_status()), bound);
    EXPECT_FALSE(session->engine().midi_learn_pending());
    save_screenshot("dialogs_e2e_main_after_learn");
    {
        const QString folder = QStringLiteral(ORLUNE_SCREENSHOT_DIR);
        EXPECT_TRUE(dialog->window()->grab().save(folder + "/dialogs_e2e_bind_dialog.png"));
    }
    EXPECT_NE(session->engine().tuning()->mode_name, "Pythagorean");

    // The bound controller now switches the temperament.
    kbd->cc(21, 100);
    ASSERT_TRUE(wait_for([&] { return session->engine().tuning()->mode_name == "Pythagorean"; }))
        << session->engine().tuning()->mode_name;
    EXPECT_TRUE(wait_for([&] {
        return w.mode_label()->full_text().startsWith(QStringLiteral("Pyth"));
    })) << w.mode_label()->full_text().toStdString();

    // B closes the dialog.
    QTest::keyClick(&w, Qt::Key_B);
    EXPECT_FALSE(dialog->is_open());
}

} // namespace
} // namespace orlune::test
