// The command line on real JACK ports with the real program: listing ports, choosing them by a
// part of their name, and starting in a temperament, tonic and A4 given as options.
#include "integration/headless_fixture.hpp"
#include "support/temperament_values.hpp"

#include <cmath>
#include <functional>

#include "tuning/scala_file.hpp"

using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

class HeadlessCli : public HeadlessMidi {
protected:
    std::map<std::string, std::string> env() const {
        return {{"HOME", home.path().string()},
                {"ORLUNE_HOME", data_dir().string()},
                {"ORLUNE_MIDI_API", "jack"},
                {"ORLUNE_DEBUG", "0"}};
    }
    std::unique_ptr<ChildProcess> launch(const std::vector<std::string>& args) {
        return std::make_unique<ChildProcess>(orlune_binary(), args, env(),
                                              home.path() /
                                                  ("orlune-" + std::to_string(++starts) + ".out"));
    }
    // Runs a command that ends by itself; its exit code and output.
    std::pair<int, std::string> run(const std::vector<std::string>& args) {
        auto p = launch(args);
        const auto code = p->wait(20s);
        return {code.value_or(-1), p->output()};
    }
    // Starts headless with the options and waits for the set-up at the synthesiser.
    std::unique_ptr<ChildProcess> start_with(std::vector<std::string> args) {
        synth->clear();
        args.insert(args.begin(), "--headless");
        auto p = launch(args);
        EXPECT_TRUE(synth->wait_for_count(112)) << p->output();
        return p;
    }
};

// The lines under a heading of --list-ports, up to the next heading.
std::vector<std::string> listed_under(const std::string& out, const std::string& heading) {
    std::vector<std::string> names;
    std::istringstream in(out);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == ':' && line.front() != ' ') {
            inside = line == heading;
            continue;
        }
        if (inside && line.rfind("  ", 0) == 0) names.push_back(line.substr(2));
    }
    return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

TEST_F(HeadlessCli, ListPortsShowsTheSystemsPortsWithoutAnySavedState) {
    std::filesystem::remove(data_dir() / "midi_ports.json");
    const auto [code, out] = run({"--list-ports"});
    ASSERT_EQ(code, 0) << out;
    EXPECT_TRUE(contains(listed_under(out, "inputs:"), kbd->name())) << out;
    EXPECT_TRUE(contains(listed_under(out, "outputs:"), synth->name())) << out;
    EXPECT_FALSE(contains(listed_under(out, "inputs:"), synth->name())) << out;
    // Listing writes nothing.
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "midi_ports.json"));
}

TEST_F(HeadlessCli, PortsChosenByAPartOfTheirNameAreConnectedRetunedAndRecorded) {
    // The saved selection names other ports: the named ones replace it.
    write_json(data_dir() / "midi_ports.json",
               {{"active_inputs", {"gone:out"}}, {"active_outputs", {"gone:in"}}});
    auto orlune = start_with({"--in", "ORLKBD", "--out", "synth:", "--a4", "442"});
    kbd->note_on(69, 90);
    ASSERT_TRUE(synth->wait_for_count(114)) << orlune->output();
    const double cents = 1200.0 * std::log2(442.0 / 440.0);
    const auto received = synth->received();
    EXPECT_EQ(std::vector<Bytes>(received.begin() + 112, received.end()),
              (std::vector<Bytes>{bend_wire(2, wire_for_cents(cents)), note_on(2, 69, 90)}));
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
    const auto ports = read_json("midi_ports.json");
    EXPECT_EQ(ports["active_inputs"], nlohmann::json::array({kbd->name()}));
    EXPECT_EQ(ports["active_outputs"], nlohmann::json::array({synth->name()}));
}

