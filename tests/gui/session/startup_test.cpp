// Start-up with the window: the restore of the previous run shows in the window before the
// first note, and the first note travels from a MIDI port to the sounding-notes list.
#include <QMenuBar>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

#include "core/i18n.hpp"
#include "gui/main_window/menu_builder.hpp"
#include "gui/main_window/mode_label_widget.hpp"
#include "gui/session/app_start.hpp"
#include "gui/session/windowed_session.hpp"
#include "gui/widgets/keyboard_view.hpp"
#include "gui/widgets/slider_panel.hpp"
#include "midi/memory_backend.hpp"
#include "support/test_support.hpp"
#include "tuning/tavren_tables.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune::test {
namespace {

// Fixture in which each test gets a fresh temporary directory that serves as both HOME and the
// engine's data directory, plus an in-memory MIDI backend. A test writes the previous run's record
// with save_record and only then builds the session with start, because the session reads those
// files while it starts.
class StartupTest : public ::testing::Test {
protected:
    // Nynorsk is set before anything is built, so every expected text is the Nynorsk one, such as
    // "Eigendefinert". The ports "kbd" and "synth" exist before start, so saved MIDI preferences
    // that name them can open.
    void SetUp() override {
        set_language("nn");
        backend = std::make_shared<MemoryMidiBackend>();
        backend->add_input("kbd");
        backend->add_output("synth");
    }
    // Ends the session while the temporary directory and the HOME override still exist.
    void TearDown() override { session.reset(); }

    // Writes through a Prefs on the same directory the session will read, so it must be called
    // before start.
    void save_record(const LastTuningSave& save) {
        Prefs prefs(dir.path());
        ASSERT_TRUE(prefs.save_last_tuning(save));
    }

    // With the default empty choices the saved record alone decides the start. The single
    // processEvents lets work queued during start reach the window before the test reads it.
    WindowedSession& start(const StartChoices& choices = {}) {
        EngineConfig config;
        config.data_dir = dir.path();
        config.backend = backend;
        session = std::make_unique<WindowedSession>(std::move(config));
        session->start(choices);
        QCoreApplication::processEvents();
        return *session;
    }

    // Pumps events first, so a mode change the engine has posted shows in the label before it is
    // read.
    QString label() {
        QCoreApplication::processEvents();
        return session->window().mode_label()->full_text();
    }

    // Declared before home because members are built in declaration order, and home needs the
    // directory's path.
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    std::shared_ptr<MemoryMidiBackend> backend;
    std::unique_ptr<WindowedSession> session;
};

// With no saved record the start falls back to the custom mode, A4 at 440, no tonic ("-") and
// glides off.
TEST_F(StartupTest, FirstRunIsTheCustomModeInEqualTemperamentWithGlidesOff) {
    auto& s = start();
    EXPECT_EQ(label(), "Eigendefinert");
    EXPECT_FALSE(s.window().glide_check_box_on());
    EXPECT_EQ(s.window().a4_entry()->text(), "440.00");
    EXPECT_EQ(s.window().tonic_choice(), "-");
}

// The saved glide time is in seconds: 1.2 here must show as 1200.0 ms in the window.
TEST_F(StartupTest, SavedTemperamentTonicA4AndSettingsShowBeforeTheFirstNote) {
    LastTuningSave save;
    save.mode = "Werckmeister III";
    save.custom_intervals = find_temperament("Werckmeister III");
    ASSERT_TRUE(save.custom_intervals);
    save.tonic = "D";
    save.a4_hz = 442.0;
    save.glide_time = 1.2;
    save.snap_back_enabled = true;
    save.lock_lowest_bass = true;
    save_record(save);

    auto& s = start();
    EXPECT_EQ(label(), "Werckmeister III (grunntone D)");
    EXPECT_EQ(s.window().a4_entry()->text(), "442.00");
    EXPECT_EQ(s.window().tonic_choice(), "D");
    EXPECT_DOUBLE_EQ(s.window().glide_time_ms(), 1200.0);
    EXPECT_TRUE(s.window().snap_back_flag());
    EXPECT_TRUE(s.window().lock_bass_flag());
}

// The command line's choices win over the saved ones and show in the window as if chosen there.
TEST_F(StartupTest, CommandLineChoicesReplaceTheSavedOnesAndShowBeforeTheFirstNote) {
    // The saved record (Tavren on E) and the saved ports (kbd in, synth out) are what the
    // command-line choices must override.
    LastTuningSave save;
    save.mode = "Tavren";
    save.tonic = "E";
    save_record(save);
    // Added so that the chosen input exists and can open.
    backend->add_input("pads");
    {
        Prefs prefs(dir.path());
        prefs.save_midi_prefs("kbd", "synth", std::vector<std::string>{"kbd"},
                              std::vector<std::string>{"synth"});
    }
    StartChoices choices;
    choices.temperament = StartTemperament{StartTemperament::Kind::library, "Werckmeister III"};
    // Tonic 2 counts up from C = 0 (C, C#, D), so the window must show D.
    choices.tonic = 2;
    choices.a4_hz = 442.0;
    choices.inputs = std::vector<std::string>{"pads"};
    auto& s = start(choices);
    EXPECT_EQ(label(), "Werckmeister III (grunntone D)");
    EXPECT_EQ(s.window().a4_entry()->text(), "442.00");
    EXPECT_EQ(s.window().tonic_choice(), "D");
    // Ports open asynchronously, hence the wait. The inputs come from the choices, while the
    // output "synth" is kept from the saved preferences.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return s.engine().get_active_midi_inputs() == std::vector<std::string>{"pads"} &&
                   s.engine().get_active_midi_outputs() == std::vector<std::string>{"synth"};
        },
        5000));
    // The choices are written back to the preferences, just as a choice made in the window would
    // be.
    const MidiPrefs recorded = Prefs(dir.path()).load_midi_prefs();
    EXPECT_EQ(recorded.active_inputs, std::vector<std::string>{"pads"});
    EXPECT_EQ(recorded.active_outputs, std::vector<std::string>{"synth"});
    const auto tuning = Prefs(dir.path()).load_last_tuning();
    ASSERT_TRUE(tuning);
    EXPECT_EQ(tuning->mode, "Werckmeister III");
    EXPECT_EQ(tuning->tonic, "D");
    EXPECT_EQ(tuning->a4_hz, 442.0);
}

