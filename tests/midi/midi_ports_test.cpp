#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/i18n.hpp"
#include "core/prefs.hpp"
#include "midi/memory_backend.hpp"
#include "midi/midi_ports.hpp"
#include "support/test_support.hpp"

namespace orlune {
// Failures show the outcome as text.
void PrintTo(const PortResult& r, std::ostream* os) {
    *os << (r.ok ? "ok: " : "failed: ") << r.message;
}
} // namespace orlune

using namespace orlune;
using orlune::test::TempDir;

namespace {

class MidiPortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_language("nn");
        for (auto n : {"kbd A", "kbd B", "kbd C"})
            backend.add_input(n);
        for (auto n : {"synth A", "synth B"})
            backend.add_output(n);
    }

    std::unique_ptr<MidiPorts> make() {
        return std::make_unique<MidiPorts>(backend, &prefs, clock, nullptr);
    }

    nlohmann::json saved() const {
        return nlohmann::json::parse(test::read_text_file(prefs.midi_ports_path()));
    }
    bool file_exists() const { return std::filesystem::exists(prefs.midi_ports_path()); }
    void remove_file() { std::filesystem::remove(prefs.midi_ports_path()); }

    TempDir dir;
    Prefs prefs{dir.path()};
    ManualClock clock;
    MemoryMidiBackend backend;
};

} // namespace

TEST_F(MidiPortsTest, RefusesPlaceholderAndRepeatedNames) {
    auto ports = make();
    for (std::string name : {"", "   ", "Velg inn-port", "VELG", "velg noko"}) {
        EXPECT_EQ(ports->connect_input(name), (PortResult{false, "Ingen inn-port vald."})) << name;
        EXPECT_EQ(ports->connect_output(name), (PortResult{false, "Ingen ut-port vald."})) << name;
    }
    EXPECT_FALSE(backend.is_open_input("kbd A"));
    EXPECT_FALSE(file_exists());

    EXPECT_EQ(ports->connect_input("  kbd A "), (PortResult{true, "kbd A"}));
    EXPECT_EQ(ports->connect_input("kbd A"), (PortResult{false, "kbd A er allereie tilkobla"}));
    set_language("en");
    EXPECT_EQ(ports->connect_output("missing"),
              (PortResult{false, "Error opening output: port not found: missing"}));
    EXPECT_EQ(ports->disconnect_input("kbd B"), (PortResult{false, "kbd B was not connected"}));
    set_language("nn");
}

TEST_F(MidiPortsTest, FirstInputIsPrimaryAndNextOpenedTakesOver) {
    auto ports = make();
    std::vector<std::string> retargets;
    ports->set_retarget_hook([&](const std::string& name) { retargets.push_back(name); });
    for (auto n : {"kbd A", "kbd B", "kbd C"})
        ASSERT_TRUE(ports->connect_input(n).ok);
    EXPECT_EQ(retargets, std::vector<std::string>{"kbd A"});
    EXPECT_EQ(ports->primary_input_name(), "kbd A");

    // A non-primary disconnection does not rewrite the file.
    remove_file();
    EXPECT_EQ(ports->disconnect_input("kbd C"), (PortResult{true, "kbd C fråkobla"}));
    EXPECT_FALSE(file_exists());

    ASSERT_TRUE(ports->connect_input("kbd C").ok);
    EXPECT_TRUE(ports->disconnect_input("kbd A").ok);
    EXPECT_EQ(ports->primary_input_name(), "kbd B");
    auto j = saved();
    EXPECT_EQ(j["in"], "kbd B");
    EXPECT_EQ(j["active_inputs"], nlohmann::json::array({"kbd B", "kbd C"}));
    EXPECT_EQ(ports->get_active_inputs(), (std::vector<std::string>{"kbd B", "kbd C"}));
    auto snap = ports->input_snapshot();
    ASSERT_EQ(snap->size(), 2u);
    EXPECT_EQ((*snap)[0].name, "kbd B");
    EXPECT_FALSE(backend.is_open_input("kbd A"));
}

