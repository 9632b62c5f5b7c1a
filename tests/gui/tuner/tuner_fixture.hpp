// The main window on the in-memory MIDI system with the real tuner window installed: its graph
// a recording double, its audio system in memory (a 2-channel and an 8-channel device), its
// clock the test's. Reports are handed to the window's update path directly.
#pragma once

#include <QLabel>

#include <cmath>
#include <string>

#include "audio/memory_audio_input.hpp"
#include "gui/session/session_wiring.hpp"
#include "gui/tuner/tuner_window.hpp"
#include "tuner/tuner_doubles.hpp"
#include "window_fixture.hpp"

namespace orlune::test {

class TunerWindowTest : public WindowTest {
protected:
    static constexpr const char* MIC = "[0] Mic — Memory (2 ch)";
    static constexpr const char* INTERFACE = "[1] Interface — Memory (8 ch)";

    void SetUp() override {
        WindowTest::SetUp();
        engine->ports().connect_output("synth");
        audio = std::make_shared<MemoryAudioInput>(std::vector<AudioDeviceInfo>{
            {0, "Mic", "Memory", 2, 48000.0}, {1, "Interface", "Memory", 8, 96000.0}});
        auto made = make_tuner_window(*window, tuner_test_options(clock, audio, &graph));
        tuner = made.get();
        window->set_tuner_window(std::move(made));
    }

    void open() {
        window->toggle_tuner();
        ASSERT_TRUE(tuner->is_open());
        ASSERT_NE(graph, nullptr);
    }

    // The fixed mode with equal targets except E, 14 cents flat.
    void flatten_e_by_14_cents() {
        std::array<double, 12> targets{};
        for (int i = 0; i < 12; ++i)
            targets[static_cast<std::size_t>(i)] = 100.0 * i;
        targets[4] = 386.0;
        window->api().apply_custom_intervals(targets);
    }
    static double equal_hz(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }
    static TunerReport pitch(double hz, double avg_cents = 0.0) {
        // The name, note and reference of a report are the service's; the window finds its own.
        return TunerReport{std::string("A"), 69, hz, 440.0, 0.0, avg_cents};
    }
    // One report after `dt` seconds.
    void feed(const TunerReport& report, double dt = 0.01) {
        clock.advance(dt);
        tuner->update_gui(report);
    }
    std::string readout(int i) const {
        QLabel* labels[] = {tuner->hz_value(), tuner->ref_hz_value(), tuner->ref_cents_value(),
                            tuner->deviation_value()};
        return labels[i]->text().toStdString();
    }
    std::vector<std::string> readouts() const {
        return {readout(0), readout(1), readout(2), readout(3)};
    }

    std::shared_ptr<MemoryAudioInput> audio;
    RecordingTraceGraph* graph = nullptr;
    TunerWindow* tuner = nullptr; // owned by the main window
};

} // namespace orlune::test
