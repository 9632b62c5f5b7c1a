// The tuner settings window: device and channel choices restart the service, the channel is
// clamped to what the device offers, the status line names what was chosen, the sliders reach
// the tuner and its service, and the window follows the language.
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include "gui/tuner_settings_window.hpp"
#include "tuner_fixture.hpp"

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
    settings->choose_device(TunerWindow::NO_DEVICES);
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

} // namespace
} // namespace orlune::test