TEST_F(HeadlessCli, AnAmbiguousOrMissingNameExitsTwoListingTheCandidates) {
    JackKeyboard pad1("orlpad1", "out"), pad2("orlpad2", "out");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> listed;
        std::string says;
    } cases[] = {
        {{"--headless", "--in", "orlpad"}, {pad1.name(), pad2.name()}, "matches several ports"},
        {{"--headless", "--in", "nosuchport"},
         {kbd->name(), pad1.name(), pad2.name()},
         "matches no port"},
        {{"--headless", "--in", "orlkbd", "--out", "nosuchsynth"},
         {synth->name()},
         "matches no port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto [code, out] = run(c.args);
        EXPECT_EQ(code, 2) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        for (const auto& name : c.listed)
            EXPECT_NE(out.find("  " + name + "\n"), std::string::npos) << name << "\n" << out;
    }
    // Nothing was started, so nothing was sent or recorded.
    EXPECT_TRUE(synth->received().empty());
}

TEST_F(HeadlessCli, TemperamentTonicAndA4FromTheCommandLineArePlayedAndSaved) {
    auto orlune =
        start_with({"--temperament", "Werckmeister III (1691)", "--tonic", "D", "--a4", "442"});
    const double a4_shift = 1200.0 * std::log2(442.0 / 440.0);
    // The row applies from the tonic: its C column serves D, its C# column D#, ...
    expect_octave_follows(WERCKMEISTER_III, 2, a4_shift);
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
    // Saved as the same choices made in the window: the next plain start plays them again.
    const auto saved = read_json("last_tuning.json");
    EXPECT_EQ(saved["tonic"], "D");
    EXPECT_EQ(saved["a4_hz"], 442.0);
    ASSERT_EQ(saved["custom_intervals"].size(), 12u);
    EXPECT_DOUBLE_EQ(saved["custom_intervals"][8].get<double>(), 800.0 - 7.82);

    auto again = start();
    synth->clear();
    kbd->note_on(68, 100);
    ASSERT_TRUE(synth->wait_for_count(2));
    EXPECT_EQ(synth->received().front(),
              bend_wire(2, wire_for_cents(WERCKMEISTER_III[6] + a4_shift)));
}

TEST_F(HeadlessCli, HeadlessWithoutAMidiSystemSaysWhyAndExitsOne) {
    auto e = env();
    e["JACK_DEFAULT_SERVER"] = "orlune-no-such-server";
    e["JACK_NO_START_SERVER"] = "1";
    for (const auto& args :
         {std::vector<std::string>{"--headless"}, std::vector<std::string>{"--list-ports"}}) {
        ChildProcess p(orlune_binary(), args, e, home.path() / ("nomidi-" + args[0] + ".out"));
        EXPECT_EQ(p.wait(20s), 1) << p.output();
        EXPECT_NE(p.output().find("no JACK server is running"), std::string::npos) << p.output();
    }
}

TEST_F(HeadlessCli, ExportWritesScalaFilesThatGiveTheKeysThePitchesOrlunePlays) {
    const auto scl = home.path() / "w3.scl", kbm = home.path() / "w3.kbm";
    const auto [code, out] = run({"--temperament", "Werckmeister III (1691)", "--tonic", "D",
                                  "--a4", "442", "--export-scl", scl.string(), "--export-kbm",
                                  kbm.string()});
    ASSERT_EQ(code, 0) << out;
    EXPECT_TRUE(synth->received().empty()); // no port was opened for it
    const orlune::ScalaScale scale = orlune::read_scl_file(scl);
    const orlune::KeyboardMapping mapping = orlune::read_kbm_file(kbm);
    EXPECT_EQ(scale.description, "Werckmeister III (1691), tonic D, A4 442.00 Hz");
    // Read as another tool reads them: each key where the row, from D, at 442 Hz puts it.
    const auto hz = orlune::key_frequencies(scale, mapping, 440.0);
    for (int key = 0; key < 128; ++key) {
        const double expected = 442.0 * std::exp2((key - 69) / 12.0) *
                                std::exp2(WERCKMEISTER_III[(key % 12 + 10) % 12] / 1200.0);
        ASSERT_NEAR(1200.0 * std::log2(*hz[static_cast<std::size_t>(key)] / expected), 0.0, 0.001)
            << "key " << key;
    }
    // The choices were applied as at any start: the program plays what the files say.
    auto orlune = start();
    expect_octave_follows(WERCKMEISTER_III, 2, 1200.0 * std::log2(442.0 / 440.0));

    // Refused: a mapping alone (2); a file that cannot be written (1, naming it).
    EXPECT_EQ(run({"--export-kbm", kbm.string()}).first, 2);
    const auto [bad, bad_out] = run({"--export-scl", (home.path() / "no" / "x.scl").string()});
    EXPECT_EQ(bad, 1);
    EXPECT_NE(bad_out.find("x.scl"), std::string::npos) << bad_out;
}

