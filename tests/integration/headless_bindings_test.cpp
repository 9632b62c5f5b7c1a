// MIDI bindings on real JACK ports: the headless program acting on bound messages, and a learn
// request armed through the engine API binding the next controller.
#include "integration/headless_fixture.hpp"

#include "engine/engine.hpp"
#include "engine/engine_api.hpp"
#include "midi/rtmidi_backend.hpp"

using namespace orlune;
using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

TEST_F(HeadlessMidi, BoundControllerAndKeySwitchTheTuning) {
    std::filesystem::create_directories(data_dir() / "midi_binding_presets");
    write_json(data_dir() / "midi_binding_presets" / "current.json",
               {{"*|control_change:1:20", {{"temper", "Werckmeister III"}}},
                {"*|note_on:1:36", {{"temper", "Tavren"}}}});
    auto orlune = start();
    synth->clear();
    kbd->cc(20, 127);
    // The next note proves the temperament: G# is 7.82 cents low in Werckmeister III.
    ASSERT_TRUE(wait_until([&] {
        kbd->note_on(68, 100);
        kbd->note_off(68);
        for (const auto& b : synth->received())
            if (b == bend_wire(2, wire_for_cents(-7.82))) return true;
        return false;
    }));
    // Written by the background writer: the worker never waits for the disk.
    EXPECT_TRUE(
        wait_until([&] { return read_json("last_tuning.json")["mode"] == "Werckmeister III"; }));

    std::this_thread::sleep_for(200ms); // the last probe notes are through
    synth->clear();
    kbd->note_on(36, 100); // bound: does not sound, switches to Tavren
    kbd->note_off(36);
    kbd->note_on(64, 100); // E4 in the Tavren mode: the low variant
    ASSERT_TRUE(synth->wait_for_count(2));
    std::this_thread::sleep_for(100ms);
    const auto got = synth->received();
    for (const auto& b : got)
        EXPECT_FALSE(b.size() == 3 && (b[0] & 0xF0) == 0x90 && b[1] == 36) << "key 36 sounded";
    EXPECT_EQ(got[0], bend_wire(2, wire_for_cents(-13.6862864)));
    EXPECT_TRUE(wait_until([&] { return read_json("last_tuning.json")["mode"] == "Tavren"; }));
    orlune->signal(SIGTERM);
    EXPECT_EQ(orlune->wait(10s), 0) << orlune->output();
}

TEST_F(HeadlessMidi, LearnThroughTheEngineApiBindsTheNextController) {
    ScopedEnv api("ORLUNE_MIDI_API", std::string("jack"));
    EngineConfig config;
    config.data_dir = data_dir();
    config.backend = make_rtmidi_backend();
    Engine engine(config);
    engine.apply_saved_settings();
    engine.load_midi_bindings();
    engine.create_relay_system();
    engine.restore_last_mode(nullptr);
    engine.start_worker(nullptr);
    engine.create_glide_manager();
    engine.queue_saved_ports();
    ASSERT_TRUE(synth->wait_for_count(112)); // both ports are open

    EngineApi window_side(engine, nullptr);
    window_side.start_midi_learn({{"temper", "Pythagorean"}});
    std::this_thread::sleep_for(100ms); // the worker flushes what was waiting
    kbd->cc(21, 64);
    ASSERT_TRUE(wait_until([&] { return !window_side.get_midi_learn_status().empty(); }));
    const std::string device = kbd->name();
    EXPECT_EQ(window_side.get_midi_learn_status(),
              "Binda " + device + "|control_change:1:21, *|control_change:1:21");
    const auto saved =
        nlohmann::json::parse(read_text_file(data_dir() / "midi_binding_presets" / "current.json"));
    EXPECT_EQ(saved[device + "|control_change:1:21"]["temper"], "Pythagorean");
    // And it acts from the next message on.
    kbd->cc(21, 10);
    EXPECT_TRUE(wait_until([&] { return engine.tuning()->mode_name == "Pythagorean"; }));
    engine.shutdown();
}

} // namespace
