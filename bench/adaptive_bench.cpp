// The adaptive engine's work per note event: one consonance solve of the sounding notes
// (strict and mild, 3, 8 and 15 notes) and one variant selection over 0, 5 and 11 sounding
// classes. Targets: 15 notes within 10 us per solve, 3 notes within 1 us.
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "adaptive/adaptive_tuner.hpp"
#include "adaptive/variant_selector.hpp"
#include "tuning/tavren_tables.hpp"
#include "tuning/tuning_tables.hpp"

using namespace orlune;

namespace {

// A spread voicing: stacked thirds and fifths over two and a half octaves, every class mixed.
std::vector<int> chord_of(std::size_t size) {
    static constexpr int VOICING[15] = {48, 55, 64, 60, 67, 71, 74, 62, 65, 69, 72, 76, 79, 58, 63};
    return {VOICING, VOICING + size};
}

void BM_SolveTotal(benchmark::State& state) {
    const AdaptiveTuner tuner;
    const std::vector<int> notes = chord_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(tuner.solve_total(notes));
}
BENCHMARK(BM_SolveTotal)->Arg(3)->Arg(8)->Arg(15);

void BM_SolveMild(benchmark::State& state) {
    AdaptiveTuner tuner;
    const std::vector<int> notes = chord_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(tuner.solve(notes));
}
BENCHMARK(BM_SolveMild)->Arg(3)->Arg(8)->Arg(15);

void BM_SimpleVariantSelector(benchmark::State& state) {
    // Classes along the circle of fifths from C (B left out), at their middle variant; B is
    // pressed.
    static constexpr int FIFTHS[11] = {0, 7, 2, 9, 4, 6, 1, 8, 3, 10, 5};
    std::vector<NoteVariant> pairs;
    for (int i = 0; i < state.range(0); ++i)
        pairs.emplace_back(FIFTHS[i], 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(simple_variant_selector(11, pairs, PitchField::RF1));
}
BENCHMARK(BM_SimpleVariantSelector)->Arg(0)->Arg(5)->Arg(11);

} // namespace

BENCHMARK_MAIN();
