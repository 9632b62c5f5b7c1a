// The real orlune program on real MIDI ports: it is started with --headless on a JACK server
// (the dummy driver, started by the test script) and reconnects the ports that midi_ports.json
// names. The test plays the keyboard and the synthesiser and checks the exact bytes.
#include <random>

#include "integration/headless_fixture.hpp"

using namespace orlune::test;
using namespace std::chrono_literals;

TEST_F(HeadlessMidi, SetUpNotesShutdownAndReconnection) {
    auto orlune = start();
    auto received = synth->received();
    ASSERT_GE(received.size(), 112u);
    EXPECT_EQ(std::vector<Bytes>(received.begin(), received.begin() + 112), mpe_setup());

    synth->clear();
    kbd->note_on(60, 100);
    ASSERT_TRUE(synth->wait_for_count(2));
    EXPECT_EQ(synth->received(), (std::vector<Bytes>{bend_wire(2, 8192), note_on(2, 60, 100)}));

    synth->clear();
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
    EXPECT_EQ(synth->received(), all_notes_off());
    auto ports = read_json("midi_ports.json");
    EXPECT_EQ(ports["active_inputs"], nlohmann::json::array({kbd->name()}));
    EXPECT_EQ(ports["active_outputs"], nlohmann::json::array({synth->name()}));
    EXPECT_EQ(ports["in"], kbd->name());
    EXPECT_EQ(ports["out"], synth->name());

    // A second start reconnects both ports and plays again.
    auto again = start();
    synth->clear();
    kbd->note_on(61, 90);
    ASSERT_TRUE(synth->wait_for_count(2));
    EXPECT_EQ(synth->received()[1], note_on(2, 61, 90));
    again->signal(SIGINT);
    EXPECT_EQ(again->wait(10s), 0) << again->output();
}

TEST_F(HeadlessMidi, SavedTargetsChannelsAndPedal) {
    // D is 70 cents above its equal-tempered pitch.
    write_json(data_dir() / "last_tuning.json",
               {{"mode", "Eigendefinert"},
                {"tonic", nullptr},
                {"custom_intervals", {0, 100, 270, 300, 400, 500, 600, 700, 800, 900, 1000, 1100}},
                {"a4_hz", 440.0}});
    auto orlune = start();
    synth->clear();
    kbd->note_on(62, 100);
    ASSERT_TRUE(synth->wait_for_count(2));
    // Out note 63 with -30 cents: bend -51 of 8191, wire 8141.
    EXPECT_EQ(synth->received(), (std::vector<Bytes>{bend_wire(2, 8141), note_on(2, 63, 100)}));

    // Fourteen more keys take channels 3 to 16; a sixteenth is not sounded.
    for (int i = 0; i < 14; ++i)
        kbd->note_on(40 + i, 100);
    kbd->note_on(80, 100);
    auto before = until_marker(11);
    ASSERT_EQ(before.size(), 2u + 28u);
    for (int i = 0; i < 14; ++i) {
        const int key = 40 + i;
        EXPECT_EQ(before[2 + 2 * i + 1], note_on(3 + i, key % 12 == 2 ? key + 1 : key, 100));
    }

    synth->clear();
    kbd->note_off(80); // nothing to end
    kbd->note_off(62);
    for (int i = 0; i < 14; ++i)
        kbd->note_off(40 + i);
    before = until_marker(12);
    ASSERT_EQ(before.size(), 15u);
    EXPECT_EQ(before[0], note_off(2, 63));

    // The pedal holds a released key on its channel until it rises.
    synth->clear();
    kbd->note_on(64, 100);
    kbd->cc(64, 127);
    kbd->note_off(64);
    before = until_marker(13);
    EXPECT_EQ(before,
              (std::vector<Bytes>{bend_wire(2, 8192), note_on(2, 64, 100), {0xB0, 64, 127}}));
    synth->clear();
    kbd->cc(64, 0);
    before = until_marker(14);
    EXPECT_EQ(before, (std::vector<Bytes>{{0xB0, 64, 0}, note_off(2, 64)}));

    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0);
}

