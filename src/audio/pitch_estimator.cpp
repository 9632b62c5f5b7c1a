#include "audio/pitch_estimator.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numbers>

#include <fftw3.h>

namespace orlune {

namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& planner_mutex() {
    static std::mutex m;
    return m;
}

} // namespace

// YIN's difference function d(tau) = sum_{j<W} (x_j - x_{j+tau})^2 over the first half of the
// frame, unwindowed. Its cross term is a correlation of the first half with the whole frame;
// for tau < W no index wraps, so FFTs of the frame's own length suffice.
struct PitchEstimator::Fft {
    int n = 0;
    float* frame = nullptr; // mean-free frame
    float* half = nullptr;  // its first half, zero-padded
    float* corr = nullptr;  // cross term, unscaled
    fftwf_complex* spec_frame = nullptr;
    fftwf_complex* spec_half = nullptr;
    fftwf_plan plan_frame = nullptr;
    fftwf_plan plan_half = nullptr;
    fftwf_plan plan_inverse = nullptr;
    std::vector<double> energy; // running sums of x^2, energy[i] = sum_{k<i}

    explicit Fft(int size) : n(size), energy(static_cast<std::size_t>(size) + 1) {
        const int bins = n / 2 + 1;
        std::lock_guard lk(planner_mutex());
        frame = fftwf_alloc_real(n);
        half = fftwf_alloc_real(n);
        corr = fftwf_alloc_real(n);
        spec_frame = fftwf_alloc_complex(bins);
        spec_half = fftwf_alloc_complex(bins);
        // Measured plans: a little planning time once, the fastest transform for every frame.
        plan_frame = fftwf_plan_dft_r2c_1d(n, frame, spec_frame, FFTW_MEASURE);
        plan_half = fftwf_plan_dft_r2c_1d(n, half, spec_half, FFTW_MEASURE);
        plan_inverse = fftwf_plan_dft_c2r_1d(n, spec_frame, corr, FFTW_MEASURE);
    }

    ~Fft() {
        std::lock_guard lk(planner_mutex());
        fftwf_destroy_plan(plan_frame);
        fftwf_destroy_plan(plan_half);
        fftwf_destroy_plan(plan_inverse);
        fftwf_free(frame);
        fftwf_free(half);
        fftwf_free(corr);
        fftwf_free(spec_frame);
        fftwf_free(spec_half);
    }
};

PitchEstimator::PitchEstimator(std::size_t frame_size, PitchParams params)
    : frame_size_(std::max<std::size_t>(frame_size, 8)), params_(params),
      fft_(std::make_unique<Fft>(static_cast<int>(frame_size_))), diff_(frame_size_ / 2) {}

PitchEstimator::~PitchEstimator() = default;