namespace {

// 19 equal steps; the mapping leaves degree 5 unmapped and gives key 69 (degree 9) 440 Hz.
std::string nineteen_edo_scl() {
    std::string s = "! 19-edo.scl\n19 equal steps\n 19\n";
    for (int i = 1; i < 19; ++i)
        s += " " + std::to_string(1200.0 * i / 19) + "\n";
    return s + " 2/1\n";
}
constexpr const char* NINETEEN_KBM = "! 19-edo.kbm\n19\n0\n127\n60\n69\n440.0\n19\n"
                                     "0\n1\n2\n3\n4\nx\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n"
                                     "17\n18\n";
std::optional<double> nineteen_edo_hz(int key) {
    const int steps = key - 60;
    if (((steps % 19) + 19) % 19 == 5) return std::nullopt;
    return 440.0 * std::exp2((steps - 9) / 19.0);
}

constexpr const char* JUST_SCL = "! just.scl\nFive-limit just\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n"
                                 "45/32\n3/2\n8/5\n5/3\n9/5\n15/8\n2/1\n";
// Without a mapping degree 0 is key 60 at its equal-tempered pitch.
std::optional<double> just_hz(int key) {
    constexpr double RATIOS[12] = {1.0,     16 / 15.0, 9 / 8.0, 6 / 5.0, 5 / 4.0, 4 / 3.0,
                                   45 / 32.0, 3 / 2.0, 8 / 5.0, 5 / 3.0, 9 / 5.0, 15 / 8.0};
    const int steps = key - 60;
    const int octave = steps >= 0 ? steps / 12 : -((11 - steps) / 12);
    return 440.0 * std::exp2(-9 / 12.0) * std::exp2(octave) * RATIOS[steps - 12 * octave];
}

void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// What a synthesiser hears from a bend and a note-on (±48 semitones): its frequency.
std::optional<double> heard_hz(const std::vector<Bytes>& received) {
    int wire = 8192;
    for (const Bytes& b : received) {
        if (b.size() == 3 && (b[0] & 0xF0) == 0xE0) wire = b[1] | (b[2] << 7);
        if (b.size() == 3 && (b[0] & 0xF0) == 0x90 && b[2] > 0)
            return 440.0 * std::exp2((b[1] - 69) / 12.0 + (wire - 8192) * 48.0 / 8191.0 / 12.0);
    }
    return std::nullopt;
}

bool any_note_on(const std::vector<Bytes>& received) {
    for (const Bytes& b : received)
        if (b.size() == 3 && (b[0] & 0xF0) == 0x90 && b[2] > 0) return true;
    return false;
}

class HeadlessScala : public HeadlessCli {
protected:
    // Plays every key of two octaves from C3 alone: a mapped key sounds at its frequency
    // within the bend's resolution, an unmapped key sends nothing.
    void expect_keys_follow(const std::function<std::optional<double>(int)>& want) {
        for (int key = 48; key <= 72; ++key) {
            synth->clear();
            kbd->note_on(key, 100);
            const auto hz = want(key);
            if (!hz) {
                EXPECT_FALSE(any_note_on(until_marker(key))) << "unmapped key " << key;
                kbd->note_off(key);
                continue;
            }
            ASSERT_TRUE(synth->wait_for_count(2)) << key;
            const auto heard = heard_hz(synth->received());
            ASSERT_TRUE(heard) << key;
            EXPECT_NEAR(1200.0 * std::log2(*heard / *hz), 0.0, 4800.0 / 8191.0) << "key " << key;
            kbd->note_off(key);
            ASSERT_TRUE(synth->wait_for_count(3)) << key;
        }
    }
};

} // namespace

