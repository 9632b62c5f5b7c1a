#include "app/analyze_cli.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "audio/temper_analyzer.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

bool wants_analyze_cli(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--analyze") return true;
    return false;
}

int run_analyze_cli(int argc, char** argv) {
    std::optional<std::string> file;
    std::optional<std::string> tonic;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--analyze" || arg == "--tonic") && i + 1 >= argc) {
            std::fprintf(stderr, "orlune: %s needs a value\n", arg.c_str());
            return 2;
        }
        if (arg == "--analyze") {
            file = argv[++i];
        } else if (arg == "--tonic") {
            tonic = argv[++i];
        } else {
            std::fprintf(stderr, "orlune: unknown option '%s' with --analyze\n", arg.c_str());
            return 2;
        }
    }
    if (!file) {
        std::fprintf(stderr, "orlune: --analyze needs a file\n");
        return 2;
    }
    if (tonic && !pitch_class_from_name(*tonic)) {
        std::fprintf(stderr,
                     "orlune: --tonic '%s' is not a pitch-class name (one of C C# D D# E F F# G "
                     "G# A A# B)\n",
                     tonic->c_str());
        return 2;
    }
    try {
        const AudioTemperAnalyzer analyzer;
        const TemperamentProfile profile = analyzer.analyze_file(*file, tonic);
        std::cout << to_json(profile).dump() << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

} // namespace orlune