TEST_F(MidiPortsTest, FailedSendDropsTheOutputButTheSelectionKeepsIt) {
    auto ports = make();
    ASSERT_TRUE(ports->connect_output("synth A").ok);
    ASSERT_TRUE(ports->connect_output("synth B").ok);
    backend.set_send_failure("synth A", true);
    ports->send_to_all(MidiMessage::note_on(2, 60, 100));
    // The other output still got the message; the failed primary is replaced and recorded,
    // and the user's choice of it stays in the file for the next start.
    EXPECT_EQ(backend.sent("synth B"), std::vector<MidiMessage>{MidiMessage::note_on(2, 60, 100)});
    EXPECT_EQ(ports->get_active_outputs(), std::vector<std::string>{"synth B"});
    EXPECT_EQ(ports->primary_output_name(), "synth B");
    EXPECT_EQ(saved()["out"], "synth B");
    EXPECT_EQ(saved()["active_outputs"], nlohmann::json::array({"synth B", "synth A"}));

    // The only output failing: dropped, and the file is not rewritten for it.
    remove_file();
    backend.set_send_failure("synth B", true);
    ports->send_to_all(MidiMessage::note_on(2, 61, 100));
    EXPECT_TRUE(ports->get_active_outputs().empty());
    EXPECT_EQ(ports->get_primary_output(), nullptr);
    EXPECT_FALSE(file_exists());
    ports->send_to_all(MidiMessage::note_on(2, 62, 100)); // nothing open: no effect
    EXPECT_EQ(ports->lost_outputs(), (std::vector<std::string>{"synth A", "synth B"}));

    // Connected again, a port is no longer lost; a lost one the user lets go of leaves the
    // selection.
    backend.set_send_failure("synth A", false);
    ASSERT_TRUE(ports->connect_output("synth A").ok);
    EXPECT_EQ(saved()["active_outputs"], nlohmann::json::array({"synth A", "synth B"}));
    EXPECT_EQ(ports->disconnect_output("synth B", {}), (PortResult{true, "synth B fråkobla"}));
    EXPECT_EQ(saved()["active_outputs"], nlohmann::json::array({"synth A"}));
    EXPECT_EQ(ports->disconnect_output("synth B", {}),
              (PortResult{false, "synth B var ikkje tilkobla"}));
    ports->close_all();
    EXPECT_EQ(saved()["active_outputs"], nlohmann::json::array({"synth A"}));
}

// A saved port that is missing at this start, or an input whose device vanished, is still the
// user's choice: the next start tries it again, until the user lets go of it.
TEST_F(MidiPortsTest, PortsChosenButAbsentStayInTheSelection) {
    prefs.save_midi_prefs(std::string("kbd A"), std::string("synth A"),
                          std::vector<std::string>{"kbd A", "kbd gone"},
                          std::vector<std::string>{"synth A", "synth gone"});
    auto ports = make();
    ASSERT_TRUE(ports->connect_input("kbd A").ok);
    EXPECT_FALSE(ports->connect_input("kbd gone").ok);
    ASSERT_TRUE(ports->connect_output("synth A").ok);
    EXPECT_FALSE(ports->connect_output("synth gone").ok);
    ASSERT_TRUE(ports->connect_input("kbd B").ok);
    EXPECT_EQ(saved()["active_inputs"], nlohmann::json::array({"kbd A", "kbd B", "kbd gone"}));
    EXPECT_EQ(saved()["active_outputs"], nlohmann::json::array({"synth A", "synth gone"}));

    // kbd B's device vanishes: closed, but still chosen.
    backend.remove_port("kbd B");
    ASSERT_TRUE(ports->refresh_cache());
    EXPECT_EQ(ports->get_active_inputs(), std::vector<std::string>{"kbd A"});
    EXPECT_EQ(ports->lost_inputs(), (std::vector<std::string>{"kbd gone", "kbd B"}));

    // Letting go of a port that is not open removes it from the selection.
    EXPECT_EQ(ports->disconnect_input("kbd gone"), (PortResult{true, "kbd gone fråkobla"}));
    EXPECT_EQ(ports->disconnect_input("kbd A"), (PortResult{true, "kbd A fråkobla"}));
    ports->close_all();
    EXPECT_EQ(saved()["active_inputs"], nlohmann::json::array({"kbd B"}));
    EXPECT_EQ(saved()["active_outputs"], nlohmann::json::array({"synth A", "synth gone"}));
}

