// The tuner settings window: device and channel choices restart the service, the channel is
// clamped to what the device offers, the status line names what was chosen, the sliders reach
// the tuner and its service, and the window follows the language. The tuner recovers from a
// failed start by another choice, keeps the choice when reopened, and finds a device plugged in
// while it listens. Typing into the channel field runs no shortcut.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include "audio/tuner_test_signal.hpp"
#include "core/i18n.hpp"
#include "gui/tuner/tuner_settings_window.hpp"
#include "tuner/tuner_fixture.hpp"

namespace orlune::test {
namespace {

class TunerSettingsTest : public TunerWindowTest {
protected:
    void SetUp() override {
        TunerWindowTest::SetUp();
        open();
        window->open_audio_settings();
        settings = tuner->settings_window();
        ASSERT_NE(settings, nullptr);
    }
    std::string status() const { return settings->status_label()->text().toStdString(); }

    TunerSettingsWindow* settings = nullptr;
};

TEST_F(TunerSettingsTest, ShowsTheDevicesAndWhatTheTunerListensTo) {
    EXPECT_EQ(settings->windowTitle(), "Tunerinnstillingar");
    QComboBox* box = settings->device_box();
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0).toStdString(), MIC);
    EXPECT_EQ(box->currentText().toStdString(), MIC);
    EXPECT_EQ(status(), std::string("Lyttar på: ") + MIC + " – kanal 1 – 48000 Hz");
    EXPECT_EQ(settings->channel_box()->value(), 1);
}

TEST_F(TunerSettingsTest, ChannelIsClampedToTheDeviceAndEveryChangeRestarts) {
    settings->device_box()->setCurrentText(INTERFACE);
    EXPECT_EQ(tuner->service()->device.load(), 1);
    EXPECT_EQ(audio->last_open()->sample_rate, 96000.0);
    EXPECT_EQ(status(), std::string("Lyttar på: ") + INTERFACE + " – kanal 1 – 96000 Hz");

    settings->channel_box()->setValue(4);
    EXPECT_EQ(tuner->service()->channel.load(), 4);
    EXPECT_EQ(audio->last_open()->channels, 8);

    // The 2-channel device while channel 4 is set: back to channel 1, restarted.
    const int opens = audio->open_attempts();
    settings->device_box()->setCurrentText(MIC);
    EXPECT_EQ(settings->channel_box()->value(), 1);
    EXPECT_EQ(tuner->settings().channel, 1);
    EXPECT_EQ(tuner->service()->channel.load(), 1);
    EXPECT_EQ(audio->open_attempts(), opens + 1);
    EXPECT_TRUE(tuner->service()->running());
    EXPECT_EQ(status(), std::string("Lyttar på: ") + MIC + " – kanal 1 – 48000 Hz");

    // Typing 8 on the 2-channel device: the service listens to channel 2, the status line
    // keeps what was typed.
    settings->channel_box()->selectAll();
    QTest::keyClicks(settings->channel_box(), "8");
    QTest::keyClick(settings->channel_box(), Qt::Key_Return);
    EXPECT_EQ(tuner->service()->channel.load(), 2);
    EXPECT_EQ(tuner->settings().channel, 8);
    EXPECT_EQ(status(), std::string("Lyttar på: ") + MIC + " – kanal 8 – 48000 Hz");
    EXPECT_GE(audio->open_attempts(), opens + 2);
}

TEST_F(TunerSettingsTest, VanishedDeviceIsReportedAndTheServiceKeepsRunning) {
    settings->choose_device("[5] Gone — Memory (2 ch)");
    EXPECT_NE(readout(0).find("5"), std::string::npos);
    EXPECT_TRUE(tuner->service()->running());
    EXPECT_EQ(tuner->service()->device.load(), 0);
    // A label without an index changes nothing.
    settings->choose_device(_(TunerWindow::NO_DEVICES));
    EXPECT_EQ(tuner->service()->device.load(), 0);
    // The refresh icon lists the devices anew and falls back to the first existing one.
    settings->refresh_devices();
    EXPECT_EQ(settings->device_box()->count(), 2);
    EXPECT_EQ(settings->device_box()->currentText().toStdString(), MIC);
}

