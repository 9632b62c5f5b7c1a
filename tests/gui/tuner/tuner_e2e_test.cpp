// The tuner window in the running program, hearing a real tone: PortAudio reads the JACK client
// of the test, which plays E4 at its Werckmeister III reference; the window must settle on E4
// and a deviation within a cent. Screenshots of the tuner and its settings window. A client
// that appears while the tuner listens is offered after one press of the refresh icon, and the
// tuner then hears it.
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>

#include "gui/main_window/mode_label_widget.hpp"
#include "gui/tuner/tuner_settings_window.hpp"
#include "integration/jack_tone.hpp"
#include "window_e2e_fixture.hpp"

namespace orlune::test {
namespace {

const nlohmann::json WERCKMEISTER_TUNING = {
    {"mode", "Werckmeister III"}, {"tonic", "C"}, {"a4_hz", 440.0}};

QWidget* top_level(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return w;
    return nullptr;
}

double readout_number(QWidget* tuner, int i) {
    auto* label = tuner->findChild<QLabel*>(QStringLiteral("readout_%1").arg(i));
    if (!label) return std::nan("");
    bool ok = false;
    const double v = label->text().split(' ').front().toDouble(&ok);
    return ok ? v : std::nan("");
}

TEST_F(WindowEndToEnd, TunerSettlesOnTheTemperedNoteOfARealTone) {
    MainWindow& w = start(WERCKMEISTER_TUNING);
    ASSERT_TRUE(
        wait_for([&] { return w.mode_label()->full_text().startsWith("Werckmeister III"); }));
    const double e4 = w.api().get_ref_freq_for_midi(64);
    // E4's target lies away from equal temperament, so only the temperament's reference fits.
    const double e4_cents = 1200 * std::log2(e4 / (440 * std::exp2(-5 / 12.0)));
    ASSERT_GT(std::abs(e4_cents), 2.0);
    JackTone tone("orlune-tuner-e2e", e4);
    ASSERT_TRUE(tone.ok());

    w.toggle_tuner();
    QWidget* tuner = top_level("tuner_window");
    ASSERT_NE(tuner, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(tuner));
    EXPECT_EQ(tuner->findChild<QLabel*>("temperament_label")->text(), w.mode_label()->full_text());

    // The tone's client is chosen in the settings window, listening to its second channel.
    w.open_audio_settings();
    auto* settings = tuner->findChild<TunerSettingsWindow*>("tuner_settings");
    ASSERT_NE(settings, nullptr);
    QString label;
    ASSERT_TRUE(wait_for([&] {
        settings->refresh_devices();
        for (int i = 0; i < settings->device_box()->count(); ++i)
            if (settings->device_box()->itemText(i).contains("] orlune-tuner-e2e "))
                label = settings->device_box()->itemText(i);
        return !label.isEmpty();
    })) << "the tone's client is not among the input devices";
    settings->device_box()->setCurrentText(label);
    settings->channel_box()->setValue(2);
    EXPECT_EQ(settings->status_label()->text(), QStringLiteral("Lyttar på: %1 – kanal 2 – %2 Hz")
                                                    .arg(label)
                                                    .arg(static_cast<int>(tone.sample_rate())));

    // Settled: the reference of E4 under the temperament, the tone on it within a cent.
    const auto settled = [&] {
        return std::abs(readout_number(tuner, 1) - std::round(e4 * 10) / 10) < 0.051 &&
               std::abs(readout_number(tuner, 3)) <= 1.0;
    };
    ASSERT_TRUE(wait_for(settled, 15s))
        << "Hz " << readout_number(tuner, 0) << ", Ref Hz " << readout_number(tuner, 1)
        << ", Ref ¢ " << readout_number(tuner, 2) << ", ¢ Avvik " << readout_number(tuner, 3);
    QTest::qWait(800); // a whole averaging window and the lock time
    EXPECT_TRUE(settled());
    EXPECT_NEAR(readout_number(tuner, 2), e4_cents, 0.051);
    EXPECT_NEAR(readout_number(tuner, 0), e4, e4 * (std::exp2(1 / 1200.0) - 1));

    const QString folder = QStringLiteral(ORLUNE_SCREENSHOT_DIR);
    std::filesystem::create_directories(folder.toStdString());
    EXPECT_TRUE(tuner->grab().save(folder + "/tuner_window_listening.png"));
    EXPECT_TRUE(settings->grab().save(folder + "/tuner_settings_window.png"));

    // Closed through the main window: the audio stream stops with it.
    w.toggle_tuner();
    EXPECT_EQ(top_level("tuner_window"), nullptr);
}

// The piano roll's notes reach a real synthesiser through the engine's reference notes: on a
// member channel, bent onto the temperament's E4, and ended with the bend back at the centre by
// the release.
TEST_F(WindowEndToEnd, PianoRollNoteSoundsAtTheTemperedPitchUntilReleased) {
    MainWindow& w = start(WERCKMEISTER_TUNING);
    ASSERT_TRUE(
        wait_for([&] { return w.mode_label()->full_text().startsWith("Werckmeister III"); }));
    const double e4_cents =
        1200 * std::log2(w.api().get_ref_freq_for_midi(64) / (440 * std::exp2(-5 / 12.0)));
    w.toggle_tuner();
    ASSERT_NE(top_level("tuner_window"), nullptr);
    synth->clear();

    ASSERT_TRUE(w.api().play_reference_note(64, 10000)); // the tuner's handler while it is open
    ASSERT_TRUE(wait_for([&] { return channel_of_key(64).has_value(); }));
    const int ch = *channel_of_key(64);
    EXPECT_GE(ch, 2); // never the master channel
    EXPECT_NEAR(last_bends()[ch], wire_for_cents(e4_cents), 1);
    EXPECT_TRUE(w.api().tuner_reference_note_sounding(64));

    w.api().stop_reference_note(64);
    const auto released = [&] {
        for (const auto& b : synth->received())
            if (b.size() == 3 && channel_of(b) == ch && b[1] == 64 &&
                ((b[0] & 0xF0) == 0x80 || ((b[0] & 0xF0) == 0x90 && b[2] == 0)))
                return true;
        return false;
    };
    ASSERT_TRUE(wait_for(released));
    settle();
    EXPECT_EQ(last_bends()[ch], 8192);
    EXPECT_FALSE(w.api().tuner_reference_note_sounding(64));
    w.toggle_tuner();
}

TEST_F(WindowEndToEnd, DevicePluggedInWhileTheTunerListensIsOfferedAfterOneRefresh) {
    MainWindow& w = start(WERCKMEISTER_TUNING);
    w.toggle_tuner();
    QWidget* tuner = top_level("tuner_window");
    ASSERT_NE(tuner, nullptr);
    w.open_audio_settings();
    auto* settings = tuner->findChild<TunerSettingsWindow*>("tuner_settings");
    ASSERT_NE(settings, nullptr);
    const auto offered = [&](const QString& client) {
        for (int i = 0; i < settings->device_box()->count(); ++i)
            if (settings->device_box()->itemText(i).contains("] " + client + " "))
                return settings->device_box()->itemText(i);
        return QString();
    };
    const QString before = settings->status_label()->text();
    ASSERT_TRUE(before.startsWith("Lyttar på: ")) << before.toStdString();

    // Plugged in while the tuner listens: its JACK ports exist once the client is active.
    const double a4 = w.api().get_ref_freq_for_midi(69);
    JackTone tone("orlune-tuner-plugged", a4);
    ASSERT_TRUE(tone.ok());
    const QString client = QString::fromStdString(tone.name());
    EXPECT_TRUE(offered(client).isEmpty());
    settings->refresh_button()->click();
    const QString label = offered(client);
    ASSERT_FALSE(label.isEmpty()) << "one refresh does not offer the new client";
    // The same device stays chosen (PortAudio may number it anew).
    const auto device_part = [](const QString& status) { return status.section(']', 1); };
    EXPECT_EQ(device_part(settings->status_label()->text()), device_part(before));

    settings->device_box()->setCurrentText(label);
    settings->channel_box()->setValue(2);
    const auto hears_a4 = [&] {
        auto* hz = tuner->findChild<QLabel*>(QStringLiteral("readout_0"));
        bool ok = false;
        const double v = hz ? hz->text().toDouble(&ok) : 0.0;
        return ok && std::abs(v - a4) < 0.5;
    };
    EXPECT_TRUE(wait_for(hears_a4, 15s))
        << tuner->findChild<QLabel*>(QStringLiteral("readout_0"))->text().toStdString();
    w.toggle_tuner();
}

} // namespace
} // namespace orlune::test