TEST_F(MidiPortsTest, DisconnectingAnOutputSilencesItsNotesOnly) {
    auto ports = make();
    ASSERT_TRUE(ports->connect_output("synth A").ok);
    ASSERT_TRUE(ports->connect_output("synth B").ok);
    const SoundingNote notes[] = {{2, 60}, {3, 65}};
    EXPECT_EQ(ports->disconnect_output("synth A", notes), (PortResult{true, "synth A fråkobla"}));
    auto sent = backend.sent("synth A");
    ASSERT_EQ(sent.size(), 2u + 32u);
    EXPECT_EQ(sent[0], MidiMessage::note_off(2, 60, 0));
    EXPECT_EQ(sent[1], MidiMessage::note_off(3, 65, 0));
    for (int ch = 1; ch <= 16; ++ch) {
        EXPECT_EQ(sent[2 + 2 * (ch - 1)], MidiMessage::control_change(ch, 123, 0));
        EXPECT_EQ(sent[3 + 2 * (ch - 1)], MidiMessage::control_change(ch, 120, 0));
    }
    EXPECT_TRUE(backend.sent("synth B").empty());
    EXPECT_EQ(ports->primary_output_name(), "synth B");
    EXPECT_EQ(saved()["active_outputs"], nlohmann::json::array({"synth B"}));
    // Without sounding notes nothing is sent.
    EXPECT_TRUE(ports->disconnect_output("synth B", {}).ok);
    EXPECT_TRUE(backend.sent("synth B").empty());
}

TEST_F(MidiPortsTest, CloseAllRecordsTheSelectionOnce) {
    {
        auto ports = make();
        ports->connect_input("kbd A");
        ports->connect_input("kbd B");
        ports->connect_output("synth A");
        ports->close_all();
        EXPECT_TRUE(ports->get_active_inputs().empty());
        EXPECT_FALSE(backend.is_open_output("synth A"));
        ports->close_all(); // the second pass leaves the record alone
    }
    auto j = saved();
    EXPECT_EQ(j["in"], "kbd A");
    EXPECT_EQ(j["out"], "synth A");
    EXPECT_EQ(j["active_inputs"], nlohmann::json::array({"kbd A", "kbd B"}));
    EXPECT_EQ(j["active_outputs"], nlohmann::json::array({"synth A"}));

    // The next manager reads the saved selection.
    auto ports = make();
    EXPECT_EQ(ports->saved_active_inputs(), (std::vector<std::string>{"kbd A", "kbd B"}));
    EXPECT_EQ(ports->saved_active_outputs(), std::vector<std::string>{"synth A"});
    EXPECT_EQ(ports->primary_input_name(), "kbd A");
}

TEST_F(MidiPortsTest, NameCacheRefreshesInTheBackground) {
    auto ports = make();
    EXPECT_EQ(ports->list_outputs(), (std::vector<std::string>{"synth A", "synth B"}));
    backend.add_output("synth C");
    // Fresh cache: the answer is the cached one and no refresh starts.
    EXPECT_EQ(ports->list_outputs().size(), 2u);
    clock.advance(2.5);
    ports->list_outputs(); // starts the refresh, answers at once
    EXPECT_TRUE(test::wait_until([&] { return ports->list_outputs().size() == 3u; }));

    // A failing system keeps the old lists.
    backend.set_list_failure(true);
    EXPECT_FALSE(ports->refresh_cache());
    EXPECT_EQ(ports->list_inputs().size(), 3u);
}

TEST_F(MidiPortsTest, VanishedPortsAreReported) {
    auto ports = make();
    std::vector<std::pair<MidiPorts::PortKind, std::string>> lost;
    ports->set_lost_listener(
        [&](MidiPorts::PortKind kind, const std::string& name) { lost.emplace_back(kind, name); });
    ports->connect_input("kbd A");
    ports->connect_output("synth A");
    ports->connect_output("synth B");
    backend.remove_port("synth A");
    backend.remove_port("kbd A");
    ASSERT_TRUE(ports->refresh_cache());
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_EQ(lost[0], std::make_pair(MidiPorts::PortKind::output, std::string("synth A")));
    EXPECT_EQ(lost[1], std::make_pair(MidiPorts::PortKind::input, std::string("kbd A")));
    // The output is gone at once; the input is left to the listener.
    EXPECT_EQ(ports->get_active_outputs(), std::vector<std::string>{"synth B"});
    EXPECT_EQ(ports->primary_output_name(), "synth B");
    EXPECT_EQ(ports->get_active_inputs(), std::vector<std::string>{"kbd A"});
    // The vanished output stays in the recorded selection: the next start looks for it.
    ports->close_all();
    EXPECT_EQ(saved()["active_outputs"], nlohmann::json::array({"synth B", "synth A"}));
}