TEST_F(TunerSettingsTest, SlidersReachTheTunerAndItsService) {
    settings->slider("sensitivity")->setValue(-52);
    EXPECT_EQ(tuner->service()->level_db_threshold.load(), -52.0);
    settings->slider("speed")->setValue(100);
    EXPECT_NEAR(tuner->service()->report_interval_ms(), 10.0, 1e-9);
    settings->slider("lock_time")->setValue(170); // whole steps of 50
    EXPECT_EQ(settings->slider("lock_time")->value(), 150);
    EXPECT_EQ(tuner->settings().lock_time_ms, 150.0);
    settings->slider("pointer_response")->setValue(40);
    EXPECT_DOUBLE_EQ(tuner->settings().pointer_response, 0.40);
    settings->slider("hit_threshold")->setValue(20);
    EXPECT_EQ(tuner->settings().hit_threshold, 20.0);

    // Closed and reopened, the sliders show the values again.
    window->open_audio_settings();
    QCoreApplication::processEvents();
    EXPECT_EQ(tuner->settings_window(), nullptr);
    window->open_audio_settings();
    settings = tuner->settings_window();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->slider("lock_time")->value(), 150);
    EXPECT_EQ(settings->slider("sensitivity")->value(), -52);
}

TEST_F(TunerSettingsTest, LanguageSwitchRelabelsTheWindow) {
    set_language("en");
    window->refresh_language();
    EXPECT_EQ(settings->windowTitle(), "Tuner Settings");
    EXPECT_EQ(settings->caption("lock_time")->text(), "Lock Time (ms)");
    EXPECT_EQ(settings->caption("hit_threshold")->text(), "Hit Threshold (¢)");
    const auto labels = settings->findChildren<QLabel*>();
    const bool has_caption = std::any_of(labels.begin(), labels.end(),
                                         [](QLabel* l) { return l->text() == "Audio Input:"; });
    EXPECT_TRUE(has_caption);
    // The status line stays Nynorsk.
    EXPECT_EQ(status().rfind("Lyttar på: ", 0), 0u);
}

TEST_F(TunerSettingsTest, CloseIconAndTheTunersCloseBothEndTheSettingsWindow) {
    settings->close_button()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(tuner->settings_window(), nullptr);
    window->open_audio_settings();
    ASSERT_NE(tuner->settings_window(), nullptr);
    window->toggle_tuner();
    QCoreApplication::processEvents();
    EXPECT_EQ(tuner->settings_window(), nullptr);
    // With the tuner closed the command only informs.
    window->open_audio_settings();
    EXPECT_NE(window->findChild<QWidget*>("tuner_settings_info"), nullptr);
}

// The channel field takes what is typed into it: O (tuner), T (these settings) and Z (mini view)
// do nothing there; beside it, on the device list, T closes the settings again.
TEST_F(TunerSettingsTest, TypingIntoTheChannelFieldRunsNoShortcut) {
    settings->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    QSpinBox* channel = settings->channel_box();
    channel->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == channel; }, 2000));
    QTest::keyClicks(channel, "otz");
    QCoreApplication::processEvents();
    EXPECT_TRUE(tuner->is_open());
    EXPECT_EQ(tuner->settings_window(), settings);
    EXPECT_FALSE(window->mini_view());

    settings->device_box()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QApplication::focusWidget() == settings->device_box(); }, 2000));
    QTest::keyClick(settings->device_box(), Qt::Key_T);
    QCoreApplication::processEvents();
    EXPECT_EQ(tuner->settings_window(), nullptr);
}

// The tuner opened while its device and the default input both fail to open.
class TunerRecoveryTest : public TunerWindowTest {
protected:
    void open_broken() {
        audio->fail_open(0);
        audio->fail_open(std::nullopt);
        open();
        ASSERT_EQ(readout(0).rfind("Klarte ikkje opne lydinngang.", 0), 0u) << readout(0);
        ASSERT_FALSE(tuner->running());
        window->open_audio_settings();
        settings = tuner->settings_window();
        ASSERT_NE(settings, nullptr);
    }
    std::string status() const { return settings->status_label()->text().toStdString(); }
    // A4 on the first of the interface's eight channels until the window shows a frequency.
    bool hears_a4() {
        SineSource tone(440.0, 96000.0);
        for (int i = 0; i < 200; ++i) {
            const auto mono = tone.next(AUDIO_HOP_SIZE);
            std::vector<float> block(8 * AUDIO_HOP_SIZE, 0.0f);
            for (std::size_t k = 0; k < AUDIO_HOP_SIZE; ++k)
                block[8 * k] = mono[k];
            if (!QTest::qWaitFor([&] { return tuner->service()->queued_blocks() == 0; }, 2000))
                return false;
            if (!audio->push(block.data(), AUDIO_HOP_SIZE)) return false;
            QCoreApplication::processEvents();
            bool ok = false;
            const double hz = tuner->hz_value()->text().toDouble(&ok);
            if (ok && std::abs(hz - 440.0) < 1.0) return true;
        }
        return false;
    }

