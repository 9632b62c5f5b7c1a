// The tuner service with its worker running: opening and falling back, the audio callback's
// channel pick and queue, the thread count across stop and restart; and the device labels.
#include "audio/tuner_service.hpp"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "audio/memory_audio_input.hpp"
#include "audio/tuner_test_signal.hpp"
#include "support/test_support.hpp"

using namespace orlune;
using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

constexpr double RATE = 44100.0;

std::vector<AudioDeviceInfo> devices() {
    return {{0, "Built-in Mic", "ALSA", 2, 44100.0},
            {1, "Speakers", "ALSA", 0, 48000.0},
            {2, "Interface", "JACK Audio Connection Kit", 4, 48000.0}};
}

struct Running {
    TestTemperament temperament;
    ManualClock clock{1000.0};
    std::shared_ptr<MemoryAudioInput> input = std::make_shared<MemoryAudioInput>(devices());
    TunerService service;
    explicit Running(std::optional<int> device = std::nullopt, int channel = 1)
        : service([this](int m) { return temperament(m); }, [this] { return temperament.a4; },
                  device, channel, RATE, 0, 0, 0, 0, input, &clock) {}
};

} // namespace

// Listening channel n of a stereo block where the left carries A3 and the right A4: 3 and
// above take the right, 0 and below the left; a change applies from the next block on.
TEST(TunerChannel, ClampedToTheStreamChannels) {
    Running t(0, 1);
    Collector got;
    t.service.start(got.fn());
    ASSERT_EQ(t.input->last_open()->channels, 2); // every channel of the device is opened
    SineSource left(220.0, RATE), right(440.0, RATE);
    struct Case {
        int channel;
        int midi;
    };
    for (const Case& c : {Case{3, 69}, Case{0, 57}, Case{2, 69}, Case{-4, 57}, Case{1, 57}}) {
        SCOPED_TRACE(c.channel);
        t.service.channel = c.channel;
        for (int i = 0; i < 60; ++i) {
            const auto l = left.next(AUDIO_HOP_SIZE), r = right.next(AUDIO_HOP_SIZE);
            std::vector<float> block(2 * AUDIO_HOP_SIZE);
            for (std::size_t k = 0; k < AUDIO_HOP_SIZE; ++k) {
                block[2 * k] = l[k];
                block[2 * k + 1] = r[k];
            }
            // Pace the pushes so that the queue never overflows.
            ASSERT_TRUE(wait_until([&] { return t.service.queued_blocks() == 0; }));
            ASSERT_TRUE(t.input->push(block.data(), AUDIO_HOP_SIZE));
            t.clock.advance(AUDIO_HOP_SIZE / RATE);
        }
        ASSERT_TRUE(wait_until([&] { return t.service.queued_blocks() == 0; }));
        ASSERT_TRUE(wait_until([&] { return got.last_pitch().has_value(); }));
        // The worker may still be inside the last block; give it time to report it.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(got.last_pitch()->midi, c.midi);
    }
    t.service.stop();
}

TEST(TunerStart, FailedDeviceFallsBackToTheDefaultInput) {
    Running t(2, 3);
    t.input->fail_open(2);
    Collector got;
    t.service.start(got.fn());
    EXPECT_TRUE(t.service.running());
    EXPECT_EQ(t.service.device, TunerService::NO_DEVICE);
    EXPECT_EQ(t.service.channel, 1);
    const auto opened = t.input->last_open();
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->device.has_value());
    EXPECT_EQ(opened->channels, 1);
    EXPECT_EQ(opened->frames_per_block, AUDIO_HOP_SIZE);
    EXPECT_EQ(opened->sample_rate, RATE);
    EXPECT_EQ(t.input->open_attempts(), 2);
    t.service.stop();
}

