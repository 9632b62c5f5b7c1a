// The main window with its real keyboard view and sliders, its file dialogs answered by the
// test (every question is recorded), and one open output, so a sounding note's bends can be
// read off the in-memory synthesiser.
#pragma once

#include <QLineEdit>
#include <QSlider>

#include <filesystem>
#include <optional>
#include <vector>

#include "gui/actions/file_operations.hpp"
#include "gui/main_window/window_panels.hpp"
#include "window_fixture.hpp"

namespace orlune::test {

class FileOpsTest : public WindowTest {
protected:
    bool real_panels() const override { return true; }

    void SetUp() override {
        WindowTest::SetUp();
        engine->ports().connect_output("synth");
        backend->clear_all_sent();
        ops().chooser = [this](const FileRequest& request) {
            requests.push_back(request);
            return answer;
        };
    }

    void TearDown() override {
        // An analysis still running must not come back to a window that is gone.
        engine->join_analyses();
        WindowTest::TearDown();
    }

    FileOperations& ops() { return window->file_ops(); }
    SliderPanel& panel() {
        return dynamic_cast<IntervalSliderPanel&>(window->slider_panel()).panel();
    }
    std::array<double, 12> targets() const { return engine->tuning()->custom_targets; }
    double a4() const { return engine->get_a4(); }
    QString entry(int step) { return panel().entry(step)->text(); }

    // The last pitch bend sent on a channel, in cents from the centre.
    std::optional<int> last_bend_value(int channel) const {
        std::optional<int> found;
        for (const auto& m : backend->sent("synth"))
            if (m.type() == MidiType::pitchwheel && m.channel() == channel) found = m.pitch();
        return found;
    }
    int channel_of(int note) const {
        for (const auto& e : engine->active_notes_snapshot())
            if (e.note == note) return e.record.channel;
        return 0;
    }
    void press(int note) { engine->handle_message(MidiMessage::note_on(1, note, 100), "kbd", 1); }

    // What the next file question answers (none: the user cancels).
    std::optional<std::filesystem::path> answer;
    std::vector<FileRequest> requests;
};

} // namespace orlune::test