// A chosen port that is absent (vanished, or missing since the start) is reported when the
// system offers it again, and reopens only while it is still chosen.
TEST_F(MidiPortsTest, ChosenPortsThatComeBackAreReportedAndReopenedWhileChosen) {
    prefs.save_midi_prefs(std::string("kbd A"), std::string("synth A"),
                          std::vector<std::string>{"kbd A", "kbd late"},
                          std::vector<std::string>{"synth A", "synth late"});
    auto ports = make();
    std::vector<std::pair<MidiPorts::PortKind, std::string>> back;
    ports->set_back_listener(
        [&](MidiPorts::PortKind kind, const std::string& name) { back.emplace_back(kind, name); });
    std::vector<std::string> retargeted;
    ports->set_retarget_hook([&](const std::string& name) { retargeted.push_back(name); });
    ASSERT_TRUE(ports->connect_input("kbd A").ok);
    ASSERT_TRUE(ports->connect_output("synth A").ok);
    ASSERT_TRUE(ports->refresh_cache());
    EXPECT_TRUE(back.empty());

    backend.add_input("kbd late");
    backend.add_output("synth late");
    ASSERT_TRUE(ports->refresh_cache());
    using Kind = MidiPorts::PortKind;
    EXPECT_EQ(back, (std::vector<std::pair<Kind, std::string>>{{Kind::input, "kbd late"},
                                                               {Kind::output, "synth late"}}));
    EXPECT_EQ(ports->reconnect_input("kbd late"), (PortResult{true, "kbd late"}));
    // Let go of by the user before the reopening came round: it stays closed and unchosen.
    EXPECT_TRUE(ports->disconnect_output("synth late", {}).ok);
    EXPECT_EQ(ports->reconnect_output("synth late"), (PortResult{false, ""}));
    EXPECT_FALSE(backend.is_open_output("synth late"));
    // An open port is not a lost one.
    EXPECT_EQ(ports->reconnect_input("kbd A"), (PortResult{false, ""}));
    EXPECT_EQ(ports->get_active_inputs(), (std::vector<std::string>{"kbd A", "kbd late"}));
    EXPECT_TRUE(ports->lost_inputs().empty());
    EXPECT_TRUE(ports->lost_outputs().empty());
    EXPECT_EQ(saved()["active_inputs"], nlohmann::json::array({"kbd A", "kbd late"}));
    EXPECT_EQ(saved()["active_outputs"], nlohmann::json::array({"synth A"}));

    // The only input vanishes and comes back: reopened, primary again, the bindings follow it;
    // a port that fails to open stays chosen and is reported again at the next listing.
    EXPECT_TRUE(ports->disconnect_input("kbd late").ok);
    backend.remove_port("kbd A");
    ASSERT_TRUE(ports->refresh_cache());
    EXPECT_EQ(ports->lost_inputs(), std::vector<std::string>{"kbd A"});
    EXPECT_FALSE(ports->primary_input_name());
    back.clear();
    retargeted.clear();
    backend.add_input("kbd A");
    backend.set_open_failure("kbd A", true);
    ASSERT_TRUE(ports->refresh_cache());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_FALSE(ports->reconnect_input("kbd A").ok);
    EXPECT_EQ(ports->lost_inputs(), std::vector<std::string>{"kbd A"});
    backend.set_open_failure("kbd A", false);
    ASSERT_TRUE(ports->refresh_cache());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1], std::make_pair(Kind::input, std::string("kbd A")));
    EXPECT_EQ(ports->reconnect_input("kbd A"), (PortResult{true, "kbd A"}));
    EXPECT_EQ(ports->primary_input_name(), "kbd A");
    EXPECT_EQ(retargeted, std::vector<std::string>{"kbd A"});
}

// The periodic listing runs while something is open or chosen but absent, and not otherwise.
TEST_F(MidiPortsTest, PortsToWatchAreTheOpenAndTheChosenButAbsent) {
    auto ports = make();
    EXPECT_FALSE(ports->has_ports_to_watch());
    ASSERT_TRUE(ports->connect_output("synth A").ok);
    EXPECT_TRUE(ports->has_ports_to_watch());
    backend.remove_port("synth A");
    ASSERT_TRUE(ports->refresh_cache());
    EXPECT_TRUE(ports->get_active_outputs().empty());
    EXPECT_TRUE(ports->has_ports_to_watch());
    EXPECT_TRUE(ports->disconnect_output("synth A", {}).ok);
    EXPECT_FALSE(ports->has_ports_to_watch());

    prefs.save_midi_prefs(std::nullopt, std::nullopt, std::vector<std::string>{"kbd later"},
                          std::vector<std::string>{});
    EXPECT_TRUE(make()->has_ports_to_watch());
}

