// The window shell: A4 entry, mini view, tonic choice, secondary windows, icons and theme,
// the language refresh, and the program without a display.
#include <QCheckBox>
#include <QEnterEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <csignal>
#include <filesystem>
#include <thread>

#include "core/log.hpp"
#include "gui/actions/tonic_manager.hpp"
#include "gui/main_window/mode_label_widget.hpp"
#include "gui/main_window/view_manager.hpp"
#include "gui/session/app_start.hpp"
#include "gui/theme/theme.hpp"
#include "support/child_process.hpp"
#include "window_fixture.hpp"

namespace orlune::test {
namespace {

// Sends each character as its own key press, so the entry's input filter judges every character.
// Only Latin-1 characters get through toLatin1().
void type_into(QLineEdit* entry, const QString& text) {
    for (QChar c : text)
        QTest::keyClick(entry, c.toLatin1());
}

TEST_F(WindowTest, A4EntryRefusesKeystrokesThatCannotStartANumber) {
    QLineEdit* entry = window->a4_entry();
    EXPECT_EQ(entry->text(), "440.00");
    entry->clear();
    type_into(entry, "44a");
    // The letter 'a' cannot extend a number, so it is dropped.
    EXPECT_EQ(entry->text(), "44");
    entry->clear();
    type_into(entry, ".5x-");
    // The x is dropped, and so is the minus sign after the digits.
    EXPECT_EQ(entry->text(), ".5");
    entry->clear();
    type_into(entry, "4.4.");
    // A second decimal point is refused.
    EXPECT_EQ(entry->text(), "4.4");
}

TEST_F(WindowTest, A4EntryAppliesOnReturnThroughTheEngineWhichLimitsTheRange) {
    QLineEdit* entry = window->a4_entry();
    struct Case {
        const char* typed;
        double applied;
    };
    // The engine clamps the typed value to 300–500 Hz: 600 becomes 500 and 250 becomes 300. The
    // entry is then rewritten with two decimals.
    const Case cases[] = {{"442", 442.0}, {"600", 500.0}, {"250", 300.0}, {"431.5", 431.5}};
    for (const auto& c : cases) {
        entry->clear();
        type_into(entry, c.typed);
        QTest::keyClick(entry, Qt::Key_Return);
        EXPECT_DOUBLE_EQ(engine->get_a4(), c.applied) << c.typed;
        EXPECT_EQ(entry->text(), QString::number(c.applied, 'f', 2)) << c.typed;
    }
    // Nothing that parses: no change.
    for (const char* typed : {"", "."}) {
        entry->clear();
        type_into(entry, typed);
        QTest::keyClick(entry, Qt::Key_Return);
        EXPECT_DOUBLE_EQ(engine->get_a4(), 431.5) << typed;
    }
}

// The A4 field holds the reference of the equal-tempered grid; beside it the window says where
// key A4 sounds, which a temperament on a tonic moves off the reference. It follows every change,
// a slider drag too (which sends the window no message), and speaks the interface language.
TEST_F(WindowTest, BesideTheA4FieldIsThePitchKeyA4SoundsAt) {
    QLabel* a = window->a_pitch_label();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text().toStdString(), "A = 440.00 Hz");

    engine->select_temperament("Meantone", window.get());
    // Meantone on D moves key A4 away from the grid reference.
    window->set_tonic_from_menu("D");
    QLineEdit* entry = window->a4_entry();
    entry->clear();
    type_into(entry, "442");
    QTest::keyClick(entry, Qt::Key_Return);
    drain();
    EXPECT_EQ(entry->text(), "442.00");
    // With the reference at 442 Hz, key A4 sounds at 443.75 Hz under meantone on D.
    EXPECT_EQ(a->text().toStdString(), "A = 443.75 Hz");
    // The label is built from the engine's frequency for MIDI note 69, with two decimals.
    EXPECT_EQ(a->text(), QString("A = %1 Hz").arg(engine->ref_freq_for_midi(69), 0, 'f', 2));
    screenshot("a4_field_meantone_on_d");

