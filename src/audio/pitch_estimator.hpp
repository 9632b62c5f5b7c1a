// Fundamental-frequency estimation of one mono frame (YIN family) and the small signal
// helpers that go with it: level in dBFS, a DC-blocking high-pass, note conversions.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Pitch-class names (midi_to_note_name) are the tuning tables' own: one definition for the
// whole program.
#include "tuning/tuning_tables.hpp"

namespace orlune {

// Live tuner parameter set.
inline constexpr double AUDIO_DEFAULT_SR = 44100.0;
inline constexpr std::size_t AUDIO_FRAME_SIZE = 2048;
inline constexpr std::size_t AUDIO_HOP_SIZE = 256;
inline constexpr double AUDIO_FMIN_HZ = 55.0;
inline constexpr double AUDIO_FMAX_HZ = 1760.0;
inline constexpr double AUDIO_HP_CUTOFF_HZ = 40.0;
inline constexpr double TUNER_YIN_THRESHOLD = 0.1;
inline constexpr double TUNER_LEVEL_DB_THRESHOLD = -45.0;
inline constexpr double TUNER_SILENCE_HOLD_SEC = 0.12;
inline constexpr double TUNER_AVG_WINDOW_MS_DEFAULT = 500.0;

struct PitchParams {
    double sr = AUDIO_DEFAULT_SR;
    double fmin = AUDIO_FMIN_HZ;
    double fmax = AUDIO_FMAX_HZ;
    double threshold = TUNER_YIN_THRESHOLD;
};

// One estimator per frame size and thread: it owns its FFT plans and work buffers, made
// once in the constructor, so estimating a frame allocates nothing. Not thread-safe; give
// each thread its own (construction itself may run on any thread).
class PitchEstimator {
public:
    PitchEstimator(std::size_t frame_size, PitchParams params);
    ~PitchEstimator();
    PitchEstimator(const PitchEstimator&) = delete;
    PitchEstimator& operator=(const PitchEstimator&) = delete;

    // Frequency in Hz of the frame (frame_size() samples), or 0.0 when it has no pitch.
    double yin_pitch(std::span<const float> frame);

    std::size_t frame_size() const { return frame_size_; }
    const PitchParams& params() const { return params_; }
    void set_params(const PitchParams& params) { params_ = params; }

private:
    struct Fft;
    std::size_t frame_size_;
    PitchParams params_;
    std::unique_ptr<Fft> fft_;
    std::vector<double> diff_; // d'(tau), tau = 0 .. N/2-1
};

// Fractional index of the vertex of the parabola through values[i-1..i+1]; i itself at
// either end or when the three points are collinear.
double parabolic_min(std::span<const double> values, std::size_t index);

// Level in dB relative to full scale (0 dB for a full-scale square wave).
double rms_db(std::span<const float> frame);

// One pole, one zero at DC. Keeps the last output between calls; the previous input counts
// as 0 at the start of every call (the tuner filters each overlapping frame anew).
class HighPass {
public:
    explicit HighPass(double sr = AUDIO_DEFAULT_SR) : sr_(sr) {}
    void set_sample_rate(double sr) { sr_ = sr; }
    // out may alias in; both have the same length.
    void process(std::span<const float> in, std::span<float> out,
                 double cutoff_hz = AUDIO_HP_CUTOFF_HZ);
    double state() const { return y_prev_; }
    void reset() { y_prev_ = 0.0; }

private:
    double sr_;
    double y_prev_ = 0.0;
};

double freq_to_midi(double freq_hz, double a4_hz = 440.0);
double midi_to_equal_freq(double note, double a4_hz = 440.0); // note truncated toward zero
// Cents of f above g; both floored at 1e-9 Hz.
double cents_between(double f_hz, double g_hz);

} // namespace orlune