TEST(TunerStart, BothFailingGivesTheFourLineMessageAndStaysStopped) {
    Running t(2, 3);
    t.input->fail_open(2);
    t.input->fail_open(std::nullopt);
    EXPECT_EQ(failure_message([&] { t.service.start([](const TunerReport&) {}); }),
              "Klarte ikkje opne lydinngang.\n"
              "- Vald device: 2, ønskt kanal: 3\n"
              "- Feil 1 (valt device): Invalid device 2\n"
              "- Feil 2 (default device): No default input");
    EXPECT_FALSE(t.service.running());
    EXPECT_EQ(t.service.device, 2); // nothing was changed
    EXPECT_EQ(t.service.channel, 3);
    EXPECT_FALSE(t.input->is_open());

    Running none; // the default input alone, failing twice
    none.input->fail_open(std::nullopt);
    EXPECT_EQ(failure_message([&] { none.service.start([](const TunerReport&) {}); }),
              "Klarte ikkje opne lydinngang.\n"
              "- Vald device: ingen, ønskt kanal: 1\n"
              "- Feil 1 (valt device): No default input\n"
              "- Feil 2 (default device): No default input");

    Running unavailable;
    unavailable.input->set_available(false);
    EXPECT_THROW(unavailable.service.start([](const TunerReport&) {}), std::runtime_error);
    EXPECT_FALSE(unavailable.service.running());
    EXPECT_EQ(unavailable.input->open_attempts(), 0);
}

// A start that failed leaves the service wanting to listen: a restart after another device
// was chosen opens it, also after a second failure; only stop ends that.
TEST(TunerStart, RestartAfterAFailedStartTriesAgainUntilStopped) {
    Running t(2, 1);
    t.input->fail_open(2);
    t.input->fail_open(std::nullopt);
    Collector got;
    EXPECT_THROW(t.service.start(got.fn()), std::runtime_error);
    EXPECT_FALSE(t.service.running());
    EXPECT_TRUE(t.service.wanted());
    EXPECT_THROW(t.service.restart(), std::runtime_error); // the same broken choice
    EXPECT_EQ(t.input->open_attempts(), 4);
    t.service.device = 0;
    t.service.restart();
    EXPECT_TRUE(t.service.running());
    ASSERT_TRUE(t.input->last_open());
    EXPECT_EQ(t.input->last_open()->device, 0);
    const std::vector<float> silent(2 * AUDIO_HOP_SIZE, 0.0f);
    ASSERT_TRUE(t.input->push(silent.data(), AUDIO_HOP_SIZE));
    EXPECT_TRUE(wait_until([&] { return got.size() > 0; })) << "the first callback is kept";

    t.service.stop();
    EXPECT_FALSE(t.service.wanted());
    t.service.restart();
    EXPECT_FALSE(t.service.running());
}

