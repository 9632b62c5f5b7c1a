// The main of a widget benchmark: Google Benchmark inside a QApplication, on the offscreen
// platform unless the environment names one.
#pragma once

#include <QApplication>
#include <benchmark/benchmark.h>

namespace orlune::bench {

inline int run_widget_benchmarks(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace orlune::bench
