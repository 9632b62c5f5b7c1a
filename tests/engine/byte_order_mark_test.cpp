// Every JSON file the program reads, saved by an editor that puts a UTF-8 byte-order mark at its
// start: read as the same file without the mark, and never moved aside as damaged.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/i18n.hpp"
#include "core/json_file.hpp"
#include "core/prefs.hpp"
#include "midi/midi_bindings.hpp"
#include "support/test_support.hpp"
#include "tuning/tuning_preset.hpp"

namespace orlune::test {
namespace {

namespace fs = std::filesystem;

// Creates the folder first, so each case can write into its own new subfolder of the temporary
// directory.
void write_with_bom(const fs::path& path, const std::string& json) {
    fs::create_directories(path.parent_path());
    // Binary mode stops the stream from changing any byte, and the JSON follows the mark directly
    // with nothing in between.
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF" << json;
}

// Files the folder holds besides `kept` (a file moved aside would be one).
std::vector<std::string> others_in(const fs::path& folder, const fs::path& kept) {
    std::vector<std::string> out;
    // Each case has a folder of its own, so any extra entry found there after a read can only come
    // from that case's reader.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path() != kept) out.push_back(entry.path().filename().string());
    return out;
}

TEST(ByteOrderMark, EveryJsonReaderSkipsIt) {
    TempDir dir;
    // HOME points into the temporary directory, so any path built from it lands there during the
    // test.
    ScopedEnv home{"HOME", dir.path().string()};
    // Each case gives a name for the trace, the file to write, the JSON to put after the mark, and
    // a check that returns its failure text.
    struct Case {
        const char* reader;
        fs::path file;
        std::string json;
        // What the reader made of the file: empty when it holds what the file says.
        std::function<std::string(const fs::path&)> read;
    } cases[] = {
        {"midi_ports.json", dir / "prefs" / "midi_ports.json",
         R"({"in": "kbd:out", "active_outputs": ["synth:in"]})",
         [&](const fs::path&) -> std::string {
             // The path argument goes unused here: Prefs is built on the folder the file was
             // written into.
             const MidiPrefs p = Prefs(dir / "prefs").load_midi_prefs();
             return p.in == "kbd:out" && p.active_outputs == std::vector<std::string>{"synth:in"}
                        ? ""
                        : "ports not read";
         }},
        {"last_tuning.json", dir / "tuning" / "last_tuning.json",
         R"({"mode": "Eigendefinert", "tonic": "D", "a4_hz": 442.0})",
         [&](const fs::path&) -> std::string {
             const auto t = Prefs(dir / "tuning").load_last_tuning();
             return t && t->tonic == "D" && t->a4_hz == 442.0 ? "" : "tuning not read";
         }},
        {"language.json", dir / "lang" / "language.json", R"({"language": "en"})",
         [](const fs::path& f) -> std::string {
             return load_language_preference(f) == "en" ? "" : "language not read";
         }},
        {"bindings", dir / "bindings" / "current.json", R"({"*|note_on:1:36": {"tonic": "D"}})",
         [](const fs::path& f) -> std::string {
             // load_from_disk reads the path given to the constructor, which is the file this case
             // wrote.
             MidiBindings b(f);
             b.load_from_disk();
             return b.get_map().contains("*|note_on:1:36") ? "" : "bindings not read";
         }},
        {"binding preset", dir / "presets" / "mine.json",
         R"({"*|control_change:1:20": {"panic": true}})",
         [&](const fs::path& f) -> std::string {
             // The object is built on a different file, so the only bindings it can hold are the
             // ones load_bindings_from reads from the preset.
             MidiBindings b(dir / "current" / "current.json");
             b.load_bindings_from(f);
             return b.get_map().contains("*|control_change:1:20") ? "" : "preset not read";
         }},
        {"tuning preset", dir / "tunings" / "mine.json",
         R"({"targets_cents": [0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100],
             "mode_name": "Mine", "a4_hz": 415})",
         [](const fs::path& f) -> std::string {
             const TuningPreset p = read_tuning_preset(f);
             return p.mode_name == "Mine" && p.a4_hz == 415.0 ? "" : "preset not read";
         }},
        {"any data file", dir / "data" / "any.json", R"([1, 2])",
         [](const fs::path& f) -> std::string {
             // This reader reports a status and an error text instead of throwing, and the error
             // text is added to the failure message.
             const JsonReadResult r = read_json_file(f);
             return r.status == JsonReadStatus::ok && r.value == Json::array({1, 2})
                        ? ""
                        : "not read: " + r.error;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        // Reset before each case, so each reader starts from the same state.
        reset_damaged_files_for_tests();
        write_with_bom(c.file, c.json);
        std::string failure;
        // A reader that throws counts as a failure with its message, instead of ending the loop
        // and skipping the later cases.
        try {
            failure = c.read(c.file);
        } catch (const std::exception& e) {
            failure = std::string("refused: ") + e.what();
        }
        EXPECT_EQ(failure, "");
        // A reader that moved the file aside as damaged would fail one of these two checks: the
        // file is gone, or a new entry sits beside it.
        EXPECT_TRUE(fs::exists(c.file));
        EXPECT_EQ(others_in(c.file.parent_path(), c.file), std::vector<std::string>{});
    }
}

} // namespace
} // namespace orlune::test
