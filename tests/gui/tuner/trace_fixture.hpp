// A tuning that the trace graph tests can move (twelve targets by step above an optional tonic,
// A4) and a host that records what the graph asks of the tuner window.
#pragma once

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/tuner/trace_geometry.hpp"
#include "gui/tuner/trace_graph_port.hpp"
#include "scale_fixtures.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune::test {

struct FakeTuning {
    double a4 = 440.0;
    std::array<double, 12> targets = EQUAL_TARGETS; // by step above the tonic
    std::optional<int> tonic;

    int step_of(int note) const { return pitch_class_of(note - tonic.value_or(0)); }
    // Offset from 12-TET of a pitch class.
    double offset(int pc) const {
        const int step = step_of(pc);
        return targets[static_cast<std::size_t>(step)] - 100.0 * step;
    }
    void set_offset(int pc, double cents) {
        const int step = step_of(pc);
        targets[static_cast<std::size_t>(step)] = 100.0 * step + cents;
    }
    double ref(int note) const {
        return a4 * std::exp2((note - 69) / 12.0 + offset(pitch_class_of(note)) / 1200.0);
    }
};

inline double equal_hz(double note, double cents = 0.0, double a4 = 440.0) {
    return a4 * std::exp2((note - 69.0) / 12.0 + cents / 1200.0);
}

// A scale as the tuner meets it in the scale mode at A4 = 440 Hz: its keys' reference
// frequencies (a silent key keeps its equal-tempered one, as the engine answers) and its roll.
struct RollScale {
    explicit RollScale(const TestScale& s) : tuning(make_test_tuning(s, 440.0)) {}
    ScaleTuning tuning;

    double ref(int note) const { return tuning.frequency(note, 440.0).value_or(equal_hz(note)); }
    std::vector<int> sounding() const {
        std::vector<int> keys;
        for (int k = 0; k < 128; ++k)
            if (tuning.frequency(k, 440.0)) keys.push_back(k);
        return keys;
    }
    std::shared_ptr<const ScaleRoll> roll() const {
        return make_scale_roll(
            tuning.reading, sounding(), [this](int note) { return ref(note); }, 440.0);
    }
};

struct HostLog {
    std::vector<std::pair<int, double>> slider_moves;
    std::vector<std::pair<int, int>> plays; // note, duration
    std::vector<int> stops;
    int keyboard_refreshes = 0;
    std::optional<std::pair<std::map<int, double>, std::optional<double>>> learned;
    std::optional<std::pair<int, int>> suggested_range;
    double hit_threshold = 10.0;
    bool white_graph = false;
};

// The host as the tuner window offers it: the slider operation retunes the fake tuning, so the
// grid follows a drag as it does on the real engine.
inline TraceGraphHost make_host(FakeTuning& tuning, HostLog& log) {
    TraceGraphHost host;
    host.ref_freq = [&tuning](int note) { return tuning.ref(note); };
    host.a4 = [&tuning] { return tuning.a4; };
    host.hit_threshold = [&log] { return log.hit_threshold; };
    host.white_graph = [&log] { return log.white_graph; };
    host.current_tonic = [&tuning]() -> std::optional<std::string> {
        if (!tuning.tonic) return std::nullopt;
        return std::string(note_names[static_cast<std::size_t>(*tuning.tonic)]);
    };
    host.play_reference_note = [&log](int note, int ms) { log.plays.emplace_back(note, ms); };
    host.stop_reference_note = [&log](int note) { log.stops.push_back(note); };
    host.update_interval_slider = [&tuning, &log](int step, double target) {
        log.slider_moves.emplace_back(step, target);
        tuning.targets[static_cast<std::size_t>(step)] = target;
    };
    host.refresh_keyboard_colors = [&log] { ++log.keyboard_refreshes; };
    host.apply_learned_offsets = [&log](const std::map<int, double>& offsets,
                                        std::optional<double> a4) {
        log.learned = {offsets, a4};
    };
    host.apply_suggested_range = [&log](int low, int high) { log.suggested_range = {low, high}; };
    return host;
}

} // namespace orlune::test
