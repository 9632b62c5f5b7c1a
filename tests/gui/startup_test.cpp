// Start-up with the window: the restore of the previous run shows in the window before the
// first note, and the first note travels from a MIDI port to the sounding-notes list.
#include <QTest>
#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "gui/app_start.hpp"
#include "gui/mode_label_widget.hpp"
#include "gui/windowed_session.hpp"
#include "midi/memory_backend.hpp"
#include "midi/midi_thru.hpp"
#include "support/test_support.hpp"
#include "tuning/tavren_tables.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune::test {
namespace {

// Each test gets a fresh temp dir for data and HOME, and an in-memory MIDI backend with one input
// "kbd" and one output "synth".
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected window texts below ("Eigendefinert", "grunntone", "UT / INN") are this
        // language's texts.
        set_language("nn");
        backend = std::make_shared<MemoryMidiBackend>();
        backend->add_input("kbd");
        backend->add_output("synth");
    }
    // The session goes first, then the process-wide pitch field and registered tonic are cleared
    // so no test inherits them.
    void TearDown() override {
        session.reset();
        set_current_pitch_field(std::nullopt);
        set_registered_tonic(std::nullopt);
    }

    // Writes into the same data dir that start() hands the engine, so it must run before start().
    void save_record(const LastTuningSave& save) {
        Prefs prefs(dir.path());
        ASSERT_TRUE(prefs.save_last_tuning(save));
    }

    // processEvents lets the queued restore reach the window before a test reads it.
    WindowedSession& start() {
        EngineConfig config;
        config.data_dir = dir.path();
        config.backend = backend;
        session = std::make_unique<WindowedSession>(std::move(config));
        session->start();
        QCoreApplication::processEvents();
        return *session;
    }

    // Queued label updates are applied before the text is read.
    QString label() {
        QCoreApplication::processEvents();
        return session->window().mode_label()->full_text();
    }

    TempDir dir;
    // Members are built in declaration order, so dir exists before HOME is pointed into it.
    ScopedEnv home{"HOME", dir.path().string()};
    std::shared_ptr<MemoryMidiBackend> backend;
    std::unique_ptr<WindowedSession> session;
};

TEST_F(StartupTest, FirstRunIsTheCustomModeInEqualTemperamentWithGlidesOff) {
    auto& s = start();
    EXPECT_EQ(label(), "Eigendefinert");
    EXPECT_FALSE(s.window().glide_check_box_on());
    EXPECT_EQ(s.window().a4_entry()->text(), "440.00");
    EXPECT_EQ(s.window().tonic_choice(), "-");
}

TEST_F(StartupTest, SavedTemperamentTonicA4AndSettingsShowBeforeTheFirstNote) {
    LastTuningSave save;
    save.mode = "Werckmeister III";
    save.custom_intervals = find_temperament("Werckmeister III");
    ASSERT_TRUE(save.custom_intervals);
    save.tonic = "D";
    save.a4_hz = 442.0;
    save.flux_time = 1.2;
    save.snap_back_enabled = true;
    save.lock_lowest_bass = true;
    save_record(save);

    auto& s = start();
    EXPECT_EQ(label(), "Werckmeister III (grunntone D)");
    EXPECT_EQ(s.window().a4_entry()->text(), "442.00");
    EXPECT_EQ(s.window().tonic_choice(), "D");
    // flux_time is in seconds: 1.2 s shows as a 1200 ms glide.
    EXPECT_DOUBLE_EQ(s.window().glide_time_ms(), 1200.0);
    EXPECT_TRUE(s.window().snap_back_flag());
    EXPECT_TRUE(s.window().lock_bass_flag());
}

TEST_F(StartupTest, SavedTavrenModeStartsWithItsTonic) {
    LastTuningSave save;
    save.mode = "Tavren";
    save.tonic = "D";
    save_record(save);
    start();
    // Only the prefix is compared, since the text after "field: " is not fixed by this test.
    EXPECT_TRUE(label().startsWith("Tavren (grunntone D, field: ")) << label().toStdString();
}

TEST_F(StartupTest, FirstNoteTravelsFromThePortToTheSoundingNotesList) {
    // Chooses and activates "kbd" and "synth", so start() opens both ports without user action.
    Prefs(dir.path())
        .save_midi_prefs("kbd", "synth", std::vector<std::string>{"kbd"},
                         std::vector<std::string>{"synth"});
    LastTuningSave save;
    save.mode = "Eigendefinert";
    save.custom_intervals = EQUAL_TARGETS;
    save.a4_hz = 442.0;
    save_record(save);
    auto& s = start();
    // Waits until the input port is open; a note injected earlier could arrive before there is a
    // listener.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return s.engine().get_active_midi_inputs().size() == 1; }, 5000));
    // Channel 1, note 69 (A4), velocity 100. With equal targets and A4 = 442, the list shows +0.0¢
    // at 442.00 Hz.
    backend->inject("kbd", MidiMessage::note_on(1, 69, 100));
    QListWidget* list = s.window().sounding_list();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 1; }, 5000));
    EXPECT_EQ(list->item(0)->text(), "1.  A4  +0.0¢   442.00 Hz  vel 100");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return s.window().midi_status_label()->text() == "MIDI: 1 UT / 1 INN"; }, 5000));
    // After shutdown the engine's worker must have stopped.
    s.shutdown();
    EXPECT_FALSE(s.engine().worker_alive());
}

} // namespace
} // namespace orlune::test