    TunerSettingsWindow* settings = nullptr;
};

TEST_F(TunerRecoveryTest, AnotherDeviceAfterAFailedStartStartsListening) {
    open_broken();
    settings->device_box()->setCurrentText(INTERFACE);
    EXPECT_TRUE(tuner->running());
    EXPECT_TRUE(tuner->service()->running());
    EXPECT_EQ(tuner->service()->device.load(), 1);
    EXPECT_EQ(audio->last_open()->device, 1);
    EXPECT_EQ(readout(0), TunerWindow::EMPTY) << "the old error must go";
    EXPECT_EQ(status(), std::string("Lyttar på: ") + INTERFACE + " – kanal 1 – 96000 Hz");
    EXPECT_TRUE(hears_a4());

    // Back to the broken device: the restart fails and says so ...
    settings->device_box()->setCurrentText(MIC);
    EXPECT_FALSE(tuner->service()->running());
    EXPECT_FALSE(tuner->running());
    EXPECT_EQ(readout(0).rfind("Klarte ikkje opne lydinngang.", 0), 0u) << readout(0);
    // ... and a choice after that failed restart listens again, as does a channel change.
    settings->device_box()->setCurrentText(INTERFACE);
    EXPECT_TRUE(tuner->service()->running());
    settings->device_box()->setCurrentText(MIC);
    ASSERT_FALSE(tuner->service()->running());
    settings->device_box()->setCurrentText(INTERFACE);
    settings->channel_box()->setValue(3);
    EXPECT_TRUE(tuner->service()->running());
    EXPECT_EQ(tuner->service()->channel.load(), 3);
    EXPECT_TRUE(tuner->running());
}

TEST_F(TunerRecoveryTest, ReopeningKeepsTheChosenDeviceAndChannel) {
    open_broken();
    settings->device_box()->setCurrentText(INTERFACE);
    settings->channel_box()->setValue(3);
    ASSERT_TRUE(tuner->service()->running());

    window->toggle_tuner();
    ASSERT_FALSE(tuner->is_open());
    const int opens = audio->open_attempts();
    window->toggle_tuner();
    ASSERT_TRUE(tuner->is_open());
    EXPECT_EQ(audio->open_attempts(), opens + 1) << "the broken default is not tried first";
    EXPECT_TRUE(tuner->running());
    EXPECT_EQ(tuner->service()->device.load(), 1);
    EXPECT_EQ(tuner->service()->channel.load(), 3);
    EXPECT_EQ(readout(0), TunerWindow::EMPTY);
    window->open_audio_settings();
    settings = tuner->settings_window();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->device_box()->currentText().toStdString(), INTERFACE);
    EXPECT_EQ(settings->channel_box()->value(), 3);
    EXPECT_EQ(status(), std::string("Lyttar på: ") + INTERFACE + " – kanal 3 – 96000 Hz");
}

TEST_F(TunerSettingsTest, DevicePluggedInWhileListeningAppearsAfterRefresh) {
    const char* usb = "[2] USB — Memory (1 ch)";
    ASSERT_TRUE(tuner->service()->running());
    audio->plug({2, "USB", "Memory", 1, 44100.0});
    settings->refresh_devices();
    QComboBox* box = settings->device_box();
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(2).toStdString(), usb);
    // Listening goes on with the device chosen before.
    EXPECT_EQ(box->currentText().toStdString(), MIC);
    EXPECT_TRUE(tuner->service()->running());
    EXPECT_EQ(tuner->service()->device.load(), 0);
    EXPECT_EQ(status(), std::string("Lyttar på: ") + MIC + " – kanal 1 – 48000 Hz");

    box->setCurrentText(usb);
    EXPECT_TRUE(tuner->service()->running());
    EXPECT_EQ(audio->last_open()->device, 2);
    EXPECT_EQ(audio->last_open()->channels, 1);
    EXPECT_EQ(status(), std::string("Lyttar på: ") + usb + " – kanal 1 – 44100 Hz");
}

} // namespace
} // namespace orlune::test