TEST_F(HeadlessMidi, GarbageInputAndVanishingPeers) {
    auto orlune = start();
    synth->clear();
    std::mt19937 rng(3);
    const std::vector<Bytes> garbage = {
        {0xF0, 1, 2, 3, 0xF7}, // SysEx
        {0x90, 60},            // truncated
        {0x3C, 0x40},          // data without status
        {0xF4, 0xF5, 0xFD},    // undefined status bytes
        {0xFF, 0x00, 0x80},
    };
    for (const auto& g : garbage)
        kbd->send(g);
    for (int i = 0; i < 200; ++i) {
        Bytes b(1 + rng() % 3);
        for (auto& x : b)
            x = static_cast<std::uint8_t>(rng());
        kbd->send(b);
        if (i % 50 == 49) std::this_thread::sleep_for(30ms); // stay within a period's room
    }
    for (int n = 0; n < 128; ++n)
        kbd->note_off(n);
    kbd->cc(64, 0);
    until_marker(21);
    EXPECT_TRUE(orlune->running()) << orlune->output();

    synth->clear();
    kbd->note_on(67, 100);
    ASSERT_TRUE(synth->wait_for_count(2));
    EXPECT_EQ(synth->received()[1], note_on(2, 67, 100));

    // The keyboard vanishes with a key down: its note is ended, and the program says so.
    synth->clear();
    kbd.reset();
    EXPECT_TRUE(synth->wait_for(note_off(2, 67), nullptr, 15s)) << orlune->output();
    EXPECT_TRUE(wait_until(
        [&] {
            return orlune->output().find("Port not available: orlkbd:out") !=
                   std::string::npos;
        },
        5s))
        << orlune->output();

    // The synthesiser vanishes too: the program keeps running and reports it.
    synth.reset();
    EXPECT_TRUE(wait_until(
        [&] {
            return orlune->output().find("Port not available: orlsynth:in") !=
                   std::string::npos;
        },
        15s))
        << orlune->output();
    EXPECT_TRUE(orlune->running());
    // The lost output stays in the recorded selection, also through shutdown: the user chose
    // it, and the next start looks for it again.
    EXPECT_EQ(read_json("midi_ports.json")["active_outputs"],
              nlohmann::json::array({"orlsynth:in"}));
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
    EXPECT_EQ(read_json("midi_ports.json")["active_outputs"],
              nlohmann::json::array({"orlsynth:in"}));
}

// A synthesiser switched off and on again, and a keyboard unplugged and plugged in again, on
// the real JACK server: both stay chosen while they are gone (also through a restart), come back
// by themselves, and the synthesiser that comes back gets the set-up and hears new notes only.
TEST_F(HeadlessMidi, PortsThatVanishComeBackByThemselves) {
    auto contains = [](ChildProcess& p, const std::string& text) {
        return wait_until([&] { return p.output().find(text) != std::string::npos; }, 15s);
    };
    auto orlune = start();
    kbd->note_on(60, 100);
    ASSERT_TRUE(synth->wait_for_count(2));

    // Switched off with a key down, then the program stops and starts while it is off.
    synth.reset();
    ASSERT_TRUE(contains(*orlune, "Port not available: orlsynth:in")) << orlune->output();
    orlune->signal(SIGTERM);
    ASSERT_EQ(orlune->wait(10s), 0) << orlune->output();
    EXPECT_EQ(read_json("midi_ports.json")["active_outputs"],
              nlohmann::json::array({"orlsynth:in"}));
    auto again = std::make_unique<ChildProcess>(
        orlune_binary(), std::vector<std::string>{"--headless"},
        std::map<std::string, std::string>{{"HOME", home.path().string()},
                                           {"ORLUNE_HOME", data_dir().string()},
                                           {"ORLUNE_MIDI_API", "jack"}},
        home.path() / "orlune-again.out");
    ASSERT_TRUE(contains(*again, "OUT: Error opening output")) << again->output();

    // Switched on again: connected by itself, with the bend range set up.
    synth = std::make_unique<JackSynth>("orlsynth", "in");
    ASSERT_TRUE(synth->wait_for_count(112, 15s)) << again->output();
    EXPECT_EQ(synth->received(), mpe_setup());
    EXPECT_TRUE(contains(*again, "Port reconnected: orlsynth:in")) << again->output();
    // The same news on standard error, as a log line.
    EXPECT_TRUE(
        contains(*again, "WARNING [Orlune] MIDI output orlsynth:in is back and connected again"))
        << again->output();
    synth->clear();
    kbd->note_off(60); // its note ended with the old synthesiser
    kbd->note_on(62, 100);
    EXPECT_EQ(until_marker(31), (std::vector<Bytes>{bend_wire(2, 8192), note_on(2, 62, 100)}));

    // The keyboard is unplugged and plugged in again: its keys are heard again.
    kbd.reset();
    ASSERT_TRUE(contains(*again, "Port not available: orlkbd:out")) << again->output();
    EXPECT_EQ(read_json("midi_ports.json")["active_inputs"], nlohmann::json::array({"orlkbd:out"}));
    kbd = std::make_unique<JackKeyboard>("orlkbd", "out");
    ASSERT_TRUE(contains(*again, "Port reconnected: orlkbd:out")) << again->output();
    synth->clear();
    kbd->note_on(64, 100);
    EXPECT_EQ(until_marker(32), (std::vector<Bytes>{bend_wire(2, 8192), note_on(2, 64, 100)}));

    again->signal(SIGTERM);
    EXPECT_EQ(again->wait(10s), 0) << again->output();
    const auto ports = read_json("midi_ports.json");
    EXPECT_EQ(ports["active_inputs"], nlohmann::json::array({"orlkbd:out"}));
    EXPECT_EQ(ports["active_outputs"], nlohmann::json::array({"orlsynth:in"}));
}