TEST_F(StartupTest, ADamagedFileFoundAtStartIsNamedOnTheStatusLineWithItsKeptCopy) {
    // The trailing comma makes the JSON invalid. The start must fall back to the custom mode and
    // keep exactly one copy of the damaged file.
    write_text_file(dir / "last_tuning.json", "{\"mode\": \"Werckmeister III\",}");
    start();
    EXPECT_EQ(label(), "Eigendefinert");
    const auto kept = kept_damaged_copies(dir / "last_tuning.json");
    ASSERT_EQ(kept.size(), 1u);
    const QString name = QString::fromStdString(kept[0].filename().string());
    // The window's queue is pumped by its timer.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return session->window().status_line()->text().contains(name); }, 5000));
    const QString status = session->window().status_line()->text();
    EXPECT_TRUE(status.contains(name)) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("last_tuning.json"))) << status.toStdString();
}

TEST_F(StartupTest, SavedTavrenModeStartsWithItsTonic) {
    LastTuningSave save;
    save.mode = "Tavren";
    save.tonic = "D";
    save_record(save);
    start();
    // Only the start of the label is checked, because the field name follows it.
    EXPECT_TRUE(label().startsWith("Tavren (grunntone D, field: ")) << label().toStdString();
}

// A restart into an automatic mode keeps the glide setting that was saved, and its sliders show
// the sounding notes through the poll, as after choosing the mode from the menu: a played
// chord moves them, and a slider dragged while nothing sounds goes back to zero.
TEST_F(StartupTest, RestartIntoAnAutomaticModeKeepsGlidesAndRunsTheSliderPoll) {
    // Six starts in all, three modes times glides on and off. The previous session is reset before
    // its files are rewritten.
    for (const char* mode : {"Tavren", "Streng Konsonans", "Mild Konsonans"}) {
        for (bool glides : {true, false}) {
            session.reset();
            Prefs(dir.path())
                .save_midi_prefs("kbd", "synth", std::vector<std::string>{"kbd"},
                                 std::vector<std::string>{"synth"});
            LastTuningSave save;
            save.mode = mode;
            save.glide_enabled = glides;
            save_record(save);
            auto& s = start();
            EXPECT_EQ(s.engine().tuning()->mode_name, mode);
            EXPECT_EQ(s.engine().glide_enabled(), glides) << mode;
            EXPECT_EQ(s.window().glide_check_box_on(), glides) << mode;
            auto* sliders = s.window().findChild<SliderPanel*>();
            ASSERT_NE(sliders, nullptr);
            EXPECT_TRUE(sliders->auto_mode_poll_running()) << mode;
            if (glides) continue; // the glide controller moves the sliders then

            // Injected notes would be lost before the input port is open.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return s.engine().get_active_midi_inputs().size() == 1; }, 5000));
            backend->inject("kbd", MidiMessage::note_on(1, 60, 100));
            backend->inject("kbd", MidiMessage::note_on(1, 64, 100));
            // E's slider shows where E sounds (the automat may still move it meanwhile).
            double e_offset = 0.0;
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    const auto offsets = s.engine().get_auto_mode_offsets();
                    e_offset = offsets ? (*offsets)[4] : 0.0;
                    return s.engine().active_notes_snapshot().size() == 2 && e_offset != 0.0 &&
                           std::abs(sliders->slider_value(4) - e_offset) < 0.11;
                },
                5000))
                << mode << ": slider " << sliders->slider_value(4) << ", E sounds at " << e_offset;
            backend->inject("kbd", MidiMessage::note_off(1, 60, 0));
            backend->inject("kbd", MidiMessage::note_off(1, 64, 0));
            // The drag below has to happen while no notes sound, or the poll would have offsets to
            // show.
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return s.engine().active_notes_snapshot().empty(); }, 5000));
            // With nothing sounding, the poll must bring both this dragged slider and E's slider
            // back to 0.
            sliders->slider(7)->setValue(500); // a drag to +50 cents
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return sliders->slider_value(7) == 0.0 && sliders->slider_value(4) == 0.0; },
                5000))
                << mode << ": slider " << sliders->slider_value(7);
        }
    }
}