double PitchEstimator::yin_pitch(std::span<const float> input) {
    const std::size_t n = frame_size_;
    const std::size_t w = n / 2;
    if (input.size() != n) return 0.0;
    Fft& f = *fft_;

    double sum = 0.0;
    for (float v : input) {
        if (!std::isfinite(v)) return 0.0;
        sum += v;
    }
    // A constant offset is not pitch: DC becomes silence here.
    const double mean = sum / static_cast<double>(n);
    f.energy[0] = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = static_cast<float>(input[i] - mean);
        f.frame[i] = v;
        f.half[i] = i < w ? v : 0.0f;
        f.energy[i + 1] = f.energy[i] + static_cast<double>(v) * v;
    }
    const double total = f.energy[n];
    if (!(total > 1e-20)) return 0.0; // silence (or DC): no pitch

    fftwf_execute(f.plan_frame);
    fftwf_execute(f.plan_half);
    // conj(half) * frame: the correlation sum_j half_j * frame_{j+tau}.
    const std::size_t bins = n / 2 + 1;
    for (std::size_t k = 0; k < bins; ++k) {
        const float ar = f.spec_half[k][0], ai = f.spec_half[k][1];
        const float xr = f.spec_frame[k][0], xi = f.spec_frame[k][1];
        f.spec_frame[k][0] = ar * xr + ai * xi;
        f.spec_frame[k][1] = ar * xi - ai * xr;
    }
    fftwf_execute(f.plan_inverse);

    // Scale so that d has the size of the textbook normalised form (about 0..4): only the
    // small guard terms below depend on the scale.
    const double scale = 1.0 / (total / static_cast<double>(n) * static_cast<double>(w));
    const double inv_n = 1.0 / static_cast<double>(n);
    const double e_head = f.energy[w];

    // Cumulative mean normalised difference, d'(0) = 1.
    diff_[0] = 1.0;
    double running = 0.0;
    for (std::size_t tau = 1; tau < w; ++tau) {
        const double cross = static_cast<double>(f.corr[tau]) * inv_n;
        double d = (e_head + (f.energy[tau + w] - f.energy[tau]) - 2.0 * cross) * scale;
        d = std::max(d, 0.0);
        running += d;
        diff_[tau] = d * static_cast<double>(tau) / (running + 1e-9);
    }

    const std::size_t tau_min =
        std::max<std::size_t>(2, static_cast<std::size_t>(std::floor(params_.sr / params_.fmax)));
    if (tau_min >= w) return 0.0;
    std::size_t best = w; // none yet
    for (std::size_t tau = tau_min; tau < w; ++tau) {
        if (diff_[tau] < params_.threshold) {
            while (tau + 1 < w && diff_[tau + 1] < diff_[tau])
                ++tau;
            best = tau;
            break;
        }
    }
    if (best == w) {
        best = tau_min;
        for (std::size_t tau = tau_min + 1; tau < w; ++tau)
            if (diff_[tau] < diff_[best]) best = tau;
    }
    const double lag = parabolic_min(diff_, best);
    const double f0 = params_.sr / std::max(1e-9, lag);
    if (f0 < params_.fmin || f0 > params_.fmax) return 0.0;
    return f0;
}

double parabolic_min(std::span<const double> values, std::size_t index) {
    if (values.empty() || index == 0 || index + 1 >= values.size())
        return static_cast<double>(index);
    const double y0 = values[index - 1], y1 = values[index], y2 = values[index + 1];
    const double denom = y0 - 2.0 * y1 + y2;
    if (std::abs(denom) < 1e-12) return static_cast<double>(index);
    return static_cast<double>(index) + 0.5 * (y0 - y2) / denom;
}

double rms_db(std::span<const float> frame) {
    double acc = 0.0;
    for (float v : frame)
        acc += static_cast<double>(v) * v;
    const double mean = frame.empty() ? 0.0 : acc / static_cast<double>(frame.size());
    const double rms = std::sqrt(mean + 1e-12);
    return 20.0 * std::log10(rms + 1e-12);
}

void HighPass::process(std::span<const float> in, std::span<float> out, double cutoff_hz) {
    const double a = std::exp(-2.0 * std::numbers::pi * cutoff_hz / sr_);
    const std::size_t n = std::min(in.size(), out.size());
    double x_prev = 0.0;
    double y = y_prev_;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = in[i];
        y = x - x_prev + a * y;
        x_prev = x;
        out[i] = static_cast<float>(y);
    }
    if (n > 0) y_prev_ = y;
}

double freq_to_midi(double freq_hz, double a4_hz) {
    return 69.0 + 12.0 * std::log2(std::max(freq_hz, 1e-9) / a4_hz);
}

double midi_to_equal_freq(double note, double a4_hz) {
    const double m = std::trunc(note);
    return a4_hz * std::pow(2.0, (m - 69.0) / 12.0);
}

double cents_between(double f_hz, double g_hz) {
    return 1200.0 * std::log2(std::max(1e-9, f_hz) / std::max(1e-9, g_hz));
}

} // namespace orlune
