// The English interface speaks English where texts are made outside the widgets' own tables:
// the tuner's messages and status line, the preset files' dialogs and refusals, the engine's
// answer to a port without a name, the binding dialog's failures and the learned binding.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>

#include <functional>

#include "audio/memory_audio_input.hpp"
#include "dialogs_fixture.hpp"
#include "gui/actions/file_operations.hpp"
#include "gui/main_window/window_panels.hpp"
#include "gui/tuner/tuner_settings_window.hpp"
#include "gui/tuner/tuner_window.hpp"
#include "gui/widgets/slider_panel.hpp"
#include "tuner/tuner_doubles.hpp"

namespace orlune::test {
namespace {

// Switches the interface to English once and runs a table of cases in order, each driving one
// place that builds its text outside the widgets' own tables and comparing what it shows with the
// English expected. The fixture replaces the file chooser with a recorder and can open a fresh
// tuner window on an in-memory audio system or on none. Every case shares one main window, so a
// case that opens the binding dialog closes it again with B before it returns. MIC is the label
// that the device described by mic() carries in the tuner's device choice.
constexpr const char* MIC = "[0] Mic — Memory (2 ch)";

class EnglishTextsTest : public DialogsTest {
protected:
    void SetUp() override {
        DialogsTest::SetUp();
        // The chooser records every request and answers with no path, so last_request() can later
        // read the title and filters of the save, load and analysis questions.
        window->file_ops().chooser = [this](const FileRequest& request) {
            requests.push_back(request);
            return std::optional<std::filesystem::path>{};
        };
    }

    // A fresh tuner window on the audio system given (none: the tuner has no audio system),
    // opened with its settings window.
    void open_tuner(std::shared_ptr<MemoryAudioInput> audio) {
        // A tuner left open by an earlier case is closed first, so each case starts on a new
        // window with its own audio system.
        if (tuner && tuner->is_open()) window->toggle_tuner();
        TunerWindowOptions options = tuner_test_options(clock, audio, &graph);
        // With no audio system given, the factory hands back an empty pointer; the "no audio"
        // cases depend on this.
        if (!audio) options.make_audio_input = [] { return std::shared_ptr<AudioInput>(); };
        auto made = make_tuner_window(*window, std::move(options));
        tuner = made.get();
        // The main window takes ownership here; tuner keeps only the raw pointer to reach the new
        // window.
        window->set_tuner_window(std::move(made));
        window->toggle_tuner();
        ASSERT_TRUE(tuner->is_open());
        // The settings window is opened as well, because several cases read its device box and
        // status label or choose a device through it.
        window->open_audio_settings();
        ASSERT_NE(tuner->settings_window(), nullptr);
    }
    static std::shared_ptr<MemoryAudioInput> mic() {
        return std::make_shared<MemoryAudioInput>(
            std::vector<AudioDeviceInfo>{{0, "Mic", "Memory", 2, 48000.0}});
    }
    // The tuner's Hz readout is where these cases find its error messages.
    std::string readout() const { return tuner->hz_value()->text().toStdString(); }
    TunerSettingsWindow& settings() const { return *tuner->settings_window(); }

    // The last error box as "title\ntext".
    std::string error_box() {
        // A placeholder instead of a null dereference, so a case with no box still fails with
        // readable text.
        QMessageBox* box = window->file_ops().last_error_box();
        if (!box) return "(no box)";
        return (box->windowTitle() + "\n" + box->text()).toStdString();
    }
    // The last file question as "title|filter|filter".
    std::string last_request() const {
        // A placeholder when no file question was recorded, for the same reason.
        if (requests.empty()) return "(no question)";
        QString out = requests.back().title;
        for (const auto& filter : requests.back().filters)
            out += "|" + filter;
        return out.toStdString();
    }