    // A drag puts A (a fifth above D) on the equal-tempered fifth.
    auto targets = engine->tuning()->custom_targets;
    targets[7] = 700.0;
    window->api().apply_custom_intervals_realtime(targets);
    drain();
    // With the fifth at 700 cents, A lands on the 442 Hz reference itself.
    EXPECT_EQ(a->text().toStdString(), "A = 442.00 Hz");

    // In the automatic mode A moves with each chord, so the label shows a word instead of a
    // frequency.
    engine->activate_tavren_auto(window.get());
    struct Case {
        const char* language;
        const char* text;
    };
    QString tooltips[2];
    const Case cases[] = {{"nn", "A: etter akkorden"}, {"en", "A: per chord"}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        set_language(cases[i].language);
        window->refresh_language();
        drain();
        EXPECT_EQ(a->text().toStdString(), cases[i].text);
        screenshot((std::string("a4_field_tavren_") + cases[i].language).c_str());
        tooltips[i] = a->toolTip();
        EXPECT_TRUE(tooltips[i].contains("A4")) << tooltips[i].toStdString();
    }
    // Each language has its own tooltip, and both mention A4.
    EXPECT_NE(tooltips[0], tooltips[1]);
}

TEST_F(WindowTest, ModeLabelSetFromAnotherThreadShowsOnTheUiThread) {
    window->show();
    // The full size leaves room for the whole name, so the label is not truncated.
    window->resize(ViewManager::FULL_WIDTH, ViewManager::FULL_HEIGHT);
    // The call comes from another thread. qWaitFor below spins the event loop so the change can
    // reach the label.
    std::thread([&] { window->set_mode_label("Streng Konsonans"); }).join();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window->mode_label()->text() == "Streng Konsonans"; }, 2000));
    EXPECT_FALSE(window->mode_label()->truncated());
}

TEST_F(WindowTest, MiniViewTogglesSizesAndReturnsToTheExactGeometry) {
    window->show();
    window->setGeometry(40, 50, 900, 600);
    QCoreApplication::processEvents();
    const QRect before = window->geometry();
    // Some content is posted first so the screenshots show a filled window.
    window->post(UiOn{60, 3.9, std::nullopt, 100, 60});
    window->post(UiOn{64, -13.7, 1, 90, 64});
    window->post(UiSustain{true});
    window->set_mode_label("Werckmeister III (grunntone F)");
    drain();
    screenshot("window_full");

    window->toggle_mini_view();
    EXPECT_TRUE(window->mini_view());
    EXPECT_FALSE(window->status_bar()->isVisible());
    EXPECT_FALSE(window->list_frame()->isVisible());
    EXPECT_FALSE(window->bottom_bar()->isVisible());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->menuBar()->isHidden());
    // The mini view sets a size of 650×280 and a minimum of 600×260. It stays on top and shrinks
    // the keyboard to 80 pixels.
    EXPECT_EQ(window->size(), QSize(650, 280));
    EXPECT_EQ(window->minimumSize(), QSize(600, 260));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->windowTitle(), "ORLUNE (Mini) – Trykk Z for full visning");
    EXPECT_EQ(keys().widget()->height(), 80);
    EXPECT_TRUE(sliders().mini);
    screenshot("window_mini");
    const int idle = keys().idle_refreshes;
    // In the mini view the keyboard keeps getting idle refreshes, driven by a timer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return keys().idle_refreshes > idle; }, 2000));

    window->toggle_mini_view();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->mini_view());
    // Returning to the full view restores the exact geometry saved before, not just a default
    // size.
    EXPECT_EQ(window->geometry(), before);
    EXPECT_EQ(window->minimumSize(), QSize(800, 550));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->status_bar()->isVisible());
    EXPECT_TRUE(window->bottom_bar()->isVisible());
    EXPECT_EQ(keys().widget()->height(), 140);
    EXPECT_EQ(window->windowTitle(),
              "ORLUNE – Temperering, intonasjon og stemming. Trykk Z for mini-visning");
}