TEST_F(HeadlessScala, ScalesFromTheCommandLineSoundOnEveryKeyAndUnmappedKeysStaySilent) {
    const auto scl = home.path() / "19-edo.scl", kbm = home.path() / "19-edo.kbm";
    const auto just = home.path() / "just.scl";
    write_text(scl, nineteen_edo_scl());
    write_text(kbm, NINETEEN_KBM);
    write_text(just, JUST_SCL);
    {
        auto orlune = start_with({"--scl", scl.string(), "--kbm", kbm.string()});
        expect_keys_follow(nineteen_edo_hz);
        orlune->signal(SIGTERM);
        EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
    }
    // The scale itself was saved: the next plain start plays it without the files.
    std::filesystem::remove(scl);
    std::filesystem::remove(kbm);
    {
        auto orlune = start();
        expect_keys_follow(nineteen_edo_hz);
        orlune->signal(SIGTERM);
        EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
    }
    auto orlune = start_with({"--scl", just.string()});
    expect_keys_follow(just_hz);
    EXPECT_EQ(read_json("last_tuning.json")["mode"], "Five-limit just");
}

TEST_F(HeadlessScala, ABadScalaFileOrAMixWithATemperamentExitsTwoNamingTheProblem) {
    const auto short_scl = home.path() / "short.scl";
    write_text(short_scl, "! short\nThree promised\n3\n100.0\n");
    const auto [code, out] = run({"--headless", "--scl", short_scl.string()});
    EXPECT_EQ(code, 2);
    EXPECT_NE(out.find("short.scl:4: "), std::string::npos) << out; // the file and the line
    write_text(home.path() / "just.scl", JUST_SCL);
    EXPECT_EQ(run({"--headless", "--scl", (home.path() / "just.scl").string(), "--temperament",
                   "Werckmeister III (1691)"})
                  .first,
              2);
    EXPECT_EQ(run({"--headless", "--scl", (home.path() / "missing.scl").string()}).first, 2);
    EXPECT_TRUE(synth->received().empty());
}

TEST_F(HeadlessScala, ABindingSwitchesToAScaleInTheTuningsFolderAndRefusesAPathOutside) {
    write_text(data_dir() / "tunings" / "19-edo.scl", nineteen_edo_scl());
    write_text(data_dir() / "tunings" / "19-edo.kbm", NINETEEN_KBM);
    write_text(data_dir() / "outside.scl", JUST_SCL);
    std::filesystem::create_directories(data_dir() / "midi_binding_presets");
    write_json(data_dir() / "midi_binding_presets" / "current.json",
               {{"*|control_change:1:20", {{"scala", "19-edo.scl"}, {"kbm", "19-edo.kbm"}}},
                {"*|control_change:1:21", {{"scala", "../outside.scl"}}}});
    auto orlune = start();

    // Refused: the next key still plays equal temperament.
    kbd->cc(21, 127);
    until_marker(100);
    synth->clear();
    kbd->note_on(64, 100);
    ASSERT_TRUE(synth->wait_for_count(2));
    EXPECT_EQ(synth->received().front(), bend_wire(2, 8192));
    kbd->note_off(64);
    ASSERT_TRUE(synth->wait_for_count(3));

    kbd->cc(20, 127);
    until_marker(101);
    expect_keys_follow(nineteen_edo_hz);
}
