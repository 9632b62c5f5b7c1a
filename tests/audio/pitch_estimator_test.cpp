/*
 * Tests PitchEstimator::yin_pitch on synthetic harmonic tones under three parameter sets: cent
 * accuracy, and a zero result for silence, DC, noise, out-of-range pitches and bad frames. It also
 * tests the helpers parabolic_min, the level and note conversions, and the state HighPass keeps
 * between calls. Each tone frame is built locally from seeded random phases, so every run sees the
 * same samples. Each ParamSet pairs a frame length with the PitchParams given to the estimator's
 * constructor.
 */
#include "audio/pitch_estimator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

using namespace orlune;

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

// A tone of the given number of harmonics (amplitudes 1/k), random phase per harmonic.
std::vector<float> tone(double f0, double sr, std::size_t n, int harmonics, double phase_seed) {
    std::vector<float> out(n);
    // The seed is phase_seed times 1000, truncated to unsigned. The accuracy test passes f0 as the
    // seed, so each frequency gets its own phases but the same ones on every run.
    std::mt19937 rng(static_cast<unsigned>(phase_seed * 1000.0));
    std::uniform_real_distribution<double> phase(0.0, TWO_PI);
    std::vector<double> phases(static_cast<std::size_t>(harmonics));
    for (auto& p : phases)
        p = phase(rng);
    for (std::size_t i = 0; i < n; ++i) {
        double v = 0.0;
        // Partials at or above half the sample rate are left out. Partial k uses phases[k - 1].
        for (int k = 1; k <= harmonics; ++k)
            if (f0 * k < sr / 2)
                v += std::sin(TWO_PI * f0 * k * static_cast<double>(i) / sr +
                              phases[static_cast<std::size_t>(k - 1)]) /
                     k;
        out[i] = static_cast<float>(0.5 * v);
    }
    return out;
}

struct ParamSet {
    const char* name;
    std::size_t frame;
    PitchParams params;
};

// Both tuner sets use AUDIO_FRAME_SIZE and differ only in sample rate. The analysis set uses
// 4096-sample frames with a wider range.
const ParamSet TUNER_44{"tuner 44.1 kHz", AUDIO_FRAME_SIZE, {44100.0, 55.0, 1760.0, 0.1}};
const ParamSet TUNER_48{"tuner 48 kHz", AUDIO_FRAME_SIZE, {48000.0, 55.0, 1760.0, 0.1}};
const ParamSet ANALYSIS{"analysis", 4096, {44100.0, 40.0, 2000.0, 0.1}};

} // namespace

// Median error at most 1 cent and worst at most 3 cents over 55 Hz .. about 1700 Hz, for
// sines and for seven-harmonic tones, in every parameter set: the low-note bias of a
// windowed autocorrelation must not come back.
TEST(PitchEstimator, AccurateFromLowAToHighA) {
    for (const ParamSet& set : {TUNER_44, TUNER_48, ANALYSIS}) {
        PitchEstimator est(set.frame, set.params);
        for (int harmonics : {1, 7}) {
            std::vector<double> errors;
            // Steps a quarter tone (2^(1/24)) at a time from 55 Hz to 1700 Hz. That gives floor(24
            // * log2(1700/55)) + 1 = 119 tones.
            for (double f = 55.0; f <= 1700.0; f *= std::pow(2.0, 1.0 / 24.0)) {
                // Off-grid frequencies too: a quarter tone plus 3.7 cents.
                const double f0 = f * std::pow(2.0, 3.7 / 1200.0);
                const auto frame = tone(f0, set.params.sr, set.frame, harmonics, f0);
                const double got = est.yin_pitch(frame);
                ASSERT_GT(got, 0.0) << set.name << " h=" << harmonics << " f0=" << f0;
                errors.push_back(std::abs(cents_between(got, f0)));
            }
            std::sort(errors.begin(), errors.end());
            // After sorting, index size/2 is the median. With 119 errors that is index 59, the
            // middle element.
            const double median = errors[errors.size() / 2];
            std::printf("%-15s harmonics %d: median %.3f, worst %.3f cents over %zu tones\n",
                        set.name, harmonics, median, errors.back(), errors.size());
            EXPECT_LE(median, 1.0) << set.name << " harmonics " << harmonics;
            EXPECT_LE(errors.back(), 3.0) << set.name << " harmonics " << harmonics;
        }
    }
}

TEST(PitchEstimator, LowSineIsNotReadSharp) {
    PitchEstimator est(AUDIO_FRAME_SIZE, TUNER_44.params);
    const auto frame = tone(110.0, 44100.0, AUDIO_FRAME_SIZE, 1, 0.3);
    EXPECT_NEAR(cents_between(est.yin_pitch(frame), 110.0), 0.0, 1.0);
}