TEST_F(WindowTest, StepLabelsWithAndWithoutTonic) {
    const auto plain = TonicManager::step_labels(std::nullopt);
    // With no tonic the steps are numbered 1 to 12 and padded to three characters.
    EXPECT_EQ(plain[0], " 1 ");
    EXPECT_EQ(plain[11], "12 ");
    const auto d = TonicManager::step_labels(2);
    const std::array<std::string, 12> expected = {"D  ", "D# ", "E  ", "F  ", "F# ", "G  ",
                                                  "G# ", "A  ", "A# ", "B  ", "C  ", "C# "};
    EXPECT_EQ(d, expected);
}

TEST_F(WindowTest, ChoosingATonicRelabelsPostsOneTonicMessageAndMovesTheMenuChoice) {
    std::string menu_choice;
    window->on_tonic_choice_changed = [&](const std::string& c) { menu_choice = c; };
    window->set_tonic_from_menu("D");
    EXPECT_EQ(engine->get_current_tonic(), 2);
    // The labels change at once, before any message is handled.
    EXPECT_EQ(sliders().labels[0], "D  ");
    EXPECT_EQ(sliders().labels[11], "C# ");
    // Exactly one UiTonic is queued for the rest of the update.
    EXPECT_EQ(window->queued_events(), 1u);
    EXPECT_EQ(menu_choice, "D");
    EXPECT_EQ(window->tick(), 1);
}

TEST_F(WindowTest, NoTonicHighlightsAbsolutePitchClassesOfSoundingNotes) {
    window->set_tonic_from_menu("D");
    drain();
    for (int note : {61, 64, 68}) // C#, E, G#
        window->post(UiOn{note, 0.0, std::nullopt, 90, note});
    drain();
    // Relative to D: 61 → 11, 64 → 2 and 68 → 6.
    EXPECT_EQ(sliders().active_steps, (std::set<int>{11, 2, 6}));
    window->set_tonic_from_menu(std::nullopt);
    EXPECT_EQ(window->tonic_choice(), "-");
    EXPECT_FALSE(engine->get_current_tonic());
    // With no tonic the steps are the absolute pitch classes of 61, 64 and 68.
    EXPECT_EQ(sliders().active_steps, (std::set<int>{1, 4, 8}));
    EXPECT_EQ(sliders().labels[1], " 2 ");
}

TEST_F(WindowTest, NoTonicSavesTheLastTuningWithoutItsTonic) {
    window->api().select_temperament("Werckmeister III");
    window->set_tonic_from_menu("G");
    drain();
    ASSERT_EQ(engine->prefs().get_cached_last_tuning()->tonic, std::optional<std::string>("G"));
    window->set_tonic_from_menu(std::nullopt);
    // A fresh Prefs on the same folder reads what was written to disk, not the cache.
    Prefs reread(dir.path());
    const auto record = reread.load_last_tuning();
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->tonic);
    EXPECT_EQ(record->mode, "Werckmeister III");
    // Removing the tonic keeps the mode and its custom intervals.
    EXPECT_TRUE(record->custom_intervals);
}

TEST_F(WindowTest, A4EntryAppliesWhenItLosesFocus) {
    window->show();
    window->activateWindow();
    QLineEdit* entry = window->a4_entry();
    entry->setFocus();
    // Focus only arrives through the event loop, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry->hasFocus(); }, 2000));
    entry->clear();
    type_into(entry, "436");
    // The mode label must accept focus before it can take focus from the entry.
    window->mode_label()->setFocusPolicy(Qt::StrongFocus);
    window->mode_label()->setFocus();
    QCoreApplication::processEvents();
    // Leaving the field applies the typed value without pressing Return.
    EXPECT_DOUBLE_EQ(engine->get_a4(), 436.0);
}

