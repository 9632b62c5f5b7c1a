// Whole-file temperament analysis, decoding included, on a 5-minute FLAC at 44.1 kHz: seconds of
// audio per second (goal: at least 200x, under 1.5 s), beside aubiopitch on the same file with
// the same frame and hop. Then the peak memory growth while analysing a 60-minute file, against
// one copy of the signal as 32-bit floats. The files are generated once into /tmp.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/resource.h>

#include "audio/temper_analyzer.hpp"
#include "bench_signal.hpp"

using namespace orlune;
namespace fs = std::filesystem;

namespace {

constexpr double SHORT_SECONDS = 300.0;
constexpr double LONG_SECONDS = 3600.0;

fs::path bench_file(double seconds) {
    const fs::path flac = fs::temp_directory_path() /
                          ("orlune_bench_line_" + std::to_string(int(seconds)) + "s.flac");
    if (fs::exists(flac)) return flac;
    const fs::path wav = flac.string() + ".wav";
    if (!bench::write_line_wav(wav.string(), seconds)) {
        std::fprintf(stderr, "cannot write %s\n", wav.c_str());
        std::exit(1);
    }
    const std::string cmd = "sox '" + wav.string() + "' '" + flac.string() + "'";
    const int rc = std::system(cmd.c_str());
    fs::remove(wav);
    if (rc != 0) {
        std::fprintf(stderr, "sox failed: %s\n", cmd.c_str());
        std::exit(1);
    }
    return flac;
}

void BM_AnalyzeFile(benchmark::State& state) {
    const fs::path file = bench_file(SHORT_SECONDS);
    AudioTemperAnalyzer analyzer;
    analyzer.set_threads(static_cast<unsigned>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(analyzer.analyze_file(file));
    state.counters["audio_s_per_s"] =
        benchmark::Counter(SHORT_SECONDS * double(state.iterations()), benchmark::Counter::kIsRate);
}
// 0: every core (the default), 1: one thread.
BENCHMARK(BM_AnalyzeFile)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);

void BM_DecodeOnly(benchmark::State& state) {
    const fs::path file = bench_file(SHORT_SECONDS);
    for (auto _ : state)
        benchmark::DoNotOptimize(decode_audio_file(file).size());
}
BENCHMARK(BM_DecodeOnly)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

struct Cost {
    double wall = -1.0; // s
    double cpu = -1.0;  // s, user + system, every thread
};

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// On a loaded machine wall time also counts waiting for a core; CPU time does not.
template <class F> Cost measure(F&& run, int who) {
    const double c0 = cpu_seconds(who);
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) return {};
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {wall, cpu_seconds(who) - c0};
}

long max_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);

    // Peak memory first, while the process is still small.
    const fs::path hour = bench_file(LONG_SECONDS);
    const long before = max_rss_kb();
    const TemperamentProfile p = AudioTemperAnalyzer().analyze_file(hour);
    const long after = max_rss_kb();
    const double one_copy_kb = LONG_SECONDS * 44100.0 * 4.0 / 1024.0;
    std::printf("60-minute file: peak RSS %ld kB -> %ld kB, growth %ld kB = %.2f x one float "
                "copy of the signal (%.0f kB); A4 %.2f Hz, %d frames\n",
                before, after, after - before, double(after - before) / one_copy_kb, one_copy_kb,
                p.a4_hz_est, p.frames_used);

    benchmark::RunSpecifiedBenchmarks();
    const fs::path file = bench_file(SHORT_SECONDS);
    const Cost ours = measure(
        [&] {
            benchmark::DoNotOptimize(AudioTemperAnalyzer().analyze_file(file));
            return true;
        },
        RUSAGE_SELF);
    std::printf("5-minute file, every core: %.3f s wall (%.0fx real time; goal >= 200x, < 1.5 s), "
                "%.3f s CPU\n",
                ours.wall, SHORT_SECONDS / ours.wall, ours.cpu);
    for (const char* method : {"yin", "yinfast", "yinfft"}) {
        const std::string command = "aubiopitch -p " + std::string(method) +
                                    " -B 4096 -H 512 -s -45 -i '" + file.string() +
                                    "' >/dev/null 2>&1";
        const Cost peer =
            measure([&] { return std::system(command.c_str()) == 0; }, RUSAGE_CHILDREN);
        if (peer.wall < 0.0)
            std::printf("aubiopitch -p %s: did not run\n", method);
        else
            std::printf("aubiopitch -p %s -B 4096 -H 512: %.3f s wall (%.1fx ours), %.3f s CPU "
                        "(%.1fx ours)\n",
                        method, peer.wall, peer.wall / ours.wall, peer.cpu, peer.cpu / ours.cpu);
    }
    benchmark::Shutdown();
}
