// The headless program restores a saved temperament and reference pitch from last_tuning.json
// and plays in them, byte for byte on real JACK ports.
#include "integration/headless_fixture.hpp"
#include "support/temperament_values.hpp"

using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

TEST_F(HeadlessMidi, SavedTemperamentNameAndTonicArePlayed) {
    // A record naming the temperament, as a hand-edited or binding-made file may hold it.
    write_json(data_dir() / "last_tuning.json",
               {{"mode", "Werckmeister III (1691)"}, {"tonic", "D"}, {"a4_hz", 440.0}});
    auto orlune = start();
    // The row applies from the tonic: its C column serves D, its C# column D#, ...
    expect_octave_follows(WERCKMEISTER_III, 2);
    // The restore saved the record again, now with its intervals and still under its name.
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
    const auto saved = read_json("last_tuning.json");
    EXPECT_EQ(saved["tonic"], "D");
    ASSERT_EQ(saved["custom_intervals"].size(), 12u);
    EXPECT_DOUBLE_EQ(saved["custom_intervals"][8].get<double>(), 800.0 - 7.82);
}

// A restored temperament, and a restored preset, are still there after any number of
// restarts: the record the restore writes keeps the mode and preset names it restored, and each
// start shows the temperament and plays in it.
TEST_F(HeadlessMidi, RestartsKeepTheTemperamentAndPresetNames) {
    std::vector<double> werckmeister;
    for (int i = 0; i < 12; ++i)
        werckmeister.push_back(100.0 * i + WERCKMEISTER_III[i]);
    struct Case {
        const char* mode;
        nlohmann::json preset;
    } cases[] = {{"Werckmeister III", nullptr}, {"Eigendefinert", "Kyrkjeorgel"}};
    for (const auto& c : cases) {
        write_json(data_dir() / "last_tuning.json", {{"mode", c.mode},
                                                     {"tonic", nullptr},
                                                     {"custom_intervals", werckmeister},
                                                     {"a4_hz", 440.0},
                                                     {"preset_name", c.preset}});
        for (int run = 1; run <= 3; ++run) {
            auto orlune = start();
            EXPECT_TRUE(wait_until([&] {
                return orlune->output().find(std::string("(mode: ") + c.mode + ")") !=
                       std::string::npos;
            })) << c.mode
                << " run " << run << ": " << orlune->output();
            synth->clear();
            kbd->note_on(68, 100); // G#: 7.82 cents low
            ASSERT_TRUE(synth->wait_for_count(2));
            EXPECT_EQ(synth->received(), (std::vector<Bytes>{bend_wire(2, wire_for_cents(-7.82)),
                                                             note_on(2, 68, 100)}))
                << c.mode << " run " << run;
            kbd->note_off(68);
            ASSERT_TRUE(synth->wait_for_count(3));
            orlune->signal(SIGTERM);
            EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
            const auto saved = read_json("last_tuning.json");
            EXPECT_EQ(saved["mode"], c.mode) << "run " << run;
            EXPECT_EQ(saved["preset_name"], c.preset) << c.mode << " run " << run;
            EXPECT_EQ(saved["custom_intervals"], nlohmann::json(werckmeister)) << c.mode;
        }
    }
}

TEST_F(HeadlessMidi, SavedReferencePitchIsInForceBeforeTheFirstNote) {
    write_json(data_dir() / "last_tuning.json",
               {{"mode", "Eigendefinert"},
                {"tonic", nullptr},
                {"custom_intervals", {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100}},
                {"a4_hz", 442.0}});
    auto orlune = start();
    synth->clear();
    kbd->note_on(69, 100);
    ASSERT_TRUE(synth->wait_for_count(2));
    // 1200 * log2(442 / 440) = +7.85 cents.
    EXPECT_EQ(synth->received(),
              (std::vector<Bytes>{bend_wire(2, wire_for_cents(7.8514)), note_on(2, 69, 100)}));
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
}

} // namespace
