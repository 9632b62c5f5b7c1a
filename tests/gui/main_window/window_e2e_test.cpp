// The windowed program end to end on a real X server and real JACK ports: notes from a
// keyboard port come out retuned at a synthesiser port and show on the keyboard view, the menu
// bar switches the tuning, the window never holds up the MIDI path, floods are drained in
// batches, and screenshots of every mode are saved for review.
#include <QSlider>
#include <QTimer>

#include <atomic>
#include <fstream>
#include <thread>

#include "gui/actions/file_operations.hpp"
#include "support/temperament_values.hpp"
#include "gui/main_window/mode_label_widget.hpp"
#include "gui/widgets/slider_panel.hpp"
#include "window_e2e_fixture.hpp"

namespace orlune::test {
namespace {

const nlohmann::json WERCKMEISTER_RECORD = {
    {"mode", "Werckmeister III"}, {"tonic", "C"}, {"a4_hz", 440.0}};

TEST_F(WindowEndToEnd, SavedTemperamentIsPlayedShownAndTheMenuSwitchesToConsonance) {
    MainWindow& w = start(WERCKMEISTER_RECORD);
    EXPECT_TRUE(wait_for([&] {
        return w.mode_label()->full_text() == "Werckmeister III (grunntone C)";
    })) << w.mode_label()->full_text().toStdString();

    // Held notes go out on channels 2, 3, 4: the temperament's bend, then the note.
    const int keys[] = {60, 64, 67};
    for (int i = 0; i < 3; ++i) {
        synth->clear();
        kbd->note_on(keys[i], 100);
        ASSERT_TRUE(wait_for([&] { return synth->count() >= 2; })) << keys[i];
        QTest::qWait(50);
        const int ch = 2 + i;
        EXPECT_EQ(
            synth->received(),
            (std::vector<Bytes>{bend_bytes(ch, wire_for_cents(WERCKMEISTER_III[keys[i] % 12])),
                                note_on_bytes(ch, keys[i], 100)}))
            << "key " << keys[i];
    }

    // The keyboard view's records and the pixels the X server shows.
    const auto& records = w.window_state().note_records;
    ASSERT_TRUE(wait_for([&] { return records.size() == 3; }));
    for (int key : keys) {
        ASSERT_TRUE(records.count(key)) << key;
        EXPECT_NEAR(records.at(key).cents, WERCKMEISTER_III[key % 12], 0.01) << key;
        EXPECT_EQ(records.at(key).velocity, 100);
    }
    auto* view = w.findChild<KeyboardView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(wait_for([&] {
        const QImage grab = screen_grab();
        return key_pixel(grab, 64) == view->key_item(64)->fill_color &&
               key_pixel(grab, 67) == view->key_item(67)->fill_color;
    })) << "E4 on screen "
        << key_pixel(screen_grab(), 64).name().toStdString() << ", drawn "
        << view->key_item(64)->fill;
    // A sounding key differs from its idle neighbour on the screen.
    const QImage grab = screen_grab();
    EXPECT_NE(key_pixel(grab, 64), key_pixel(grab, 65));
    EXPECT_EQ(key_pixel(grab, 65), view->key_item(65)->fill_color);

    for (int key : keys)
        kbd->note_off(key);
    ASSERT_TRUE(wait_for([&] { return records.empty(); }));
    settle();

    // The strict consonance item of the menu bar: a major third now leans toward 5/4.
    QAction* strict = menu_item(QString::fromStdString(_("strict_consonance")));
    ASSERT_NE(strict, nullptr);
    strict->trigger();
    EXPECT_EQ(session->engine().tuning()->mode_name, "Streng Konsonans");
    EXPECT_TRUE(wait_for([&] { return w.mode_label()->full_text() == "Streng Konsonans"; }));
    synth->clear();
    kbd->note_on(60, 100);
    QTest::qWait(50);
    kbd->note_on(64, 100);
    settle();
    const auto bends = last_bends();
    const auto c_ch = channel_of_key(60), e_ch = channel_of_key(64);
    ASSERT_TRUE(c_ch && e_ch);
    const double relative = (bends.at(*e_ch) - bends.at(*c_ch)) * 4800.0 / 8191.0;
    // 1200 * log2(5/4) - 400 = -13.69 cents.
    EXPECT_NEAR(relative, -13.69, 0.6);
    EXPECT_TRUE(wait_for([&] { return records.size() == 2; }));
    kbd->note_off(60);
    kbd->note_off(64);
}

TEST_F(WindowEndToEnd, BlockedWindowNeverHoldsUpTheNotes) {
    MainWindow& w = start(WERCKMEISTER_RECORD);
    constexpr int NOTES = 10;
    std::vector<SteadyTime> sent(NOTES);
    // The keyboard plays from its own thread while this (the UI) thread handles no events.
    std::thread player([&] {
        for (int i = 0; i < NOTES; ++i) {
            sent[static_cast<std::size_t>(i)] = std::chrono::steady_clock::now();
            kbd->note_on(60 + i, 90);
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(1500ms);
    player.join();

    // Every note arrived while the window was blocked, each within 200 ms of its sending.
    const auto arrivals = synth->arrivals();
    for (int i = 0; i < NOTES; ++i) {
        const auto it = std::find_if(arrivals.begin(), arrivals.end(), [&](const auto& a) {
            return is_note_on(a.bytes) && a.bytes[1] == 60 + i;
        });
        ASSERT_NE(it, arrivals.end()) << "key " << 60 + i << " did not arrive";
        const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(
            it->at - sent[static_cast<std::size_t>(i)]);
        EXPECT_LT(delay, 200ms) << "key " << 60 + i;
    }
    // Nothing was drawn meanwhile; the window catches up once it runs again.
    EXPECT_GT(w.queued_events(), 0u);
    EXPECT_TRUE(w.window_state().note_records.empty());
    ASSERT_TRUE(wait_for([&] { return w.window_state().note_records.size() == NOTES; }));
    for (int i = 0; i < NOTES; ++i)
        EXPECT_TRUE(w.window_state().note_records.count(60 + i)) << 60 + i;
    for (int i = 0; i < NOTES; ++i)
        kbd->note_off(60 + i);
}

TEST_F(WindowEndToEnd, FloodIsDrainedInBatchesAndTheEventLoopStaysResponsive) {
    MainWindow& w = start({{"mode", "Streng Konsonans"}, {"a4_hz", 440.0}});
    w.api().toggle_glide(true);
    int max_handled = 0, full_ticks = 0;
    w.on_pump_tick = [&](int handled) {
        max_handled = std::max(max_handled, handled);
        if (handled == MainWindow::PUMP_BATCH) ++full_ticks;
    };
    // Fifteen held notes, gliding onto their consonant tuning.
    constexpr int HELD = 15;
    for (int i = 0; i < HELD; ++i)
        kbd->note_on(48 + i * 2, 80);
    ASSERT_TRUE(wait_for([&] { return w.window_state().note_records.size() == HELD; }));

    // 1,000 messages a second for two seconds: the held notes struck again, one at a time.
    std::atomic<bool> done{false};
    SteadyTime flood_end;
    std::thread flood([&] {
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; n < 2000; ++n) {
            const int key = 48 + ((n / 2) % HELD) * 2;
            if (n % 2 == 0)
                kbd->note_off(key);
            else
                kbd->note_on(key, 80);
            next += 1ms;
            std::this_thread::sleep_until(next);
        }
        flood_end = std::chrono::steady_clock::now();
        done = true;
    });
    QTest::qWait(500);
    std::optional<SteadyTime> fired;
    QTimer::singleShot(0, &w, [&] { fired = std::chrono::steady_clock::now(); });
    while (!done)
        QTest::qWait(20);
    flood.join();
    // Drained in the end: a liveness bound, generous for sanitizer builds on slow machines (the
    // responsiveness itself is the timer that fired during the flood, checked below).
    ASSERT_TRUE(wait_for([&] { return w.queued_events() == 0; }, 90s));

    ASSERT_TRUE(fired.has_value());
    EXPECT_LT(*fired, flood_end);
    EXPECT_LE(max_handled, MainWindow::PUMP_BATCH);
    EXPECT_GT(max_handled, 0);
    // The flood ended with every note struck again: the records show the fifteen.
    EXPECT_TRUE(wait_for([&] { return w.window_state().note_records.size() == HELD; }));
    RecordProperty("full_ticks", full_ticks);
    w.on_pump_tick = nullptr;
    for (int i = 0; i < HELD; ++i)
        kbd->note_off(48 + i * 2);
}

// Every mode in both languages, and the mini view, for review under the build folder.
TEST_F(WindowEndToEnd, ScreenshotsOfEveryModeInBothLanguagesAndTheMiniView) {
    MainWindow& w = start(WERCKMEISTER_RECORD);
    auto item = [&](const char* name) {
        const auto found = w.menuBar()->findChildren<QAction*>(QString::fromLatin1(name));
        EXPECT_EQ(found.size(), 1) << name;
        return found.value(0);
    };
    auto hold = [&](std::initializer_list<int> notes) {
        for (int n : notes)
            kbd->note_on(n, 100);
        EXPECT_TRUE(wait_for([&] { return w.window_state().note_records.size() == notes.size(); }));
        settle();
    };
    auto release = [&](std::initializer_list<int> notes) {
        for (int n : notes)
            kbd->note_off(n);
        EXPECT_TRUE(wait_for([&] { return w.window_state().note_records.empty(); }));
    };
    for (const char* language : {"nn", "en"}) {
        const QString lang = QString::fromLatin1(language);
        if (lang == "en") w.menus().change_language("en");
        QTest::qWait(100);
        hold({60, 64, 67});
        save_screenshot(lang + "_werckmeister_triad");
        release({60, 64, 67});
        item("reset_12tet")->trigger();
        QTest::qWait(100);
        save_screenshot(lang + "_12tet");
        item("tavren_auto")->trigger();
        hold({62, 66, 69});
        save_screenshot(lang + "_tavren_chord");
        release({62, 66, 69});
        item("mild_consonance")->trigger();
        hold({60, 64});
        save_screenshot(lang + "_mild_consonance_third");
        release({60, 64});
        item("strict_consonance")->trigger();
        hold({57, 60, 64, 67});
        save_screenshot(lang + "_strict_consonance_chord");
        release({57, 60, 64, 67});
        item("custom_mode")->trigger();
        // A custom third, dragged 13.7 cents flat on its slider.
        w.findChild<SliderPanel*>()->slider(4)->setValue(-137);
        hold({60, 64});
        save_screenshot(lang + "_custom_third");
        release({60, 64});
        // A 19-tone scale through the import dialog: the scale mode, sliders off.
        const auto tunings = w.api().data_dir() / "tunings";
        std::filesystem::create_directories(tunings);
        std::string scl = "! 19-edo.scl\n19 equal steps\n19\n";
        for (int i = 1; i < 19; ++i)
            scl += std::to_string(1200.0 * i / 19) + "\n";
        std::ofstream(tunings / "19-edo.scl") << scl << "2/1\n";
        w.file_ops().chooser = [&](const FileRequest&) {
            return std::optional<std::filesystem::path>(tunings / "19-edo.scl");
        };
        ScalaImportDialog* dialog = w.file_ops().import_scala();
        dialog->choose_scale_button()->click();
        QTest::qWait(100);
        const QString folder = QStringLiteral(ORLUNE_SCREENSHOT_DIR);
        EXPECT_TRUE(dialog->grab().save(folder + "/" + lang + "_scala_import.png"));
        dialog->import_button()->click();
        hold({60, 63, 66});
        EXPECT_FALSE(w.slider_panel().widget()->isEnabled());
        save_screenshot(lang + "_scale_mode_19_tone");
        release({60, 63, 66});
    }
    w.toggle_mini_view();
    hold({60, 64, 67});
    save_screenshot("en_mini_view");
    release({60, 64, 67});
    w.toggle_mini_view();
    w.menus().change_language("nn");
}

} // namespace
} // namespace orlune::test
