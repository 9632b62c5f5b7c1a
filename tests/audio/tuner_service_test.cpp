#include "audio/tuner_service.hpp"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/memory_audio_input.hpp"
#include "audio/tuner_test_signal.hpp"
#include "support/test_support.hpp"

using namespace orlune;
using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

constexpr double SR = 44100.0;
constexpr std::size_t HOP = AUDIO_HOP_SIZE;
constexpr double HOP_SEC = HOP / SR;

struct Received {
    double t; // clock time of the report
    TunerReport r;
};

// A service on an in-memory input with a manual clock, stepped synchronously through
// process_block: every block is one hop and advances the clock by `step` seconds.
struct Rig {
    TestTemperament temperament;
    ManualClock clock{1000.0};
    std::shared_ptr<MemoryAudioInput> input = std::make_shared<MemoryAudioInput>();
    TunerService service{[this](int m) { return temperament(m); },
                         [this] { return temperament.a4; },
                         std::nullopt,
                         1,
                         SR,
                         0,
                         0,
                         0,
                         0,
                         input,
                         &clock};
    std::vector<Received> reports;

    Rig() {
        service.set_on_update([this](const TunerReport& r) {
            reports.push_back({clock.now(), r});
        });
    }
    void feed(SineSource& src, std::size_t hops, double step = HOP_SEC) {
        for (std::size_t i = 0; i < hops; ++i) {
            const auto block = src.next(HOP);
            service.process_block(block);
            clock.advance(step);
        }
    }
    std::vector<Received> pitch_reports() const {
        std::vector<Received> out;
        for (const auto& r : reports)
            if (!r.r.is_silence()) out.push_back(r);
        return out;
    }
};

double cents_to_ratio(double c) {
    return std::pow(2.0, c / 1200.0);
}

} // namespace

TEST(TunerResponsiveness, SpeedMapsToSmoothingAndReportInterval) {
    Rig rig;
    EXPECT_NEAR(rig.service.get_responsiveness(), 100.0 / 3.0, 0.05);
    EXPECT_DOUBLE_EQ(rig.service.report_interval_ms(), 15.0);
    EXPECT_DOUBLE_EQ(rig.service.smoothing_alpha(), 0.12);
    struct Case {
        double percent, alpha, interval_ms, reads_back;
    };
    for (const Case& c : {Case{0, 0.03, 40, 0}, Case{100, 0.30, 10, 100}, Case{50, 0.165, 25, 50},
                          Case{-20, 0.03, 40, 0}, Case{250, 0.30, 10, 100}}) {
        SCOPED_TRACE(c.percent);
        rig.service.set_responsiveness(c.percent);
        EXPECT_NEAR(rig.service.smoothing_alpha(), c.alpha, 1e-12);
        EXPECT_NEAR(rig.service.report_interval_ms(), c.interval_ms, 1e-9);
        EXPECT_NEAR(rig.service.get_responsiveness(), c.reads_back, 1e-9);
    }
}

// A steady tone a few cents off notes of a well-tempered table at A4 = 442: the reports name
// the nearest note, its reference comes from the temperament function, and both the cents and
// the averaged cents settle within one cent of the true deviation.
TEST(TunerNotes, NearestNoteAndCentsAgainstANonEqualTemperament) {
    struct Case {
        int midi;
        double cents;
        const char* name;
    };
    for (const Case& c : {Case{64, 6.3, "E"}, Case{57, -12.0, "A"}, Case{70, 21.5, "A#"},
                          Case{48, -30.0, "C"}, Case{81, 3.0, "A"}}) {
        SCOPED_TRACE(c.midi);
        Rig rig;
        SineSource tone(rig.temperament(c.midi) * cents_to_ratio(c.cents), SR);
        rig.feed(tone, 200); // about 1.2 s
        const auto pitch = rig.pitch_reports();
        ASSERT_FALSE(pitch.empty());
        const TunerReport& last = pitch.back().r;
        EXPECT_EQ(last.name, c.name);
        EXPECT_EQ(last.midi, c.midi);
        EXPECT_DOUBLE_EQ(last.ref_hz, rig.temperament(c.midi));
        EXPECT_NEAR(last.cents, c.cents, 1.0);
        EXPECT_NEAR(last.avg_cents, c.cents, 1.0);
        EXPECT_NEAR(last.cents, 1200.0 * std::log2(last.freq_hz / last.ref_hz), 1e-9);
    }
}

