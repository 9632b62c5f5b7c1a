// A trace graph that records what the tuner window asks of it, and the tuner window on the
// test window's engine with an in-memory audio system and the test's manual clock.
#pragma once

#include <optional>
#include <vector>

#include <QWidget>

#include "audio/memory_audio_input.hpp"
#include "gui/tuner/trace_graph_port.hpp"
#include "gui/tuner/tuner_window.hpp"

namespace orlune::test {

class RecordingTraceGraph final : public TraceGraphPort {
public:
    explicit RecordingTraceGraph(TraceGraphHost h) : host(std::move(h)), widget_(new QWidget) {
        widget_->setObjectName("trace_double");
        widget_->setMinimumSize(200, 200);
    }
    QWidget* widget() override { return widget_; }
    void set_range(int low, int high) override { ranges.push_back({low, high}); }
    void append(double hz) override { appended.push_back(hz); }
    void redraw_trace() override { ++trace_redraws; }
    void redraw_piano_roll(std::optional<int> note, double cents) override {
        piano_rolls.push_back({note, cents});
    }
    void refresh_grid(std::optional<int> last_note, double last_cents) override {
        grid_refreshes.push_back({last_note, last_cents});
    }
    void clear() override { ++clears; }
    void analyze_and_set_range() override { ++analyses; }

    std::size_t calls() const {
        return appended.size() + static_cast<std::size_t>(trace_redraws) + piano_rolls.size();
    }

    TraceGraphHost host;
    std::vector<std::pair<int, int>> ranges;
    std::vector<double> appended;
    int trace_redraws = 0;
    std::vector<std::pair<std::optional<int>, double>> piano_rolls;
    std::vector<std::pair<std::optional<int>, double>> grid_refreshes;
    int clears = 0;
    int analyses = 0;

private:
    QWidget* widget_; // owned by the tuner window's layout
};

// Options for a tuner window under test: the double as its graph (reachable via `graph`),
// the audio system given, the clock given and no timers.
inline TunerWindowOptions tuner_test_options(const Clock& clock,
                                             std::shared_ptr<MemoryAudioInput> audio,
                                             RecordingTraceGraph** graph) {
    TunerWindowOptions options;
    options.clock = &clock;
    options.start_timers = false;
    options.make_audio_input = [audio] { return audio; };
    options.make_trace_graph = [graph](TraceGraphHost host) {
        auto g = std::make_unique<RecordingTraceGraph>(std::move(host));
        *graph = g.get();
        return g;
    };
    return options;
}

} // namespace orlune::test