class FakeRelayPanel final : public RelayPanelPort {
public:
    // Toggles are counted in the test's own integer, so the count can be read without reaching the
    // panel.
    explicit FakeRelayPanel(int& toggles) : toggles_(toggles) {}
    void toggle() override { ++toggles_; }
    void set_tavren_mode_active(bool a) override { active = a; }
    void update_active_field(int field) override { fields.push_back(field); }
    void update_relay_notes(const RelayStatus&) override { ++notes_updates; }
    bool active = false;
    std::vector<int> fields;
    int notes_updates = 0;

private:
    // The reference must outlive every call to toggle().
    int& toggles_;
};

TEST_F(WindowTest, RelayToggleSwitchesToTavrenOnEveryPress) {
    int toggles = 0, made = 0;
    window->make_relay_panel = [&] {
        ++made;
        // The window takes ownership of the panel the factory returns.
        return std::make_unique<FakeRelayPanel>(toggles);
    };
    EXPECT_FALSE(window->has_relay_panel());
    for (int press = 1; press <= 2; ++press) {
        window->toggle_tavren_automat_settings();
        // A second press does not leave tavren mode; each press switches to it.
        EXPECT_TRUE(engine->tuning()->is_tavren_mode()) << press;
        EXPECT_EQ(toggles, press);
    }
    // The panel is made on the first press and reused after that.
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(window->has_relay_panel());
}

TEST_F(WindowTest, RelayStatusFromAnotherThreadReachesThePanelOnTheUiThread) {
    int toggles = 0;
    FakeRelayPanel* panel = nullptr;
    window->make_relay_panel = [&] {
        auto p = std::make_unique<FakeRelayPanel>(toggles);
        panel = p.get();
        return p;
    };
    window->toggle_tavren_automat_settings();
    ASSERT_NE(panel, nullptr);
    RelayStatus status;
    status.active_field = 4;
    status.z_notes = {0, 4};
    std::thread([&] { window->update_tavren_relay_status(status); }).join();
    // The call only queued the work; nothing reached the panel on the poster thread.
    EXPECT_TRUE(panel->fields.empty()); // not run on the calling thread
    QCoreApplication::processEvents();
    // One event pass delivers the active field and a single update of the notes.
    EXPECT_EQ(panel->fields, std::vector<int>{4});
    EXPECT_EQ(panel->notes_updates, 1);
}

TEST_F(WindowTest, TunerSettingsWithoutTunerExplainsWhatToDo) {
    window->open_audio_settings();
    // The info box is found by its object name.
    auto* box = window->findChild<QMessageBox*>("tuner_settings_info");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Info");
    EXPECT_EQ(box->text(), "Opne tuner-vindauget fyrst: Vindauge → Tuner (O)");
    box->close();
}

TEST_F(WindowTest, NaturalHarmonicResetStoresTheModeNameOfTheLanguage) {
    set_language("en");
    window->reset_custom_intervals();
    // The mode name is stored in the language active at the time of the reset.
    EXPECT_EQ(engine->tuning()->mode_name, "Natural Harmonic Tuning");
    drain();
    EXPECT_EQ(window->mode_label()->full_text(), "Natural Harmonic Tuning");
}

TEST_F(WindowTest, LanguageRefreshRetitlesAndTranslatesTheStatusLine) {
    window->post(UiSustain{true});
    drain();
    EXPECT_EQ(status(), "Sustain: PÅ");
    EXPECT_EQ(window->windowTitle(), "Orlune Mikrotuning");
    set_language("en");
    window->refresh_language();
    QCoreApplication::processEvents();
    EXPECT_EQ(status(), "Sustain: ON");
    EXPECT_EQ(window->windowTitle(),
              "ORLUNE – Temperament, Intonation and Tuning. Press Z for mini view");
    // The stored mode name stays as it was; the refresh does not translate it.
    EXPECT_EQ(window->mode_label()->full_text(), "Eigendefinert");
    window->status_line()->setText("FEIL: x");
    window->refresh_language();
    // After the line was overwritten, a second refresh writes the sustain text again.
    EXPECT_EQ(status(), "Sustain: OFF");
}