// ---- the program's own ports ----------------------------------------------------------------

namespace {
struct CountingWaker final : InputWaker {
    void wake() noexcept override { ++wakes; }
    std::atomic<int> wakes{0};
};
} // namespace

TEST_F(MidiPortsTest, OwnPortsStayOutOfTheSelectionWhileTheSettingIsRecorded) {
    // A file of an older program: the setting is off and its keys come back unchanged.
    prefs.save_midi_prefs(std::string("kbd A"), std::string("synth A"),
                          std::vector<std::string>{"kbd A"}, std::vector<std::string>{"synth A"});
    {
        auto ports = make();
        EXPECT_FALSE(ports->virtual_ports_enabled());
        EXPECT_EQ(ports->virtual_port_names().in, "");
        ASSERT_TRUE(ports->record_virtual_setting(true));
        EXPECT_EQ(saved(), (nlohmann::json{{"in", "kbd A"},
                                           {"out", "synth A"},
                                           {"active_inputs", {"kbd A"}},
                                           {"active_outputs", {"synth A"}},
                                           {"virtual_ports", true}}));
        // Opened before any chosen port: they still never become primary.
        EXPECT_EQ(ports->open_virtual_ports(), (PortResult{true, "Orlune in, Orlune out"}));
        EXPECT_EQ(ports->open_virtual_ports(), (PortResult{true, ""}));
        ASSERT_TRUE(ports->connect_input("kbd B").ok);
        ASSERT_TRUE(ports->connect_output("synth B").ok);
        EXPECT_EQ(ports->primary_input_name(), "kbd B");
        EXPECT_EQ(ports->primary_output_name(), "synth B");
        EXPECT_EQ(ports->get_active_inputs(), std::vector<std::string>{"kbd B"});
        EXPECT_EQ(ports->get_active_outputs(), std::vector<std::string>{"synth B"});
        const auto names = ports->virtual_port_names();
        EXPECT_EQ(names.in, "Orlune in");
        EXPECT_EQ(names.out, "Orlune out");
        // The system's lists never offer them, and the vanished-port check leaves them alone.
        EXPECT_EQ(ports->list_inputs(), (std::vector<std::string>{"kbd A", "kbd B", "kbd C"}));
        EXPECT_EQ(ports->list_outputs(), (std::vector<std::string>{"synth A", "synth B"}));
        ASSERT_TRUE(ports->refresh_cache());
        EXPECT_TRUE(backend.is_open_input("Orlune in"));
        EXPECT_TRUE(backend.is_open_output("Orlune out"));
        ports->close_all();
        EXPECT_FALSE(backend.is_open_input("Orlune in"));
        EXPECT_FALSE(backend.is_open_output("Orlune out"));
    }
    // The saved ports never opened here stay chosen; the own ones are never written.
    auto j = saved();
    EXPECT_EQ(j["active_inputs"], nlohmann::json::array({"kbd B", "kbd A"}));
    EXPECT_EQ(j["active_outputs"], nlohmann::json::array({"synth B", "synth A"}));
    EXPECT_EQ(j["virtual_ports"], true);
    EXPECT_TRUE(make()->virtual_ports_enabled());

    // Switched off: recorded at once, and the ports close only when asked to.
    auto ports = make();
    ASSERT_TRUE(ports->open_virtual_ports().ok);
    ASSERT_TRUE(ports->record_virtual_setting(false));
    EXPECT_EQ(saved()["virtual_ports"], false);
    EXPECT_TRUE(backend.is_open_output("Orlune out"));
    EXPECT_TRUE(ports->close_virtual_ports({}).ok);
    EXPECT_FALSE(backend.is_open_output("Orlune out"));
    EXPECT_EQ(ports->virtual_port_names().out, "");
}