// The nearest note is taken against the current A4, not against the table: with A4 moved up a
// quarter tone plus a little, the same tone belongs to the note below.
TEST(TunerNotes, NearestNoteFollowsTheA4Function) {
    Rig rig;
    SineSource tone(440.0, SR);
    rig.temperament.a4 = 440.0 * cents_to_ratio(55.0);
    rig.feed(tone, 100);
    ASSERT_FALSE(rig.pitch_reports().empty());
    EXPECT_EQ(rig.pitch_reports().back().r.midi, 68);
    EXPECT_EQ(rig.pitch_reports().back().r.name, "G#");
}

TEST(TunerGate, ShortDipKeepsReportingLongPauseGivesSilenceThenAnUnsmoothedStart) {
    Rig rig;
    rig.service.set_responsiveness(100); // reports every 10 ms: two hops
    SineSource tone(440.0, SR, 0.3);
    rig.feed(tone, 60);

    // A dip of 0.1 s far below the gate, the tone still there underneath.
    const double dip_start = rig.clock.now();
    tone.set_amplitude(1e-4);
    rig.feed(tone, static_cast<std::size_t>(0.1 / HOP_SEC));
    const double dip_end = rig.clock.now();
    tone.set_amplitude(0.3);
    rig.feed(tone, 30);
    std::size_t in_dip = 0;
    for (const auto& r : rig.reports) {
        EXPECT_FALSE(r.r.is_silence()) << "silence at " << r.t - dip_start;
        if (r.t > dip_start + 0.05 && r.t < dip_end) ++in_dip;
    }
    EXPECT_GE(in_dip, 3u);

    // A pause of digital silence for 0.4 s: silence reports, one for every hop once the hold
    // has passed, not limited by the report interval.
    rig.reports.clear();
    SineSource silence(440.0, SR, 0.0);
    const double pause_start = rig.clock.now();
    rig.feed(silence, static_cast<std::size_t>(0.4 / HOP_SEC));
    std::vector<double> silent_times;
    for (const auto& r : rig.reports)
        if (r.r.is_silence()) {
            silent_times.push_back(r.t);
            EXPECT_EQ(r.r.midi, 0);
            EXPECT_EQ(r.r.freq_hz, 0.0);
            EXPECT_EQ(r.r.ref_hz, 0.0);
            EXPECT_EQ(r.r.cents, 0.0);
        }
    ASSERT_GE(silent_times.size(), 30u);
    EXPECT_GT(silent_times.front() - pause_start, TUNER_SILENCE_HOLD_SEC);
    for (std::size_t i = 1; i < silent_times.size(); ++i)
        EXPECT_NEAR(silent_times[i] - silent_times[i - 1], HOP_SEC, 1e-9);

    // The next note starts from its own first estimate, not from the 440 Hz before the pause:
    // its first report is the one a service that never heard anything gives.
    rig.reports.clear();
    SineSource next(330.0, SR, 0.3);
    rig.feed(next, 40);
    Rig fresh;
    fresh.service.set_responsiveness(100);
    SineSource same(330.0, SR, 0.3);
    fresh.feed(same, 40);
    const auto pitch = rig.pitch_reports();
    ASSERT_FALSE(pitch.empty());
    ASSERT_FALSE(fresh.pitch_reports().empty());
    EXPECT_NEAR(pitch.front().r.freq_hz, fresh.pitch_reports().front().r.freq_hz, 1e-6);
    EXPECT_EQ(pitch.back().r.midi, 64);
}

