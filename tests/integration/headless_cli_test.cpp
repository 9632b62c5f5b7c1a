// The command line on real JACK ports with the real program: listing ports, choosing them by a
// part of their name, and starting in a temperament, tonic and A4 given as options.
#include "integration/headless_fixture.hpp"

#include <cmath>

using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

// The published row of Werckmeister's "III", cents from 12-TET for C..B with A at 0.
constexpr double WERCKMEISTER_III[12] = {0, -3.91, 3.91,  0, -3.91, 3.91,
                                         0, 1.955, -7.82, 0, 1.955, -1.955};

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
