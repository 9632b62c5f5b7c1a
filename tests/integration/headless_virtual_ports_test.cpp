// The headless program with its own ports on (midi_ports.json "virtual_ports": true) on a real
// JACK server: programs connect to them by name, the output gets the MPE set-up at each
// connection, notes played into the own input come out retuned, and Orlune never wires its own
// output into its own input.
#include "integration/headless_fixture.hpp"

#include <algorithm>
#include <regex>

using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

// A JACK client that only makes and breaks connections between other clients' ports, as a
// patchbay or a DAW's routing would.
class JackPatchbay {
public:
    JackPatchbay() : client_(jack_client_open("orlpatch", JackNoStartServer, nullptr)) {
        if (!client_) throw std::runtime_error("no JACK server for the patchbay");
    }
    ~JackPatchbay() { jack_client_close(client_); }
    JackPatchbay(const JackPatchbay&) = delete;
    JackPatchbay& operator=(const JackPatchbay&) = delete;

    bool connect(const std::string& from, const std::string& to) {
        return jack_connect(client_, from.c_str(), to.c_str()) == 0;
    }
    bool disconnect(const std::string& from, const std::string& to) {
        return jack_disconnect(client_, from.c_str(), to.c_str()) == 0;
    }
    std::vector<std::string> connections(const std::string& port) const {
        std::vector<std::string> names;
        jack_port_t* p = jack_port_by_name(client_, port.c_str());
        if (!p) return names;
        if (const char** list = jack_port_get_all_connections(client_, p)) {
            for (const char** c = list; *c; ++c)
                names.emplace_back(*c);
            jack_free(list);
        }
        return names;
    }
    bool exists(const std::string& port) const {
        return jack_port_by_name(client_, port.c_str()) != nullptr;
    }

private:
    jack_client_t* client_;
};

class HeadlessVirtualPorts : public HeadlessMidi {
protected:
    // Only the own ports: nothing chosen, so whatever reaches the peers went through them.
    void SetUp() override {
        HeadlessMidi::SetUp();
        write_json(data_dir() / "midi_ports.json", {{"in", nullptr},
                                                    {"out", nullptr},
                                                    {"active_inputs", nlohmann::json::array()},
                                                    {"active_outputs", nlohmann::json::array()},
                                                    {"virtual_ports", true}});
        // G# sounds 7.82 cents flat in this temperament.
        write_json(data_dir() / "last_tuning.json",
                   {{"mode", "Werckmeister III (1691)"}, {"a4_hz", 440.0}});
    }

    struct Started {
        std::unique_ptr<ChildProcess> process;
        std::string in, out; // the names it gave its own ports
    };
    // Starts orlune on a data folder and reads the names it gave its own ports from its status
    // line (another instance on the server makes JACK rename this one's client).
    static Started start_own(const std::filesystem::path& home_dir,
                             std::vector<std::string> args = {"--headless"}) {
        Started s;
        s.process = std::make_unique<ChildProcess>(
            orlune_binary(), args,
            std::map<std::string, std::string>{{"HOME", home_dir.string()},
                                               {"ORLUNE_HOME", (home_dir / "data").string()},
                                               {"ORLUNE_MIDI_API", "jack"},
                                               {"ORLUNE_DEBUG", "0"}},
            home_dir / "orlune.out");
        const std::regex line(R"(: (\S+:in), (\S+:out))");
        std::smatch m;
        std::string text;
        EXPECT_TRUE(wait_until([&] {
            text = s.process->output();
            return std::regex_search(text, m, line);
        })) << text;
        if (!m.empty()) {
            s.in = m[1];
            s.out = m[2];
        }
        return s;
    }
    std::unique_ptr<ChildProcess> start_with_own_ports(std::vector<std::string> args = {
                                                           "--headless"}) {
        Started s = start_own(home.path(), std::move(args));
        own_in = s.in;
        own_out = s.out;
        return std::move(s.process);
    }

    std::string own_in, own_out;
};

