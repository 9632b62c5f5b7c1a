// Test signals and a non-equal temperament for the tuner's tests.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <optional>
#include <vector>

#include "audio/tuner_service.hpp"

namespace orlune::test {

// A sine that keeps its phase from block to block.
class SineSource {
public:
    SineSource(double freq_hz, double sr, double amplitude = 0.5)
        : freq_(freq_hz), sr_(sr), amp_(amplitude) {}
    void set_freq(double f) { freq_ = f; }
    void set_amplitude(double a) { amp_ = a; }
    std::vector<float> next(std::size_t n) {
        std::vector<float> out(n);
        for (auto& s : out) {
            s = static_cast<float>(amp_ * std::sin(phase_));
            phase_ += 2.0 * std::numbers::pi * freq_ / sr_;
            if (phase_ > 2.0 * std::numbers::pi) phase_ -= 2.0 * std::numbers::pi;
        }
        return out;
    }

private:
    double freq_;
    double sr_;
    double amp_;
    double phase_ = 0.0;
};

// A well-tempered table, cents from equal temperament per pitch class (C .. B), A at 0 and E
// two cents flat; pitches relative to the given A4.
struct TestTemperament {
    static constexpr std::array<double, 12> OFFSETS = {5.9,  0.4, 2.0, 2.3, -2.0, 3.9,
                                                       -1.9, 3.9, 1.2, 0.0, 3.9,  -4.0};
    double a4 = 442.0;
    double operator()(int midi) const {
        const int pc = ((midi % 12) + 12) % 12;
        return a4 *
               std::pow(2.0, (midi - 69) / 12.0 + OFFSETS[static_cast<std::size_t>(pc)] / 1200.0);
    }
};

// Threads of this process now.
inline std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Reports collected from the tuner's worker thread.
struct Collector {
    std::mutex m;
    std::vector<TunerReport> reports;
    TunerService::UpdateFn fn() {
        return [this](const TunerReport& r) {
            std::lock_guard lk(m);
            reports.push_back(r);
        };
    }
    std::size_t size() {
        std::lock_guard lk(m);
        return reports.size();
    }
    std::vector<TunerReport> pitch() {
        std::lock_guard lk(m);
        std::vector<TunerReport> out;
        for (const auto& r : reports)
            if (!r.is_silence()) out.push_back(r);
        return out;
    }
    std::optional<TunerReport> last_pitch() {
        std::lock_guard lk(m);
        for (auto it = reports.rbegin(); it != reports.rend(); ++it)
            if (!it->is_silence()) return *it;
        return std::nullopt;
    }
};

} // namespace orlune::test
