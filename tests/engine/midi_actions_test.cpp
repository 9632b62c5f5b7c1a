// The actions a bound message applies: the "temper" vocabulary, the tonic, the ports, and the
// tuning files a binding may name.
#include "engine_fixture.hpp"

#include <filesystem>

using namespace orlune;
using namespace orlune::test;

namespace {

using Json = nlohmann::ordered_json;

TEST_F(EngineTest, TemperVocabulary) {
    struct Case {
        const char* temper;
        const char* mode; // the mode name afterwards
    } cases[] = {
        {" Tavren ", "Tavren"},
        {"TAVREN AUTO-REINT", "Tavren"},
        {"flytande", "Mild Konsonans"},
        {"Absolutt Konsonans", "Streng Konsonans"},
        {"12TET", "12TET (temperert)"},
        {"Pythagorean", "Pythagorean"},
        {"Werckmeister III (1691)", "Werckmeister III (1691)"},
        {"Slendro (indonesisk, 5-tonar)", "Slendro (indonesisk, 5-tonar)"},
        {"custom", "Eigendefinert"},
        // Temperament names count only exactly as written.
        {"pythagorean", "Eigendefinert"},
        {" Pythagorean", "Eigendefinert"},
        {"nothing at all", "Eigendefinert"},
    };
    for (const auto& c : cases) {
        // Each case starts as a first run, not in the mode the case before saved.
        std::filesystem::remove(dir.path() / "last_tuning.json");
        make_engine();
        engine->apply_midi_action(Json{{"temper", c.temper}}, &sink);
        EXPECT_EQ(engine->tuning()->mode_name, c.mode) << c.temper;
    }
    // Without a window, "12-TET" does nothing.
    make_engine();
    engine->select_temperament("Pythagorean", nullptr);
    engine->apply_midi_action(Json{{"temper", "12-tet"}}, nullptr);
    EXPECT_EQ(engine->tuning()->mode_name, "Pythagorean");
}

TEST_F(EngineTest, TonicActionsAndArrays) {
    make_engine();
    engine->apply_midi_action(
        Json::array({Json{{"temper", "Pythagorean"}}, 42, Json{{"tonic", "D"}}}), &sink);
    EXPECT_EQ(engine->tuning()->mode_name, "Pythagorean");
    EXPECT_EQ(engine->get_current_tonic(), 2);
    // The consonance modes ignore the action's tonic (and clear the tonic themselves).
    engine->apply_midi_action(Json{{"temper", "Mild Konsonans"}, {"tonic", "E"}}, &sink);
    EXPECT_FALSE(engine->get_current_tonic());
    engine->apply_midi_action(Json{{"tonic", "F#"}}, &sink);
    EXPECT_EQ(engine->get_current_tonic(), 6);
    engine->apply_midi_action(Json{{"tonic", "H"}}, &sink); // not a note name: unchanged
    EXPECT_EQ(engine->get_current_tonic(), 6);
    engine->apply_midi_action(Json{{"tonic", "-"}}, &sink); // the dialog's "no tonic"
    EXPECT_FALSE(engine->get_current_tonic());
}

TEST_F(EngineTest, PortActions) {
    make_engine();
    engine->ports().connect_input("kbd");
    engine->apply_midi_action(Json{{"midi_inputs", Json::array()}}, &sink);
    EXPECT_TRUE(engine->get_active_midi_inputs().empty());
    EXPECT_EQ(sink.of<UiRefreshMidiInputs>().size(), 1u);
    engine->apply_midi_action(Json{{"midi_outputs", {"synth 2", 7, "missing"}}}, &sink);
    EXPECT_EQ(engine->get_active_midi_outputs(), std::vector<std::string>{"synth 2"});
    // Every output the actions open gets the MPE set-up once: a second one too.
    EXPECT_EQ(backend->sent("synth 2"), mpe_setup_messages());
    engine->apply_midi_action(Json{{"out_bus", "synth"}}, &sink);
    EXPECT_EQ(engine->get_active_midi_outputs().size(), 2u);
    EXPECT_EQ(sink.of<UiStatus>().back().text, "UT: synth");
    EXPECT_EQ(backend->sent("synth"), mpe_setup_messages());
    EXPECT_EQ(backend->sent("synth 2"), mpe_setup_messages());
}

TEST_F(EngineTest, TuningFilesStayInTheirFolder) {
    make_engine();
    const auto folder = dir.path() / "tunings";
    const auto outside = dir.path() / "secret.json";
    write_text_file(outside, "{}");
    std::filesystem::create_symlink(outside, folder / "link.json");
    write_text_file(folder / "Meantone.json", "{}");
    const auto inside = engine->tuning_file_path("Meantone.json");
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->filename(), "Meantone.json");
    for (const char* bad : {"", ".", "..", "../secret.json", "sub/x.json", "/etc/passwd",
                            "..\\secret.json", "link.json"})
        EXPECT_FALSE(engine->tuning_file_path(bad)) << bad;

    struct PresetWindow : RecordingSink {
        std::vector<std::filesystem::path> loaded;
        void load_tuning_preset(const std::filesystem::path& p) override { loaded.push_back(p); }
    } window;
    engine->apply_midi_action(Json{{"temper_local", "../secret.json"}}, &window);
    engine->apply_midi_action(Json{{"temper_local", "Meantone.json"}}, &window);
    ASSERT_EQ(window.loaded.size(), 1u);
    EXPECT_EQ(window.loaded[0].filename(), "Meantone.json");
}

} // namespace