TEST_F(HeadlessVirtualPorts, PeersConnectByNameGetTheSetUpAndHearRetunedNotes) {
    auto orlune = start_with_own_ports();
    ASSERT_FALSE(own_out.empty()) << orlune->output();
    JackPatchbay patch;
    ASSERT_TRUE(patch.exists(own_in));
    ASSERT_TRUE(patch.exists(own_out));
    // Nobody is connected yet, and Orlune connected neither port itself.
    EXPECT_TRUE(patch.connections(own_in).empty());
    EXPECT_TRUE(patch.connections(own_out).empty());

    // A synthesiser connects to the own output: the set-up arrives, once.
    ASSERT_TRUE(patch.connect(own_out, synth->name()));
    ASSERT_TRUE(synth->wait_for_count(112)) << orlune->output();
    JackSynth probe("orlprobe", "in"); // a few cycles pass while it starts
    ASSERT_TRUE(patch.connect(own_out, probe.name()));
    ASSERT_TRUE(probe.wait_for_count(112)) << orlune->output();
    EXPECT_EQ(probe.received(), mpe_setup());
    // The first synthesiser hears the second one's set-up as well (one port, two peers).
    ASSERT_TRUE(synth->wait_for_count(224));
    EXPECT_EQ(synth->received().size(), 224u);

    // A keyboard connects to the own input and plays: the note comes out retuned.
    ASSERT_TRUE(patch.connect(kbd->name(), own_in));
    synth->clear();
    kbd->note_on(68, 100);
    ASSERT_TRUE(synth->wait_for_count(2)) << orlune->output();
    EXPECT_EQ(synth->received(),
              (std::vector<Bytes>{bend_wire(2, wire_for_cents(-7.82)), note_on(2, 68, 100)}));
    kbd->note_off(68);
    ASSERT_TRUE(synth->wait_for_count(3));
    EXPECT_EQ(synth->received()[2], note_off(2, 68));

    // Orlune's output reaches only the peers; it is never wired into its own input.
    auto outs = patch.connections(own_out);
    std::sort(outs.begin(), outs.end());
    std::vector<std::string> peers{synth->name(), probe.name()};
    std::sort(peers.begin(), peers.end());
    EXPECT_EQ(outs, peers);
    EXPECT_EQ(patch.connections(own_in), std::vector<std::string>{kbd->name()});

    // A peer that disconnects and connects again is set up again.
    ASSERT_TRUE(patch.disconnect(own_out, probe.name()));
    probe.clear();
    ASSERT_TRUE(patch.connect(own_out, probe.name()));
    ASSERT_TRUE(probe.wait_for_count(112)) << orlune->output();

    // Shutdown: the all-notes-off reaches the own output's peers; the setting stays recorded
    // and the own ports are never written into the selection.
    synth->clear();
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
    EXPECT_TRUE(synth->wait_for({0xBF, 123, 0}));
    const auto saved = read_json("midi_ports.json");
    EXPECT_EQ(saved["virtual_ports"], true);
    EXPECT_EQ(saved["active_inputs"], nlohmann::json::array());
    EXPECT_EQ(saved["active_outputs"], nlohmann::json::array());
}

// --virtual turns the setting on from the command line, as the panel's check box would.
TEST_F(HeadlessVirtualPorts, TheCommandLineTurnsThemOnAndTheSettingIsKept) {
    write_json(data_dir() / "midi_ports.json", {{"active_inputs", nlohmann::json::array()},
                                                {"active_outputs", nlohmann::json::array()}});
    auto orlune = start_with_own_ports({"--headless", "--virtual"});
    ASSERT_FALSE(own_out.empty()) << orlune->output();
    JackPatchbay patch;
    ASSERT_TRUE(patch.connect(own_out, synth->name()));
    ASSERT_TRUE(synth->wait_for_count(112)) << orlune->output();
    EXPECT_EQ(synth->received(), mpe_setup());
    ASSERT_TRUE(patch.connect(kbd->name(), own_in));
    synth->clear();
    kbd->note_on(68, 100);
    ASSERT_TRUE(synth->wait_for_count(2)) << orlune->output();
    EXPECT_EQ(synth->received(),
              (std::vector<Bytes>{bend_wire(2, wire_for_cents(-7.82)), note_on(2, 68, 100)}));
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
    EXPECT_EQ(read_json("midi_ports.json")["virtual_ports"], true);
}

// Two instances on one server: each gets ports of its own client and lists the other's ports
// like any program's, never its own.
TEST_F(HeadlessVirtualPorts, TwoInstancesEachKeepTheirOwnPorts) {
    auto first = start_with_own_ports();
    const std::string first_out = own_out;
    ASSERT_FALSE(first_out.empty());
    TempDir other_home;
    std::filesystem::create_directories(other_home.path() / "data");
    std::filesystem::copy_file(data_dir() / "midi_ports.json",
                               other_home.path() / "data" / "midi_ports.json");
    Started other = start_own(other_home.path());
    auto& second = other.process;
    const std::string second_in = other.in, second_out = other.out;
    ASSERT_FALSE(second_out.empty());
    EXPECT_NE(second_out, first_out);

    // The first instance's output drives the second one's input, out to a synthesiser.
    JackPatchbay patch;
    ASSERT_TRUE(patch.connect(second_out, synth->name()));
    ASSERT_TRUE(synth->wait_for_count(112)) << second->output();
    ASSERT_TRUE(patch.connect(first_out, second_in));
    ASSERT_TRUE(patch.connect(kbd->name(), own_in));
    // The first's set-up reaches the second through thru; then the note, retuned by both.
    kbd->note_on(60, 90);
    std::vector<Bytes> before;
    ASSERT_TRUE(synth->wait_for(note_on(2, 60, 90), &before))
        << first->output() << second->output();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back(), bend_wire(2, 8192));

    for (auto* p : {first.get(), second.get()}) {
        p->signal(SIGTERM);
        EXPECT_EQ(p->wait(10s), 0) << p->output();
    }
}

} // namespace