// Fourteen names, mostly in pairs of a plain icon and its hover form; the strip below is sized for
// all 14.
constexpr const char* ICON_SET[] = {
    "tuner",         "tuner_hover",        "lukk",
    "lukk_hover",    "oppdater",           "oppdater_hover",
    "aktiv_lytting", "inaktiv_lytting",    "farge_graf",
    "kvit_graf",     "foreslå_intonasjon", "foreslå_intonasjon_hover",
    "tom_graf",      "tom_graf_hover"};

TEST(Icons, EveryIconOfTheSetRendersAt40Pixels) {
    for (const char* name : ICON_SET) {
        auto pixmap = load_button_icon(name, {40, 40});
        ASSERT_TRUE(pixmap) << name;
        EXPECT_EQ(pixmap->size(), QSize(40, 40));
        const QImage image = pixmap->toImage();
        // The frame's corner is transparent, the middle of the frame's edge is drawn.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << name;
        EXPECT_GT(qAlpha(image.pixel(20, 1)), 0) << name;
    }
    // With ORLUNE_SCREENSHOTS set, the set is saved large for review.
    if (const QByteArray folder = qgetenv("ORLUNE_SCREENSHOTS"); !folder.isEmpty()) {
        // One 120-pixel cell for each of the 14 icons, on a grey background.
        QImage strip(14 * 120, 120, QImage::Format_ARGB32);
        strip.fill(Qt::gray);
        QPainter painter(&strip);
        int x = 0;
        for (const char* name : ICON_SET) {
            painter.drawPixmap(x, 0, *load_button_icon(name, {120, 120}));
            x += 120;
        }
        painter.end();
        strip.save(QString::fromUtf8(folder) + "/icons.png");
    }
    auto tuner = load_button_icon("tuner", {40, 40})->toImage();
    auto hover = load_button_icon("tuner_hover", {40, 40})->toImage();
    // The hover form must differ from the plain icon.
    EXPECT_NE(tuner, hover);
}

TEST_F(WindowTest, MissingIconsFallBackToTextButtonsAndAreLogged) {
    TempDir logs, empty_icons;
    LogOptions options;
    options.folder = logs.path();
    ASSERT_TRUE(log_setup(options));
    const QString saved = icon_root();
    // The empty icon folder is in use only while the second window is built, then the old root
    // comes back.
    set_icon_root(QString::fromStdString(empty_icons.path().string()));
    auto other = std::make_unique<MainWindow>(api_factory(), 5, WindowOptions{&clock, false});
    set_icon_root(saved);
    EXPECT_EQ(other->tuner_button()->text(), "Tuner (O)");
    EXPECT_TRUE(other->tuner_button()->icon().isNull());
    // The fixture window, built with the real icons, shows an icon and no text.
    EXPECT_TRUE(window->tuner_button()->text().isEmpty());
    EXPECT_FALSE(window->tuner_button()->icon().isNull());
    other.reset();
    // Once the second window is destroyed, the fixture window is attached to the engine again.
    engine->attach_window(window.get());
    const auto log_path = log_file_path();
    log_shutdown();
    const std::string log = read_text_file(log_path);
    // The missing file is logged with its full path under the empty icon folder.
    EXPECT_NE(log.find("[Orlune] Ikon ikkje funne: " + empty_icons.path().string() + "/tuner.svg"),
              std::string::npos)
        << log;
}