// Note 69 is A4, so under equal targets at A4 = 442 it lists as +0.0¢ at 442.00 Hz. The status
// reads one output and one input.
TEST_F(StartupTest, FirstNoteTravelsFromThePortToTheSoundingNotesList) {
    Prefs(dir.path())
        .save_midi_prefs("kbd", "synth", std::vector<std::string>{"kbd"},
                         std::vector<std::string>{"synth"});
    LastTuningSave save;
    save.mode = "Eigendefinert";
    save.custom_intervals = EQUAL_TARGETS;
    save.a4_hz = 442.0;
    save_record(save);
    auto& s = start();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return s.engine().get_active_midi_inputs().size() == 1; }, 5000));
    backend->inject("kbd", MidiMessage::note_on(1, 69, 100));
    QListWidget* list = s.window().sounding_list();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 1; }, 5000));
    EXPECT_EQ(list->item(0)->text(), "1.  A4  +0.0¢   442.00 Hz  vel 100");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return s.window().midi_status_label()->text() == "MIDI: 1 UT / 1 INN"; }, 5000));
    // After shutdown the engine's worker must no longer be running.
    s.shutdown();
    EXPECT_FALSE(s.engine().worker_alive());
}

// The window start-up builds holds the real keyboard view, the real sliders and the menu bar,
// and they are the ones the engine's messages and the menu's items reach.
TEST_F(StartupTest, WindowHoldsTheKeyboardSlidersAndMenusThatReachTheEngine) {
    // The saved ports let "kbd" open, so the note injected later has a way in.
    Prefs(dir.path())
        .save_midi_prefs("kbd", "synth", std::vector<std::string>{"kbd"},
                         std::vector<std::string>{"synth"});
    auto& s = start();
    MainWindow& w = s.window();
    auto* view = w.findChild<KeyboardView*>();
    auto* sliders = w.findChild<SliderPanel*>();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(sliders, nullptr);
    EXPECT_EQ(w.keyboard_view().widget(), view);
    EXPECT_EQ(w.slider_panel().widget(), sliders);
    ASSERT_NE(w.menuBar(), nullptr);
    EXPECT_EQ(w.menuBar(), w.menus().menu_bar());
    EXPECT_GE(w.menuBar()->actions().size(), 6);

    // A played note reaches the keyboard's records, its key colour and the sliders' highlight.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return s.engine().get_active_midi_inputs().size() == 1; }, 5000));
    // The key's idle colour is read first, so the test can see that the note changed it.
    const std::string idle_fill = view->key_item(64)->fill;
    backend->inject("kbd", MidiMessage::note_on(1, 64, 90));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.window_state().note_records.count(64) == 1; }, 5000));
    // Compares addresses: the keyboard view shows the window state's own records, not a copy of
    // them.
    EXPECT_EQ(&w.keyboard_view().sounding(), &w.window_state().note_records);
    EXPECT_EQ(w.window_state().note_records.at(64).velocity, 90);
    EXPECT_NE(view->key_item(64)->fill, idle_fill);
    // The highlighted step is pitch class 4, since 64 mod 12 = 4.
    EXPECT_EQ(sliders->highlight_steps(), (std::set<int>{4}));

    // The strict consonance item of the real menu bar: engine, mode label and sliders follow.
    QAction* strict = nullptr;
    // Found by its translated text, so this search depends on the Nynorsk set in SetUp. If several
    // actions match, the last one wins.
    for (QAction* a : w.menuBar()->findChildren<QAction*>())
        if (a->text() == QString::fromStdString(_("strict_consonance"))) strict = a;
    ASSERT_NE(strict, nullptr);
    strict->trigger();
    EXPECT_EQ(s.engine().tuning()->mode_name, "Streng Konsonans");
    EXPECT_TRUE(QTest::qWaitFor([&] { return label() == "Streng Konsonans"; }, 2000))
        << label().toStdString();

    // The language item rebuilds the bar in the other language and the window's texts follow.
    QAction* english = nullptr;
    // Found by object name, because the item's text depends on the current language.
    for (QAction* a : w.menuBar()->findChildren<QAction*>())
        if (a->objectName() == "language_en") english = a;
    ASSERT_NE(english, nullptr);
    english->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return label() == "Strict Consonance"; }, 2000))
        << label().toStdString();
    bool english_menu = false;
    for (QAction* a : w.menuBar()->findChildren<QAction*>())
        english_menu = english_menu || a->text() == "Strict Consonance";
    EXPECT_TRUE(english_menu);
    // Puts the language back to Nynorsk after the English item changed it.
    set_language("nn");
}

} // namespace
} // namespace orlune::test
