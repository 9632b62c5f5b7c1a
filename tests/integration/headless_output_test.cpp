// What the synthesisers receive from the real orlune program on real JACK ports when outputs
// come and go and when the keyboard floods: the exact messages, each one once.
#include <iostream>

#include "integration/headless_fixture.hpp"
#include "integration/jack_burst.hpp"

using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

class HeadlessOutput : public HeadlessMidi {
protected:
    void use_ports(const std::vector<std::string>& inputs,
                   const std::vector<std::string>& outputs) {
        nlohmann::json j = {{"active_inputs", inputs}, {"active_outputs", outputs}};
        j["in"] = inputs.empty() ? nlohmann::json(nullptr) : nlohmann::json(inputs.front());
        j["out"] = outputs.empty() ? nlohmann::json(nullptr) : nlohmann::json(outputs.front());
        write_json(data_dir() / "midi_ports.json", j);
    }

    // Counts the server's periods (its own port stays unconnected).
    JackBurstKeyboard jack{"orlclock", "out"};
};

TEST_F(HeadlessOutput, DisconnectingTheSynthEndsItsNotesWithEachMessageOnce) {
    std::filesystem::create_directories(data_dir() / "midi_binding_presets");
    write_json(data_dir() / "midi_binding_presets" / "current.json",
               {{"*|control_change:1:20", {{"midi_outputs", nlohmann::json::array()}}}});
    auto orlune = start();
    synth->clear();
    kbd->note_on(60, 100);
    ASSERT_TRUE(synth->wait_for_count(2));

    // A bound controller lets go of the synthesiser while the key is held (thru passes the
    // controller itself first).
    synth->clear();
    kbd->cc(20, 127);
    std::vector<Bytes> expected = {{0xB0, 20, 127}, {0x81, 60, 0}};
    for (int ch = 0; ch < 16; ++ch) {
        expected.push_back({static_cast<std::uint8_t>(0xB0 | ch), 123, 0});
        expected.push_back({static_cast<std::uint8_t>(0xB0 | ch), 120, 0});
    }
    ASSERT_TRUE(synth->wait_for_count(expected.size())) << orlune->output();
    jack.wait_cycles(8); // a buffer handed on again would arrive in these periods
    EXPECT_EQ(synth->received(), expected);

    // The synthesiser is no longer played, and shutdown has nothing more for it.
    kbd->note_off(60);
    kbd->note_on(62, 100);
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
    jack.wait_cycles(4);
    EXPECT_EQ(synth->received(), expected);
    EXPECT_EQ(read_json("midi_ports.json")["active_outputs"], nlohmann::json::array());
}

TEST_F(HeadlessOutput, ShutdownWithOnlyAnOutputSendsAllNotesOffOnce) {
    use_ports({}, {synth->name()});
    constexpr int runs = 6;
    int delivered = 0;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto orlune = start();
        synth->clear();
        orlune->signal(SIGTERM);
        ASSERT_EQ(orlune->wait(10s), 0) << orlune->output();
        jack.wait_cycles(4);
        const auto got = synth->received();
        EXPECT_EQ(got, all_notes_off());
        if (got == all_notes_off()) ++delivered;
    }
    std::cout << "all-notes-off delivered exactly once in " << delivered << " of " << runs
              << " shutdowns" << std::endl;
}

TEST_F(HeadlessOutput, EveryOutputGetsTheSetUpOnce) {
    JackSynth second("orlsynth2", "in");
    use_ports({kbd->name()}, {synth->name(), second.name()});
    auto orlune = start();
    ASSERT_TRUE(second.wait_for_count(112)) << orlune->output();
    jack.wait_cycles(4);
    EXPECT_EQ(synth->received(), mpe_setup());
    EXPECT_EQ(second.received(), mpe_setup());

    synth->clear();
    second.clear();
    kbd->note_on(60, 100);
    ASSERT_TRUE(synth->wait_for_count(2));
    ASSERT_TRUE(second.wait_for_count(2));
    const std::vector<Bytes> note = {bend_wire(2, 8192), note_on(2, 60, 100)};
    EXPECT_EQ(synth->received(), note);
    EXPECT_EQ(second.received(), note);
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
}

// Far more than a period carries, as fast as JACK delivers it: the output is delayed, never
// dropped, and nothing is lost or reordered.
TEST_F(HeadlessOutput, BurstOfTenThousandNotePairsKeepsEveryNoteOffAndThePort) {
    JackBurstKeyboard burst("orlburst", "out");
    use_ports({kbd->name(), burst.name()}, {synth->name()});
    auto orlune = start();

    constexpr int pairs = 10000;
    std::vector<JackBurstKeyboard::Event> events;
    std::vector<Bytes> expected;
    for (int i = 0; i < pairs; ++i) {
        const auto key = static_cast<std::uint8_t>(36 + i % 48);
        events.push_back({0x90, key, 100});
        events.push_back({0x80, key, 0});
        expected.push_back(bend_wire(2, 8192));
        expected.push_back(note_on(2, key, 100));
        expected.push_back({0x81, key, 0}); // the release velocity as it came
    }
    synth->clear();
    ASSERT_TRUE(burst.play(std::move(events)));
    ASSERT_TRUE(wait_until([&] { return burst.done(); }, 60s));
    // Everything the burst caused arrives before a thru controller sent after it.
    std::vector<Bytes> before;
    kbd->cc(1, 77);
    ASSERT_TRUE(synth->wait_for({0xB0, 1, 77}, &before, 60s))
        << "received " << synth->count() << "\n"
        << orlune->output();
    EXPECT_EQ(before.size(), expected.size());
    EXPECT_EQ(before, expected);
    std::cout << "burst: " << burst.most_per_period() << " events in one period at most; "
              << before.size() << " of " << expected.size() << " messages arrived" << std::endl;

    // The synthesiser is still played, and stays in the saved selection.
    synth->clear();
    kbd->note_on(61, 90);
    ASSERT_TRUE(synth->wait_for(note_on(2, 61, 90)));
    synth->clear();
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
    jack.wait_cycles(4);
    EXPECT_EQ(synth->received(), all_notes_off());
    EXPECT_EQ(read_json("midi_ports.json")["active_outputs"],
              nlohmann::json::array({synth->name()}));
    EXPECT_EQ(orlune->output().find("dropped"), std::string::npos) << orlune->output();
}

} // namespace