TEST_F(WindowTest, ThemedWidgetsUseThePalette) {
    QLabel* label = new QLabel("x", window.get());
    window->show();
    label->show();
    QCoreApplication::processEvents();
    const QImage image = label->grab().toImage();
    // The label's background shows the palette's BG colour.
    EXPECT_EQ(QColor(image.pixel(1, 1)), QColor(theme::BG));
    auto* button = new QPushButton("b", window.get());
    button->setDown(true);
    button->show();
    QCoreApplication::processEvents();
    const QImage pressed = button->grab().toImage();
    // A pressed button is sampled near the top, halfway across.
    EXPECT_EQ(QColor(pressed.pixel(button->width() / 2, 3)), QColor(theme::ACTIVE));
    auto* check = new QCheckBox("c", window.get());
    check->setChecked(true);
    check->show();
    QCoreApplication::processEvents();
    const QImage checked = check->grab().toImage();
    // A checked box is sampled two pixels from its right edge.
    EXPECT_EQ(QColor(checked.pixel(check->width() - 2, check->height() / 2)),
              QColor(theme::CHECK_ACTIVE));
}

TEST_F(WindowTest, KeyUpdatesFromTheEngineThreadsRunOnTheUiThread) {
    window->post(UiOn{64, 0.0, 1, 90, 64});
    drain();
    std::thread([&] {
        window->update_key(64, 7.5, 2);
        window->show_a4(445.0);
    }).join();
    // Right after the thread ends, nothing has changed; the updates wait in the UI thread's queue.
    EXPECT_DOUBLE_EQ(keys().sounding().at(64).cents, 0.0);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(keys().sounding().at(64).cents, 7.5);
    EXPECT_EQ(keys().sounding().at(64).variant, 2);
    // show_a4 rewrites the entry with two decimals.
    EXPECT_EQ(window->a4_entry()->text(), "445.00");
}

// A second start on a data folder in use: a box in the interface language names the running
// process and the folder, and the start ends with 1 once the box is closed.
TEST(AlreadyRunning, TheBoxNamesTheProcessAndTheFolderAndTheStartEndsWithOne) {
    struct Case {
        const char* language;
        std::optional<long> pid;
        const char* begins;
    };
    const Case cases[] = {
        {"nn", 4242, "Orlune køyrer allereie (prosess 4242) med datamappa /srv/orlune."},
        {"en", 4242, "Orlune is already running (process 4242) with the data folder /srv/orlune."},
        {"en", std::nullopt, "Orlune is already running with the data folder /srv/orlune."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        set_language(c.language);
        QString shown;
        // The timer looks for the modal box every 10 ms, records its text and presses OK, so the
        // box does not block the test.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            shown = box->text();
            if (const QByteArray folder = qgetenv("ORLUNE_SCREENSHOTS"); !folder.isEmpty())
                box->grab().save(QString::fromUtf8(folder) + "/already_running_" +
                                 c.language + (c.pid ? "" : "_no_pid") + ".png");
            box->button(QMessageBox::Ok)->click();
        });
        closer.start(10);
        // Closing the box makes the start end with 1.
        EXPECT_EQ(show_already_running_box(c.pid, "/srv/orlune"), 1);
        EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.begins))) << shown.toStdString();
        // Every variant of the text also names ORLUNE_HOME.
        EXPECT_TRUE(shown.contains("ORLUNE_HOME")) << shown.toStdString();
    }
    // The language is global state, so the default comes back for the tests that follow.
    set_language("nn");
}