    std::shared_ptr<MemoryAudioInput> audio;
    RecordingTraceGraph* graph = nullptr;
    TunerWindow* tuner = nullptr; // owned by the main window
    std::vector<FileRequest> requests;
};

TEST_F(EnglishTextsTest, EveryPlaceShowsItsEnglishText) {
    switch_language("en");
    // Every call writes its bytes to the same preset.json, expects the load to fail and returns
    // the error box; the empty and non-JSON cases expect this path at the end of their message.
    const auto preset = [&](const std::string& bytes) {
        const auto path = dir.path() / "preset.json";
        write_text(path, bytes);
        EXPECT_FALSE(window->file_ops().load_custom_intervals_from_path(path));
        return error_box();
    };
    struct Case {
        const char* place;
        std::function<std::string()> shown;
        std::string english;
        // When set, only the first english.size() characters are compared.
        bool prefix = false; // the rest is the audio system's own text
    };
    const std::string preset_path = (dir.path() / "preset.json").string();
    const Case cases[] = {
        {"tuner without an audio system",
         [&] {
             open_tuner(nullptr);
             return readout();
         },
         "No audio"},
        {"device chosen without an audio system",
         [&] {
             open_tuner(nullptr);
             settings().choose_device(MIC);
             return readout();
         },
         "No audio input"},
        {"device list without a device",
         [&] {
             open_tuner(nullptr);
             return settings().device_box()->currentText().toStdString();
         },
         "No audio inputs found"},
        {"status line",
         [&] {
             open_tuner(mic());
             return settings().status_label()->text().toStdString();
         },
         std::string("Listening on: ") + MIC + " – channel 1 – 48000 Hz"},
        {"device that vanished",
         [&] {
             open_tuner(mic());
             settings().choose_device("[5] Gone — Memory (2 ch)");
             return readout();
         },
         "Audio device 5 does not exist"},
        {"audio system gone after the start",
         [&] {
             // Kept in the field so the case can mark the audio system unavailable after the tuner
             // has started on it.
             audio = mic();
             open_tuner(audio);
             audio->set_available(false);
             settings().choose_device(MIC);
             return readout();
         },
         "Audio input is not available (the audio system did not start)."},
        {"input that does not open",
         [&] {
             audio = mic();
             // Opens are set to fail before the tuner is made, so the failure is reported at once;
             // only the English lead-in is checked, through prefix.
             audio->fail_open(0);
             audio->fail_open(std::nullopt);
             open_tuner(audio);
             return readout();
         },
         "Could not open the audio input.\n- Chosen device: 0, wanted channel: 1\n"
         "- Error 1 (chosen device): ",
         true},
        {"save dialog",
         [&] {
             window->file_ops().save_custom_intervals();
             return last_request();
         },
         "Save Custom Intervals|JSON files (*.json)|All files (*.*)"},
        {"interval entry that is not a number",
         [&] {
             // Text that is not a number in entry 3 makes the save stop with the invalid number
             // error.
             dynamic_cast<IntervalSliderPanel&>(window->slider_panel())
                 .panel()
                 .entry(3)
                 ->setText("three hundred");
             window->file_ops().save_custom_intervals();
             return error_box();
         },
         "Error\nInvalid number in one of the fields."},
        {"load dialog",
         [&] {
             window->file_ops().load_custom_intervals();
             return last_request();
         },
         "Load Custom Intervals|JSON files (*.json)|All files (*.*)"},
        {"analysis dialog",
         [&] {
             window->file_ops().analyze_audio_file();
             return last_request();
         },
         "Choose an Audio File for Temperament Analysis|Audio (*.wav *.mp3 *.flac *.ogg "
         "*.m4a)|All files (*.*)"},
        {"preset without targets", [&] { return preset("{}"); },
         "Error loading\nThe file does not contain 'targets_cents'."},
        {"preset with eleven targets",
         [&] { return preset(R"({"targets_cents": [0,1,2,3,4,5,6,7,8,9,10]})"); },
         "Error loading\nExpected a list of 12 cent values."},
        {"empty preset", [&] { return preset(""); },
         "Error loading\nThe file is empty: " + preset_path},
        {"preset that is not JSON", [&] { return preset("{"); },
         "Error loading\nNot valid JSON: " + preset_path},
        {"port without a name", [&] { return api->connect_in("").message; }, "Invalid"},
        {"binding dialog, a port refused",
         [&] {
             // ScriptedApi answers a connection to kbd with false and "busy", so pressing listen
             // shows the connection refusal in the status line.
             api->refused = {{"kbd", "busy"}};
             type(Qt::Key_B);
             dialog().input_list()->item(0)->setSelected(true);
             menu_entry("Pythagorean")->trigger();
             press_listen();
             const std::string shown = status().toStdString();
             type(Qt::Key_B);
             return shown;
         },
         "Error connecting input kbd: busy"},
        {"binding preset that is not an object",
         [&] {
             const auto path = dir.path() / "list.json";
             write_text(path, "[1, 2]");
             try {
                 // An array at the top level makes the load throw; the case returns the
                 // exception's text, and "(loaded)" only if nothing threw.
                 api->load_bindings_from(path);
             } catch (const std::exception& e) {
                 return std::string(e.what());
             }
             return std::string("(loaded)");
         },
         "Invalid preset file (expected a JSON object)."},
        {"learned binding, in the dialog and highlighted",
         [&] {
             type(Qt::Key_B);
             // The learn is armed on the engine directly, and a control change 20 on channel 1
             // from kbd completes it.
             engine->start_midi_learn({{"temper", "Pythagorean"}});
             engine->handle_message(MidiMessage::control_change(1, 20, 1), "kbd");
             const QString active = QStringLiteral("color: %1;").arg(theme::ACTIVE);
             // The bound status reaches the dialog after the message has been handled, so the case
             // waits up to 2000 ms for it.
             EXPECT_TRUE(QTest::qWaitFor(
                 [&] { return !status().isEmpty() && status().startsWith("Bound"); }, 2000));
             // A learned binding is shown in the theme's active colour.
             EXPECT_EQ(dialog().status_label()->styleSheet(), active);
             const std::string shown = status().toStdString();
             type(Qt::Key_B);
             return shown;
         },
         "Bound kbd|control_change:1:20, *|control_change:1:20"},
    };
    // shown() runs inside the loop, so the cases' side effects happen one after another in array
    // order.
    for (const auto& c : cases) {
        const std::string shown = c.shown();
        if (c.prefix)
            EXPECT_EQ(shown.substr(0, c.english.size()), c.english) << c.place;
        else
            EXPECT_EQ(shown, c.english) << c.place;
    }
    // The last tuner case leaves its window open; it is closed here.
    if (tuner && tuner->is_open()) window->toggle_tuner();
}

} // namespace
} // namespace orlune::test
