// The pitch estimator per frame, N = 2048 (tuner parameters) and N = 4096 (analysis
// parameters), beside aubio's yin and yinfft on the same frames. Goals: 2048 within 30 us,
// 4096 within 60 us.
#include <benchmark/benchmark.h>

#include <aubio/aubio.h>

#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "audio/pitch_estimator.hpp"
#include "bench_signal.hpp"

using namespace orlune;

namespace {

const std::vector<float>& signal() {
    static const std::vector<float> s = bench::line(44100 * 12);
    return s;
}

PitchParams params_for(std::size_t n) {
    return n == 2048 ? PitchParams{44100.0, AUDIO_FMIN_HZ, AUDIO_FMAX_HZ, TUNER_YIN_THRESHOLD}
                     : PitchParams{44100.0, 40.0, 2000.0, 0.1};
}

std::size_t hop_for(std::size_t n) {
    return n == 2048 ? AUDIO_HOP_SIZE : 512;
}

void BM_Orlune(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::size_t hop = hop_for(n);
    PitchEstimator est(n, params_for(n));
    const std::span<const float> s(signal());
    std::size_t pos = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(est.yin_pitch(s.subspan(pos, n)));
        pos += hop;
        if (pos + n > s.size()) pos = 0;
    }
}

// aubio slides its own buffer of N samples by one hop per call and analyses the whole buffer:
// one call is one frame.
void aubio_frames(benchmark::State& state, const char* method) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::size_t hop = hop_for(n);
    aubio_pitch_t* pitch =
        new_aubio_pitch(method, static_cast<uint_t>(n), static_cast<uint_t>(hop), 44100);
    fvec_t* in = new_fvec(static_cast<uint_t>(hop));
    fvec_t* out = new_fvec(1);
    aubio_pitch_set_tolerance(pitch, 0.1f);
    const std::vector<float>& s = signal();
    std::size_t pos = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < hop; ++i)
            in->data[i] = s[pos + i];
        aubio_pitch_do(pitch, in, out);
        benchmark::DoNotOptimize(out->data[0]);
        pos += hop;
        if (pos + hop > s.size()) pos = 0;
    }
    del_fvec(out);
    del_fvec(in);
    del_aubio_pitch(pitch);
}

void BM_AubioYin(benchmark::State& state) {
    aubio_frames(state, "yin");
}
void BM_AubioYinFft(benchmark::State& state) {
    aubio_frames(state, "yinfft");
}

BENCHMARK(BM_Orlune)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AubioYin)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AubioYinFft)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

// Keeps each run's CPU time per frame (the fair figure on a loaded machine, where wall time also
// counts waiting for a core) so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration)
                us[r.benchmark_name()] = r.GetAdjustedCPUTime(); // in the unit of the run (us)
    }
    std::map<std::string, double> us;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* n : {"2048", "4096"}) {
        const double ours = reporter.us["BM_Orlune/" + std::string(n)];
        const double yin = reporter.us["BM_AubioYin/" + std::string(n)];
        const double yinfft = reporter.us["BM_AubioYinFft/" + std::string(n)];
        if (ours <= 0.0) continue;
        std::printf(
            "N=%s, CPU time: orlune %.1f us/frame (goal %s us); aubio yin %.1f us (%.1fx ours), "
            "yinfft %.1f us (%.2fx ours)\n",
            n, ours, std::string(n) == "2048" ? "30" : "60", yin, yin / ours, yinfft,
            yinfft / ours);
    }
    benchmark::Shutdown();
}