// The real program: a second window on the same data folder shows the box, says the same on
// standard error, and exits with 1 when told to stop; the first runs on. Another folder is
// another instance.
TEST(WindowedProgram, ASecondStartOnTheSameDataFolderIsRefusedWithItsReason) {
    TempDir home;
    // Every child shares the same HOME and so the same log file. Only ORLUNE_HOME, the data
    // folder, differs between children.
    auto env = [&](const std::filesystem::path& data) {
        return std::map<std::string, std::string>{{"QT_QPA_PLATFORM", "offscreen"},
                                                  {"HOME", home.path().string()},
                                                  {"ORLUNE_HOME", data.string()},
                                                  {"ORLUNE_MIDI_API", "alsa"}};
    };
    const auto log = home.path() / ".local" / "share" / "Orlune" / "logs" / "orlune.log";
    // Counts "Window started" lines in the shared log. Each found line moves the search one
    // character on, so every line is counted once, until count is reached or 20 seconds pass.
    auto started = [&](std::size_t count) {
        return wait_until(
            [&] {
                std::size_t n = 0;
                if (std::filesystem::exists(log))
                    for (std::string text = read_text_file(log);
                         text.find("Window started") != std::string::npos;
                         text = text.substr(text.find("Window started") + 1))
                        ++n;
                return n >= count;
            },
            std::chrono::seconds(20));
    };
    ChildProcess first(orlune_binary(), {}, env(home.path() / "data"), home / "first.txt");
    ASSERT_TRUE(started(1)) << first.output();

    ChildProcess second(orlune_binary(), {}, env(home.path() / "data"), home / "second.txt");
    // The same reason also goes to standard error, naming the first child's process and the shared
    // folder.
    const std::string line = "orlune: Orlune is already running (process " +
                             std::to_string(first.pid()) + ") with the data folder " +
                             (home.path() / "data").string();
    ASSERT_TRUE(wait_until([&] { return second.output().find(line) != std::string::npos; },
                           std::chrono::seconds(20)))
        << second.output();
    // The box keeps the second start alive until it is told to stop.
    EXPECT_TRUE(second.running()); // the box is up
    second.signal(SIGTERM);
    // SIGTERM with the box still open ends the second start with 1.
    EXPECT_EQ(second.wait(std::chrono::seconds(20)), 1) << second.output();

    ChildProcess other(orlune_binary(), {}, env(home.path() / "other"), home / "other.txt");
    // A different data folder is not refused, so a second "Window started" appears.
    EXPECT_TRUE(started(2)) << other.output();
    for (ChildProcess* p : {&other, &first}) {
        EXPECT_TRUE(p->running());
        p->signal(SIGTERM);
        // The first start and the one on the other folder both stop on SIGTERM with 0.
        EXPECT_EQ(p->wait(std::chrono::seconds(20)), 0) << p->output();
    }
}

TEST(NoDisplay, ProgramSaysSoInOneLineAndFails) {
    TempDir home;
    ChildProcess child(orlune_binary(), {},
                       {{"DISPLAY", ""},
                        {"WAYLAND_DISPLAY", ""},
                        {"QT_QPA_PLATFORM", ""},
                        {"HOME", home.path().string()},
                        {"ORLUNE_HOME", home.path().string()}},
                       home / "out.txt");
    const auto code = child.wait(std::chrono::seconds(20));
    // An empty result would mean the child did not end by itself within 20 seconds.
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0);
    // The whole output is this single line.
    EXPECT_EQ(child.output(), "no graphical display; use --headless or run under a display "
                              "server\n");
}

TEST(WindowedProgram, SigtermClosesTheWindowAndShutsDownCleanly) {
    TempDir home;
    const auto log = home.path() / ".local" / "share" / "Orlune" / "logs" / "orlune.log";
    ChildProcess child(orlune_binary(), {},
                       {{"QT_QPA_PLATFORM", "offscreen"},
                        {"HOME", home.path().string()},
                        {"ORLUNE_HOME", home.path().string()},
                        {"ORLUNE_MIDI_API", "alsa"}},
                       home / "out.txt");
    ASSERT_TRUE(wait_until(
        [&] {
            return std::filesystem::exists(log) &&
                   read_text_file(log).find("Window started") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << child.output();
    child.signal(SIGTERM);
    const auto code = child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(code) << "did not end by itself";
    EXPECT_EQ(*code, 0) << child.output();
    // The log ends with the stop line once the shutdown has finished.
    EXPECT_NE(read_text_file(log).find("[Orlune] Stopped"), std::string::npos);
}

} // namespace
} // namespace orlune::test