// With the worker held inside a report, the audio callback keeps returning at once; the
// queue keeps 8 blocks and drops the rest, so exactly 8 more hops are analysed afterwards.
TEST(TunerQueue, FullQueueDropsWithoutBlocking) {
    Running t;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> reports{0};
    t.service.start([&](const TunerReport& r) {
        EXPECT_TRUE(r.is_silence());
        if (reports.fetch_add(1) == 0) {
            std::unique_lock lk(m);
            cv.wait(lk, [&] { return release; });
        }
    });
    const std::vector<float> silent(AUDIO_HOP_SIZE, 0.0f);
    ASSERT_TRUE(t.input->push(silent.data(), AUDIO_HOP_SIZE));
    ASSERT_TRUE(wait_until([&] { return reports == 1; }));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(t.input->push(silent.data(), AUDIO_HOP_SIZE)); // would hang if it waited
    EXPECT_EQ(t.service.queued_blocks(), TunerService::QUEUE_CAPACITY);
    {
        std::lock_guard lk(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(wait_until([&] { return t.service.queued_blocks() == 0; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(reports, 1 + static_cast<int>(TunerService::QUEUE_CAPACITY));
    t.service.stop();
}

// One worker at most: while running exactly one thread more than before, none after stop,
// through restarts and a second start.
TEST(TunerLifecycle, StopAndRestartLeaveNoThreadBehind) {
    Running t(0, 1);
    const std::size_t base = thread_count();
    const auto threads_are = [&](std::size_t n) {
        return wait_until([&] { return thread_count() == n; }, 2000ms);
    };
    Collector got;
    t.service.stop(); // safe before any start
    t.service.start(got.fn());
    EXPECT_TRUE(threads_are(base + 1));
    for (int i = 0; i < 3; ++i) {
        t.service.restart();
        EXPECT_TRUE(t.service.running());
        EXPECT_TRUE(threads_are(base + 1));
    }
    t.service.start(got.fn());
    EXPECT_TRUE(threads_are(base + 1));
    t.service.stop();
    EXPECT_FALSE(t.service.running());
    EXPECT_FALSE(t.input->is_open());
    EXPECT_TRUE(threads_are(base));
    t.service.restart(); // not running: stays stopped
    EXPECT_FALSE(t.service.running());
    EXPECT_TRUE(threads_are(base));

    // The report callback survives a restart: blocks after it still reach it.
    t.service.start(got.fn());
    t.service.restart();
    const std::vector<float> silent(2 * AUDIO_HOP_SIZE, 0.0f); // stereo
    ASSERT_TRUE(t.input->push(silent.data(), AUDIO_HOP_SIZE));
    EXPECT_TRUE(wait_until([&] { return got.size() > 0; }));

    // A close that fails is only logged.
    t.input->fail_close(true);
    EXPECT_NO_THROW(t.service.stop());
    EXPECT_TRUE(threads_are(base));
}

TEST(TunerDevices, LabelsListInputDevicesOnly) {
    MemoryAudioInput input(devices());
    EXPECT_EQ(list_audio_input_devices(input),
              (std::vector<std::string>{"[0] Built-in Mic \u2014 ALSA (2 ch)",
                                        "[2] Interface \u2014 JACK Audio Connection Kit (4 ch)"}));
    input.set_available(false);
    EXPECT_TRUE(list_audio_input_devices(input).empty());
}

// The audio system numbers its devices anew when it reads them again: a chosen device is found
// under its new index by name, host and channel count.
TEST(TunerDevices, FindDeviceLabelFollowsARenumberedDevice) {
    const std::vector<std::string> labels = {
        "[0] Mic \u2014 ALSA (2 ch)", "[3] USB \u2014 ALSA (1 ch)", "[4] USB \u2014 JACK (1 ch)"};
    struct Case {
        const char* wanted;
        std::optional<std::string> found;
    };
    for (const Case& c : {Case{"[0] Mic \u2014 ALSA (2 ch)", labels[0]},
                          Case{"[2] USB \u2014 ALSA (1 ch)", labels[1]},
                          Case{"[9] USB \u2014 JACK (1 ch)", labels[2]},
                          Case{"[1] USB \u2014 ALSA (2 ch)", std::nullopt},
                          Case{"[5] Gone \u2014 ALSA (2 ch)", std::nullopt},
                          Case{"Ingen lydinngangar funne", std::nullopt}, Case{"", std::nullopt}}) {
        SCOPED_TRACE(c.wanted);
        EXPECT_EQ(find_device_label(labels, c.wanted), c.found);
    }
}

TEST(TunerDevices, ParseDeviceIndexFromLabel) {
    struct Case {
        const char* label;
        std::optional<int> index;
    };
    for (const Case& c :
         {Case{"[3] Mic \u2014 ALSA (2 ch)", 3}, Case{"  [12] USB", 12}, Case{"[0]", 0},
          Case{"[ 7 ] x", 7}, Case{"", std::nullopt}, Case{"Mic [3]", std::nullopt},
          Case{"[x] Mic", std::nullopt}, Case{"[3 Mic", std::nullopt}, Case{"[] Mic", std::nullopt},
          Case{"[3.5] Mic", std::nullopt}, Case{"[-1] none", -1}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(parse_device_index_from_label(c.label), c.index);
    }
}
