// The tuner through the real PortAudio on JACK: a JACK client of the test plays a steady tone,
// PortAudio's JACK host lists that client as an input device, and the service listens to it.
// Also: a start that failed is recovered by a restart on a device that works, and a client that
// appears while the tuner listens is listed once the stream is closed for the listing.
#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "audio/portaudio_input.hpp"
#include "audio/tuner_service.hpp"
#include "audio/tuner_test_signal.hpp"
#include "integration/jack_tone.hpp"
#include "support/test_support.hpp"

using namespace orlune;
using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

constexpr double TONE_CENTS = 6.3; // above the table's E4

} // namespace

class TunerJack : public ::testing::Test {
protected:
    TestTemperament temperament; // A4 = 442, E two cents flat
    JackTone tone{"orlune-tuner-tone", temperament(64) * std::pow(2.0, TONE_CENTS / 1200.0)};

    void SetUp() override {
        if (!tone.ok()) GTEST_SKIP() << "no JACK server";
    }
    // The tone client's device index in the labels (PortAudio names JACK devices by client).
    std::optional<int> tone_device() {
        for (const std::string& label : list_audio_input_devices())
            if (label.find("] " + tone.name() + " \u2014") != std::string::npos)
                return parse_device_index_from_label(label);
        return std::nullopt;
    }
    std::unique_ptr<TunerService> make_service(std::optional<int> device, int channel,
                                               double sr = 0.0,
                                               std::shared_ptr<AudioInput> input = nullptr) {
        return std::make_unique<TunerService>(
            [this](int m) { return temperament(m); }, [this] { return temperament.a4; }, device,
            channel, sr > 0 ? sr : tone.sample_rate(), 0, 0, 0, 0, std::move(input));
    }
    static std::optional<int> device_of(const std::vector<std::string>& labels,
                                        const std::string& client) {
        for (const std::string& label : labels)
            if (label.find("] " + client + " \u2014") != std::string::npos)
                return parse_device_index_from_label(label);
        return std::nullopt;
    }
};

TEST_F(TunerJack, SettlesOnTheNoteAndCentsOfTheTemperament) {
    const auto device = tone_device();
    ASSERT_TRUE(device) << "the tone client is not among the input devices";
    auto service = make_service(device, 2);
    Collector got;
    service->start(got.fn());
    EXPECT_EQ(service->device, *device);
    EXPECT_EQ(service->stream_channels(), 2);
    ASSERT_TRUE(wait_until([&] { return got.pitch().size() >= 100; }, 10s));
    std::this_thread::sleep_for(600ms); // a whole averaging window of the settled tone
    service->stop();
    const auto pitch = got.pitch();
    const TunerReport& last = pitch.back();
    EXPECT_EQ(last.name, "E");
    EXPECT_EQ(last.midi, 64);
    EXPECT_DOUBLE_EQ(last.ref_hz, temperament(64));
    EXPECT_NEAR(last.cents, TONE_CENTS, 1.0);
    EXPECT_NEAR(last.avg_cents, TONE_CENTS, 1.0);

    // The silent first channel gives silence reports, once the tone heard before the restart
    // (the signal state survives it) has left the frame and the hold.
    Collector quiet;
    service->channel = 1;
    service->start(quiet.fn());
    ASSERT_TRUE(wait_until([&] { return quiet.size() >= 80; }, 10s));
    service->stop();
    std::lock_guard lk(quiet.m);
    for (std::size_t i = quiet.reports.size() - 40; i < quiet.reports.size(); ++i)
        EXPECT_TRUE(quiet.reports[i].is_silence()) << i;
}

TEST_F(TunerJack, UnopenableDeviceFallsBackToTheDefaultInput) {
    auto service = make_service(9999, 2);
    Collector got;
    service->start(got.fn());
    EXPECT_TRUE(service->running());
    EXPECT_EQ(service->device, TunerService::NO_DEVICE);
    EXPECT_EQ(service->channel, 1);
    EXPECT_TRUE(wait_until([&] { return got.size() > 0; }, 10s)); // blocks arrive
    service->stop();
}

TEST_F(TunerJack, StopAndRestartLeaveNoThreadBehind) {
    const auto device = tone_device();
    ASSERT_TRUE(device);
    auto service = make_service(device, 2);
    Collector got;
    // One cycle first: PortAudio's own threads, if any, start with the first stream.
    service->start(got.fn());
    service->stop();
    const std::size_t base = thread_count();
    for (int i = 0; i < 3; ++i) {
        service->start(got.fn());
        service->restart();
        EXPECT_TRUE(service->running());
        service->stop();
        EXPECT_TRUE(wait_until([&] { return thread_count() == base; }, 3s))
            << thread_count() << " threads, " << base << " before";
    }
    // Still hears the tone after all that.
    service->start(got.fn());
    EXPECT_TRUE(wait_until([&] { return got.pitch().size() > 0; }, 10s));
    service->stop();
    EXPECT_TRUE(wait_until([&] { return thread_count() == base; }, 3s));
}

// JACK runs at one rate; a stream asked for another fails on the chosen device and on the
// default input alike. The restart after the right rate was set listens, without a new start.
TEST_F(TunerJack, RestartAfterAFailedStartListens) {
    const auto device = tone_device();
    ASSERT_TRUE(device);
    const double wrong_rate = tone.sample_rate() == 44100.0 ? 48000.0 : 44100.0;
    auto service = make_service(device, 2, wrong_rate);
    Collector got;
    try {
        service->start(got.fn());
        FAIL() << "PortAudio opened a JACK stream at " << wrong_rate << " Hz";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Klarte ikkje opne lydinngang.", 0), 0u) << e.what();
    }
    EXPECT_FALSE(service->running());
    service->sr = tone.sample_rate();
    service->restart();
    EXPECT_TRUE(service->running());
    EXPECT_EQ(service->device, *device);
    ASSERT_TRUE(wait_until([&] { return got.pitch().size() >= 20; }, 10s));
    service->stop();
    EXPECT_EQ(got.pitch().back().midi, 64);
}

// A client that appears while the tuner listens: PortAudio's device table is read when it is
// initialised, so the listing with the stream open does not have it; with the stream closed the
// listing reads the devices anew, and the tuner then listens to the new client.
TEST_F(TunerJack, DeviceThatAppearsWhileListeningIsListedWithTheStreamClosed) {
    const auto device = tone_device();
    ASSERT_TRUE(device);
    auto input = std::make_shared<PortAudioInput>();
    auto service = make_service(device, 2, 0.0, input);
    Collector got;
    service->start(got.fn());
    ASSERT_TRUE(wait_until([&] { return got.pitch().size() > 0; }, 10s));

    JackTone plugged{"orlune-tuner-plugged", temperament(69)}; // A4 of the table
    ASSERT_TRUE(plugged.ok());
    EXPECT_FALSE(device_of(list_audio_input_devices(*input), plugged.name()))
        << "PortAudio re-read its devices under an open stream";
    service->stop();
    const auto labels = list_audio_input_devices(*input);
    const auto found = device_of(labels, plugged.name());
    ASSERT_TRUE(found) << "the new client is not listed after the stream was closed";
    EXPECT_TRUE(device_of(labels, tone.name())) << "the first client vanished from the list";

    Collector heard;
    service->device = *found;
    service->start(heard.fn());
    EXPECT_EQ(service->device, *found);
    ASSERT_TRUE(wait_until(
        [&] {
            const auto p = heard.pitch();
            return p.size() >= 20 && p.back().midi == 69;
        },
        10s));
    service->stop();
    EXPECT_NEAR(heard.pitch().back().cents, 0.0, 1.0);
}
