// What the headless program says on the console: every mode by its English name, whatever the
// interface language, and the pitch of key A4 beside the reference; a change is told once.
#include <sstream>

#include "app/console.hpp"
#include "engine/engine_fixture.hpp"
#include "tuning/scala_file.hpp"
#include "tuning/scale_tuning.hpp"

namespace orlune::test {
namespace {

// Adds nothing to EngineTest; the tests use its engine, dir, make_engine and set_language as they
// stand.
class ConsoleTest : public EngineTest {};

TEST_F(ConsoleTest, EveryModeIsNamedInEnglish) {
    // Each case names a scenario, sets up a fresh engine through its menu calls, and gives the one
    // line expected in both languages.
    struct Case {
        const char* what;
        std::function<void(Engine&)> set_up;
        const char* text;
    };
    const Case cases[] = {
        {"first run", [](Engine&) {}, "equal temperament"},
        {"the menu's 12-TET", [](Engine& e) { e.temper_intervals_12tet(nullptr); },
         "equal temperament"},
        {"a temperament on a tonic",
         [](Engine& e) {
             e.select_temperament("Werckmeister III", nullptr);
             // Tonic numbers count semitones up from C, so 2 is D here and 7 is G below.
             e.set_current_tonic(2);
         },
         "Werckmeister III (tonic D)"},
        {"custom targets",
         [](Engine& e) { e.apply_custom_intervals(equal_with(4, 386.0), nullptr); }, "Custom"},
        {"a preset",
         [](Engine& e) {
             e.apply_custom_intervals(equal_with(4, 386.0), nullptr);
             // A loaded preset name is shown in brackets after "Custom", so it is applied on top
             // of custom targets.
             e.set_loaded_tuning_name("Kyrkjeorgel", nullptr);
         },
         "Custom (Kyrkjeorgel)"},
        {"an analysed recording",
         [](Engine& e) {
             // The file name, not the measured offsets, is what the console shows, so an all-zero
             // array is enough.
             e.apply_analyzed_tuning(442.0, std::array<double, 12>{}, "take.wav", nullptr);
         },
         "Analyzed Temperament (take.wav)"},
        {"a scale",
         [](Engine& e) {
             // The line after the "!" comment in the scale text is its description, and that
             // becomes the mode's name.
             e.load_scale(make_scale_tuning(parse_scl("! t\nThirds\n2\n5/4\n2/1\n", "t.scl"),
                                            std::nullopt, "t.scl", "", e.get_a4()),
                          nullptr);
         },
         "Scale mode: Thirds"},
        {"Tavren on G",
         [](Engine& e) {
             e.activate_tavren_auto(nullptr);
             e.set_current_tonic(7);
         },
         "Tavren (tonic G)"},
        {"mild consonance", [](Engine& e) { e.activate_mild_consonance(nullptr); },
         "Mild Consonance"},
        {"strict consonance", [](Engine& e) { e.activate_strict_consonance(nullptr); },
         "Strict Consonance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Dropping the engine and its saved last tuning makes every case start from a first run,
        // which the "first run" case needs to see equal temperament.
        engine.reset();
        std::filesystem::remove(dir.path() / "last_tuning.json");
        Engine& e = make_engine();
        c.set_up(e);
        // The text must not change with the interface language, so each case is checked once in nn
        // and once in en.
        for (const char* language : {"nn", "en"}) {
            set_language(language);
            EXPECT_EQ(console_mode_text(e), c.text) << language;
        }
        // Switching back to nn makes every case begin in the same language.
        set_language("nn");
    }
}

TEST_F(ConsoleTest, StartLinesThenEachChangeOnce) {
    Engine& e = make_engine();
    std::ostringstream out;
    ConsoleSink console(out);
    console.refresh_mode_label(); // before the start: nothing to tell yet
    EXPECT_EQ(out.str(), "");
    console.print_start(e);
    EXPECT_EQ(out.str(), "Orlune " + std::string(APP_VERSION) +
                             " running headless (mode: equal temperament). Stop with Ctrl+C.\n"
                             "Reference pitch A4 440.00 Hz; A sounds at 440.00 Hz.\n");
    out.str("");
    // Each call that is given the console tells its own change: two mode lines and one pitch line,
    // in call order.
    e.select_temperament("Meantone", &console);
    e.set_current_tonic(2);
    e.set_a4_and_shift(442.0, &console);
    EXPECT_EQ(out.str(), "Mode: Meantone.\n"
                         "Mode: Meantone (tonic D).\n"
                         "Reference pitch A4 442.00 Hz; A sounds at 443.75 Hz.\n");
    out.str("");
    // A refresh prints only when the mode text differs from the last one printed.
    console.refresh_mode_label();
    EXPECT_EQ(out.str(), ""); // nothing changed
    // Once detached, the console prints nothing, even for a change that is handed to it.
    console.detach();
    e.activate_tavren_auto(&console);
    EXPECT_EQ(out.str(), "");
}

TEST(ConsoleText, PitchLineAndRefusal) {
    // The sounding pitch is rounded to two decimals, so 415.9383 is printed as 415.94.
    EXPECT_EQ(console_pitch_text(415.0, {SoundingA::Kind::fixed, 415.9383}),
              "Reference pitch A4 415.00 Hz; A sounds at 415.94 Hz.");
    EXPECT_EQ(console_pitch_text(440.0, {SoundingA::Kind::silent, 0.0}),
              "Reference pitch A4 440.00 Hz; key A4 is silent in this scale.");
    EXPECT_EQ(console_pitch_text(442.0, {SoundingA::Kind::adaptive, 0.0}),
              "Reference pitch A4 442.00 Hz; A is tuned anew with each chord.");
    EXPECT_EQ(already_running_text(4242, "/srv/o"),
              "Orlune is already running (process 4242) with the data folder /srv/o; a second "
              "one would play every note twice. Set ORLUNE_HOME to another folder to run one "
              "more on purpose.");
    // Without a process id the "(process ...)" part is left out; rfind at 0 checks that the
    // message starts with this text.
    EXPECT_EQ(already_running_text(std::nullopt, "/srv/o")
                  .rfind("Orlune is already running with the data folder /srv/o;", 0),
              0u);
}

} // namespace
} // namespace orlune::test
