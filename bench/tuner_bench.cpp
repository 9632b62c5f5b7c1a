// The live tuner's worker cost: seconds of 44.1 kHz audio with a steady tone pushed through
// the worker's block step (high-pass, level, pitch, smoothing, averaging, reports), reported
// as the share of one core that real-time input would take.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <numbers>
#include <vector>

#include "audio/memory_audio_input.hpp"
#include "audio/tuner_service.hpp"

using namespace orlune;

namespace {

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

void BM_TunerWorker(benchmark::State& state) {
    const double sr = AUDIO_DEFAULT_SR;
    const std::size_t hop = AUDIO_HOP_SIZE;
    const double seconds = static_cast<double>(state.range(0));
    const auto blocks = static_cast<std::size_t>(seconds * sr / static_cast<double>(hop));
    std::vector<float> audio(blocks * hop);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(
            0.3 * std::sin(2.0 * std::numbers::pi * 329.0 * static_cast<double>(i) / sr));

    ManualClock clock;
    TunerService service([](int m) { return 440.0 * std::pow(2.0, (m - 69) / 12.0); },
                         [] { return 440.0; }, std::nullopt, 1, sr, 0, 0, 0, 0,
                         std::make_shared<MemoryAudioInput>(), &clock);
    std::size_t reports = 0;
    service.set_on_update([&](const TunerReport&) { ++reports; });
    double cpu_sec = 0.0;
    for (auto _ : state) {
        const double c0 = thread_cpu_seconds();
        for (std::size_t b = 0; b < blocks; ++b) {
            service.process_block(std::span<const float>(audio.data() + b * hop, hop));
            clock.advance(static_cast<double>(hop) / sr);
        }
        cpu_sec += thread_cpu_seconds() - c0;
    }
    benchmark::DoNotOptimize(reports);
    state.counters["audio_s"] = seconds;
    // CPU seconds per second of audio, in percent of one core.
    state.counters["cpu_pct_of_core"] =
        100.0 * cpu_sec / (static_cast<double>(state.iterations()) * seconds);
    state.counters["hops"] = static_cast<double>(blocks);
}

} // namespace

BENCHMARK(BM_TunerWorker)->Arg(10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