TEST_F(MidiPortsTest, OwnOutputGetsWhatEveryOutputGetsAndStaysWhenASendFails) {
    auto ports = make();
    std::vector<std::string> lost;
    ports->set_lost_listener([&](MidiPorts::PortKind, const std::string& n) { lost.push_back(n); });
    ASSERT_TRUE(ports->open_virtual_ports().ok);
    // Only the own output is open: that is an output.
    EXPECT_TRUE(ports->has_outputs());
    EXPECT_FALSE(ports->has_ports_to_watch()); // nothing the listing could find
    ASSERT_TRUE(ports->connect_output("synth A").ok);
    ports->send_to_all(MidiMessage::note_on(2, 60, 100));
    EXPECT_EQ(backend.sent("Orlune out"),
              std::vector<MidiMessage>{MidiMessage::note_on(2, 60, 100)});
    EXPECT_EQ(backend.sent("synth A"), backend.sent("Orlune out"));
    EXPECT_EQ(ports->output_port("Orlune out").get() != nullptr, true);

    // A refused send drops a chosen output, never the own one.
    backend.set_send_failure("Orlune out", true);
    ports->send_to_all(MidiMessage::note_off(2, 60, 0));
    EXPECT_TRUE(lost.empty());
    EXPECT_TRUE(ports->output_port("Orlune out"));
    backend.set_send_failure("Orlune out", false);

    // Closing silences what sounds on the own output, as disconnecting an output does.
    backend.clear_all_sent();
    const SoundingNote notes[] = {{2, 60}};
    ASSERT_TRUE(ports->close_virtual_ports(notes).ok);
    const auto sent = backend.sent("Orlune out");
    ASSERT_EQ(sent.size(), 1u + 32u);
    EXPECT_EQ(sent[0], MidiMessage::note_off(2, 60, 0));
    EXPECT_EQ(sent[1], MidiMessage::control_change(1, 123, 0));
    EXPECT_EQ(sent[32], MidiMessage::control_change(16, 120, 0));
    EXPECT_TRUE(backend.sent("synth A").empty());
    ports->close_all();
}

TEST_F(MidiPortsTest, OwnInputIsReadLikeAnyInputAndAPeerOnTheOutputIsToldOnce) {
    CountingWaker waker;
    MidiPorts ports(backend, &prefs, clock, &waker);
    ASSERT_TRUE(ports.connect_input("kbd A").ok);
    ASSERT_TRUE(ports.open_virtual_ports().ok);
    auto inputs = ports.input_snapshot();
    ASSERT_EQ(inputs->size(), 2u);
    EXPECT_EQ((*inputs)[1].name, "Orlune in");
    ASSERT_TRUE(backend.inject("Orlune in", MidiMessage::note_on(1, 64, 90)));
    EXPECT_GT(waker.wakes.load(), 0);
    MidiMessage m;
    ASSERT_TRUE((*inputs)[1].port->read(m));
    EXPECT_EQ(m, MidiMessage::note_on(1, 64, 90));

    EXPECT_FALSE(ports.take_virtual_peer_connected());
    const int wakes = waker.wakes.load();
    ASSERT_TRUE(backend.connect_peer_to_virtual_output());
    EXPECT_EQ(waker.wakes.load(), wakes + 1);
    auto own = ports.take_virtual_peer_connected();
    ASSERT_TRUE(own);
    EXPECT_EQ(own, ports.output_port("Orlune out"));
    EXPECT_FALSE(ports.take_virtual_peer_connected());

    // Closed, the own input leaves the snapshot and the chosen one stays.
    ASSERT_TRUE(ports.close_virtual_ports({}).ok);
    inputs = ports.input_snapshot();
    ASSERT_EQ(inputs->size(), 1u);
    EXPECT_EQ((*inputs)[0].name, "kbd A");
    EXPECT_FALSE(backend.connect_peer_to_virtual_output());
    ports.close_all();
}

TEST_F(MidiPortsTest, WithoutOwnPortsInTheSystemTheSettingIsRefused) {
    backend.set_virtual_support(false);
    auto ports = make();
    EXPECT_FALSE(ports->virtual_ports_supported());
    EXPECT_FALSE(ports->record_virtual_setting(true));
    EXPECT_FALSE(file_exists());
    set_language("en");
    EXPECT_EQ(ports->open_virtual_ports(),
              (PortResult{false, "The MIDI system in use cannot create ports of its own"}));
    set_language("nn");

    // A system that fails half-way leaves neither port open.
    backend.set_virtual_support(true);
    backend.set_open_failure("Orlune out", true);
    const auto result = ports->open_virtual_ports();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Feil ved oppretting av eigne portar: cannot open Orlune out");
    EXPECT_FALSE(backend.is_open_input("Orlune in"));
    EXPECT_EQ(ports->input_snapshot()->size(), 0u);
}