TEST(PitchEstimator, SilenceDcAndNoiseGiveNoSteadyPitch) {
    for (const ParamSet& set : {TUNER_44, TUNER_48, ANALYSIS}) {
        PitchEstimator est(set.frame, set.params);
        std::vector<float> frame(set.frame, 0.0f);
        EXPECT_EQ(est.yin_pitch(frame), 0.0) << set.name;
        std::fill(frame.begin(), frame.end(), 0.25f);
        EXPECT_EQ(est.yin_pitch(frame), 0.0) << set.name;

        // White noise: whatever single frames say, no pitch holds from frame to frame.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        int steady = 0;
        double previous = 0.0;
        // A pair counts as steady only when two consecutive noise frames both give a pitch within
        // 20 cents of each other. Fewer than 8 of the 39 pairs may do so.
        for (int k = 0; k < 40; ++k) {
            for (auto& v : frame)
                v = u(rng);
            const double got = est.yin_pitch(frame);
            if (got > 0.0 && previous > 0.0 && std::abs(cents_between(got, previous)) < 20.0)
                ++steady;
            previous = got;
        }
        EXPECT_LT(steady, 8) << set.name;
    }
}

TEST(PitchEstimator, OutOfRangeGivesZeroNotAClampedValue) {
    PitchEstimator est(AUDIO_FRAME_SIZE, TUNER_44.params);
    // A range that just excludes the tone.
    est.set_params({44100.0, 55.0, 435.0, 0.1});
    EXPECT_EQ(est.yin_pitch(tone(440.0, 44100.0, AUDIO_FRAME_SIZE, 1, 1.0)), 0.0);
    est.set_params({44100.0, 445.0, 1760.0, 0.1});
    EXPECT_EQ(est.yin_pitch(tone(440.0, 44100.0, AUDIO_FRAME_SIZE, 1, 1.0)), 0.0);
}

TEST(PitchEstimator, BadFramesGiveNoPitch) {
    PitchEstimator est(AUDIO_FRAME_SIZE, TUNER_44.params);
    auto frame = tone(440.0, 44100.0, AUDIO_FRAME_SIZE, 1, 1.0);
    // A 1000-sample span is shorter than the frame size the estimator was built with.
    EXPECT_EQ(est.yin_pitch(std::span<const float>(frame).first(1000)), 0.0);
    // A single NaN sample is enough to reject the whole frame.
    frame[100] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(est.yin_pitch(frame), 0.0);
}

TEST(SignalHelpers, ParabolicMin) {
    const std::vector<double> v = {3.0, 1.0, 2.0, 2.0, 2.0, 5.0};
    // The end indices and a point with equal neighbours (index 3 is collinear) return the index
    // unchanged.
    EXPECT_EQ(parabolic_min(v, 0), 0.0);
    EXPECT_EQ(parabolic_min(v, 5), 5.0);
    EXPECT_EQ(parabolic_min(v, 3), 3.0); // collinear
    // Neighbours 3 and 2 around the minimum 1 give 1 + 0.5 * 1/3, about 1.167. The vertex is
    // pulled toward the lower neighbour.
    EXPECT_NEAR(parabolic_min(v, 1), 1.0 + 0.5 * (3.0 - 2.0) / (3.0 - 2.0 + 2.0), 1e-12);
}

TEST(SignalHelpers, LevelConversionsAndNames) {
    std::vector<float> square(1024);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 16) % 2 ? 1.0f : -1.0f;
    EXPECT_NEAR(rms_db(square), 0.0, 1e-6);
    EXPECT_NEAR(rms_db(std::vector<float>(512, 0.0f)), -120.0, 0.01);
    EXPECT_NEAR(freq_to_midi(440.0), 69.0, 1e-12);
    EXPECT_NEAR(freq_to_midi(442.0, 442.0), 69.0, 1e-12);
    EXPECT_NEAR(midi_to_equal_freq(60.9), 261.6255653, 1e-6); // truncated to 60
    EXPECT_EQ(midi_to_note_name(60), "C");
    EXPECT_EQ(midi_to_note_name(69), "A");
    // Note -1 wraps round to B, one below C of note 0.
    EXPECT_EQ(midi_to_note_name(-1), "B");
    EXPECT_NEAR(cents_between(880.0, 440.0), 1200.0, 1e-9);
    // Expects a zero frequency to be measured as if it were 1e-9 Hz.
    EXPECT_NEAR(cents_between(0.0, 440.0), 1200.0 * std::log2(1e-9 / 440.0), 1e-6);
}

TEST(SignalHelpers, HighPassKeepsItsOutputBetweenCalls) {
    HighPass hp(44100.0);
    std::vector<float> dc(64, 1.0f), out(64);
    hp.process(dc, out);
    EXPECT_NEAR(out.front(), 1.0f, 1e-6);
    // With constant input the first output is 1. After that it shrinks by 0.994317 per sample, so
    // after 63 more samples it is 0.994317^63.
    EXPECT_NEAR(out.back(), std::pow(0.994317, 63), 1e-4); // decays toward zero
    const float last = out.back();
    std::vector<float> again(64);
    hp.process(dc, again);
    // The second call starts from the first call's last output, not from zero.
    EXPECT_NEAR(again.front(), 1.0 + 0.994317 * last, 1e-4);
    EXPECT_NE(again.front(), out.front());
    // In place works too.
    hp.reset();
    hp.process(dc, dc);
    EXPECT_NEAR(dc.front(), 1.0f, 1e-6);
}