namespace {

// A key sounding on channel 2, a key held by the pedal on channel 3, and the pedal pressed on
// channels 1 and 3, which thru passes to the synthesiser as it is.
void hold_keys_and_pedals(JackKeyboard& kbd, JackSynth& synth) {
    synth.clear();
    kbd.note_on(60, 100);
    kbd.cc(64, 127);
    kbd.cc(64, 100, 3);
    kbd.note_on(62, 100);
    kbd.note_off(62);
    // A thru controller as a marker: everything before it has been handled.
    kbd.cc(1, 23);
    ASSERT_TRUE(synth.wait_for({0xB0, 1, 23}));
}

// What the synthesiser must get once the keyboard is gone: the two note-offs, then the pedal
// released on both channels it went down on; each once.
const std::vector<Bytes> released = {
    note_off(2, 60), note_off(3, 62), {0xB0, 64, 0}, {0xB2, 64, 0}};

} // namespace

// A disconnection the user asks for (a bound action that leaves no input open, as the ports
// panel's button or disconnect-all would) with keys and the pedal down.
TEST_F(HeadlessMidi, InputDisconnectedOnRequestReleasesItsNotesAndPedal) {
    std::filesystem::create_directories(data_dir() / "midi_binding_presets");
    write_json(data_dir() / "midi_binding_presets" / "current.json",
               {{"*|control_change:1:20", {{"midi_inputs", nlohmann::json::array()}}}});
    auto orlune = start();
    hold_keys_and_pedals(*kbd, *synth);
    synth->clear();
    kbd->cc(20, 127);
    ASSERT_TRUE(synth->wait_for({0xB2, 64, 0})) << orlune->output();
    std::this_thread::sleep_for(300ms);              // anything sent twice would be here by now
    std::vector<Bytes> expected = {{0xB0, 20, 127}}; // the bound controller passes thru first
    expected.insert(expected.end(), released.begin(), released.end());
    EXPECT_EQ(synth->received(), expected);
    // The input is closed: its keys no longer reach the synthesiser.
    synth->clear();
    kbd->note_on(64, 100);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(synth->received().empty());
    EXPECT_EQ(read_json("midi_ports.json")["active_inputs"], nlohmann::json::array());
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
}

// A keyboard that vanishes with keys and the pedal down leaves nothing sounding either.
TEST_F(HeadlessMidi, VanishedKeyboardReleasesItsNotesAndPedal) {
    auto orlune = start();
    hold_keys_and_pedals(*kbd, *synth);
    synth->clear();
    kbd.reset();
    ASSERT_TRUE(synth->wait_for({0xB2, 64, 0}, nullptr, 15s)) << orlune->output();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(synth->received(), released);
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
}

// Quitting with the pedal down: the press thru passed is released before the all-notes-off,
// so the synthesiser is not left sustaining whatever plays next.
TEST_F(HeadlessMidi, ShutdownReleasesThePedalThruPassed) {
    auto orlune = start();
    kbd->cc(64, 127);
    kbd->cc(64, 90, 5);
    kbd->cc(64, 127, 7);
    kbd->cc(64, 0, 7); // released by the player: not released again
    until_marker(24);
    synth->clear();
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
    std::vector<Bytes> expected = {{0xB0, 64, 0}, {0xB4, 64, 0}};
    const auto off = all_notes_off();
    expected.insert(expected.end(), off.begin(), off.end());
    EXPECT_EQ(synth->received(), expected);
}

TEST_F(HeadlessMidi, VersionAndHelp) {
    ChildProcess version(orlune_binary(), {"--version"}, {}, home.path() / "v.out");
    EXPECT_EQ(version.wait(5s), 0);
    EXPECT_EQ(version.output().rfind("Orlune ", 0), 0u) << version.output();
    ChildProcess help(orlune_binary(), {"--help"}, {}, home.path() / "h.out");
    EXPECT_EQ(help.wait(5s), 0);
    EXPECT_NE(help.output().find("--headless"), std::string::npos);
    ChildProcess bad(orlune_binary(), {"--bogus"}, {}, home.path() / "b.out");
    EXPECT_EQ(bad.wait(5s), 2);
}