// Pitch reports are at least the interval apart and come at the first hop allowed; the
// comparison includes the interval itself (times below are exact binary fractions).
TEST(TunerReports, SpacedByTheReportIntervalInclusive) {
    struct Case {
        double percent; // < 0: leave the initial setting
        double step_sec;
        double min_gap_ms;
    };
    for (const Case& c : {Case{-1, HOP_SEC, 15}, Case{0, HOP_SEC, 40}, Case{100, HOP_SEC, 10},
                          Case{81.25, 1.0 / 256.0, 15.625}}) {
        SCOPED_TRACE(c.percent);
        Rig rig;
        if (c.percent >= 0) rig.service.set_responsiveness(c.percent);
        SineSource tone(261.0, SR);
        rig.feed(tone, 300, c.step_sec);
        const auto pitch = rig.pitch_reports();
        ASSERT_GT(pitch.size(), 20u);
        for (std::size_t i = 1; i < pitch.size(); ++i) {
            const double gap_ms = (pitch[i].t - pitch[i - 1].t) * 1000.0;
            EXPECT_GE(gap_ms, c.min_gap_ms - 1e-9);
            // Once the frame is full of the tone every hop has a pitch, so a report comes at
            // the first hop the interval allows.
            if (pitch[i - 1].t > pitch[0].t + 0.05) {
                EXPECT_LT(gap_ms, c.min_gap_ms + c.step_sec * 1000.0);
            }
        }
        if (c.percent == 81.25) { // exactly four steps: the interval itself is enough
            EXPECT_DOUBLE_EQ((pitch[5].t - pitch[4].t) * 1000.0, 15.625);
        }
    }
}

// Averaged cents: the weighted mean over the last 0.5 s, with weights from the level. A tone
// at -30 dBFS (weight 50/70) is followed by one far below the gate (weight 0.2, clamped),
// measured against references 30 cents apart so the two parts differ. The gate is lowered for
// the test and raised between the parts, so no frame that mixes them enters the average.
TEST(TunerAverage, WeightedMeanOverTheWindow) {
    Rig rig;
    rig.service.level_db_threshold = -120.0;
    const double step = 1.0 / 64.0; // every hop reports (15.625 ms >= 15 ms)
    const double w_a = 50.0 / 70.0;
    const double w_b = 0.2;
    SineSource tone(329.0, SR, std::sqrt(2.0) * std::pow(10.0, -30.0 / 20.0));
    rig.feed(tone, 40, step);
    ASSERT_GE(rig.reports.size(), 30u); // the first hops, mostly empty frame, have no pitch
    EXPECT_DOUBLE_EQ(rig.reports[0].r.avg_cents, rig.reports[0].r.cents); // alone: itself
    const std::vector<Received> part_a = rig.reports;

    rig.service.level_db_threshold = 10.0; // nothing passes; past the hold: silence
    rig.clock.advance(0.13);
    tone.set_amplitude(1e-4);
    rig.feed(tone, 8, 0.005);
    rig.reports.clear();
    rig.service.level_db_threshold = -120.0;
    rig.temperament.a4 = 442.0 * cents_to_ratio(30.0);
    rig.feed(tone, 12, step);
    ASSERT_GE(rig.reports.size(), 10u);

    const double now = rig.reports.back().t;
    double sum = 0.0, sum_w = 0.0;
    std::size_t a_in_window = 0;
    for (const auto& e : part_a)
        if (e.t >= now - 0.5) {
            sum += e.r.cents * w_a;
            sum_w += w_a;
            ++a_in_window;
        }
    for (const auto& e : rig.reports) {
        ASSERT_FALSE(e.r.is_silence());
        sum += e.r.cents * w_b;
        sum_w += w_b;
    }
    ASSERT_GE(a_in_window, 5u);            // some of part A is still in the window ...
    ASSERT_LT(a_in_window, part_a.size()); // ... but the older entries have left it
    EXPECT_NEAR(rig.reports.back().r.avg_cents, sum / sum_w, 0.02);
    // The parts must differ for the weights to matter.
    EXPECT_GT(std::abs(rig.reports.back().r.cents - part_a.back().r.cents), 10.0);
}
