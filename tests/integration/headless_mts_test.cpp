// An output speaking the MIDI Tuning Standard, through real JACK ports with the real program:
// the set-up and the key table that arrive at the synthesiser, notes on their own keys and
// channels, a new table before the next note after a bound temperament change, and the Tavren
// mode's single-note change before each note-on.
#include "integration/headless_fixture.hpp"
#include "support/temperament_values.hpp"

#include "support/mts_synth.hpp"

using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t MTS_SETUP = 16 * 10 + 8; // RPN 4 and 3 per channel, eight tables

bool is_sysex(const Bytes& m) {
    return !m.empty() && m[0] == 0xF0;
}

class HeadlessMts : public HeadlessMidi {
protected:
    std::unique_ptr<ChildProcess> start_mts(std::vector<std::string> extra) {
        std::vector<std::string> args{"--headless", "--in", kbd->name(), "--out", synth->name(),
                                      "--protocol", "mts"};
        args.insert(args.end(), extra.begin(), extra.end());
        synth->clear();
        auto p = std::make_unique<ChildProcess>(
            orlune_binary(), args,
            std::map<std::string, std::string>{{"HOME", home.path().string()},
                                               {"ORLUNE_HOME", data_dir().string()},
                                               {"ORLUNE_MIDI_API", "jack"},
                                               {"ORLUNE_DEBUG", "0"}},
            home.path() / ("orlune-" + std::to_string(++starts) + ".out"));
        EXPECT_TRUE(synth->wait_for_count(MTS_SETUP)) << p->output();
        return p;
    }
    // Every key of the synthesiser against a row at A4 = 440 Hz with C as tonic.
    static void expect_table(const MtsSynth& mts, const double (&row)[12]) {
        for (int key = 0; key < 128; ++key)
            EXPECT_NEAR((mts.key_pitch(1, key) - key) * 100.0, row[key % 12], 0.01)
                << "key " << key;
    }
};

} // namespace

TEST_F(HeadlessMts, TheTableArrivesAndNotesKeepTheirKeyAndChannel) {
    auto orlune = start_mts({"--temperament", "Valotti (1754)", "--tonic", "C"});
    MtsSynth mts;
    mts.play(synth->received());
    for (int ch = 1; ch <= 16; ++ch) EXPECT_EQ(mts.program(ch), 0);
    expect_table(mts, VALOTTI);

    // A fixed tuning: the note goes out alone, on the key and channel it came in on.
    synth->clear();
    kbd->note_on(61, 90, 5);
    ASSERT_TRUE(synth->wait_for_count(1));
    kbd->note_off(61, 5);
    ASSERT_TRUE(synth->wait_for_count(2));
    EXPECT_EQ(synth->received(), (std::vector<Bytes>{note_on(5, 61, 90), note_off(5, 61)}));

    // The choice is kept for the port.
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
    EXPECT_EQ(read_json("midi_ports.json")["mts_outputs"], nlohmann::json::array({synth->name()}));
}

TEST_F(HeadlessMts, ABoundTemperamentChangeSendsANewTableBeforeTheNextNote) {
    std::filesystem::create_directories(data_dir() / "midi_binding_presets");
    write_json(data_dir() / "midi_binding_presets" / "current.json",
               {{"*|control_change:1:20", {{"temper", "Werckmeister III"}}}});
    auto orlune = start_mts({"--temperament", "Valotti (1754)", "--tonic", "C"});
    MtsSynth mts;
    mts.play(synth->received());
    synth->clear();
    kbd->cc(20, 127);
    kbd->note_on(64, 100);
    std::vector<Bytes> before;
    ASSERT_TRUE(synth->wait_for(note_on(1, 64, 100), &before));
    const auto tables = std::count_if(before.begin(), before.end(), is_sysex);
    EXPECT_GE(tables, 8);
    mts.play(before);
    expect_table(mts, WERCKMEISTER_III);
    kbd->note_off(64);
    ASSERT_TRUE(synth->wait_for(note_off(1, 64)));
}

TEST_F(HeadlessMts, TheTavrenModeTunesEachKeyJustBeforeItsNote) {
    auto orlune = start_mts({"--temperament", "Tavren"});
    MtsSynth mts;
    mts.play(synth->received());
    // C, E and G held as a chord: E's key is moved to its pure third just before its note-on.
    for (int key : {60, 64, 67}) {
        synth->clear();
        kbd->note_on(key, 100);
        std::vector<Bytes> before;
        ASSERT_TRUE(synth->wait_for(note_on(1, key, 100), &before)) << key;
        mts.play(before);
        mts.play(note_on(1, key, 100));
        if (key == 64) {
            ASSERT_FALSE(before.empty());
            ASSERT_TRUE(is_sysex(before.back())); // immediately before the note-on
            EXPECT_EQ(before.back()[7], 64);      // for this key
        }
    }
    ASSERT_EQ(mts.started.size(), 3u);
    const double third = (mts.started[1].semitones - mts.started[0].semitones) * 100.0;
    const double fifth = (mts.started[2].semitones - mts.started[0].semitones) * 100.0;
    // The Tavren table's C major: a pure third (5/4) and a fifth 1.71 cents wide.
    EXPECT_NEAR(third, 386.31, 0.05);
    EXPECT_NEAR(fifth, 701.71, 0.05);
    for (int key : {60, 64, 67}) kbd->note_off(key);
    ASSERT_TRUE(synth->wait_for(note_off(1, 67)));
    EXPECT_TRUE(mts.faults.empty());
}

TEST_F(HeadlessMts, ProtocolNeedsOutputsAndAKnownName) {
    auto run = [&](std::vector<std::string> args) {
        ChildProcess p(orlune_binary(), args,
                       {{"HOME", home.path().string()}, {"ORLUNE_HOME", data_dir().string()}},
                       home.path() / "orlune-bad.out");
        return std::pair{p.wait(20s).value_or(-1), p.output()};
    };
    const auto [code, out] = run({"--headless", "--protocol", "mts"});
    EXPECT_EQ(code, 2);
    EXPECT_NE(out.find("--out"), std::string::npos) << out;
    const auto [code2, out2] = run({"--headless", "--out", synth->name(), "--protocol", "sysex"});
    EXPECT_EQ(code2, 2);
    EXPECT_NE(out2.find("'sysex' is not mpe or mts"), std::string::npos) << out2;
}
