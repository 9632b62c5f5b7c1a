// Two engines in one process (a plug-in host may load two copies): each keeps its own Tavren
// field, tonic and thru switch, so each plays exactly what it would play alone.
#include <algorithm>
#include <functional>

#include "engine_fixture.hpp"

namespace orlune::test {
// A named namespace: these short names would meet other files' in a unity batch.
namespace two_engines {

using Wire = std::vector<std::vector<std::uint8_t>>;

// One engine on its own in-memory MIDI system, data folder and clock.
struct Rig {
    TempDir dir;
    ManualClock clock;
    std::shared_ptr<MemoryMidiBackend> backend = std::make_shared<MemoryMidiBackend>();
    std::unique_ptr<Engine> engine;

    Rig() {
        backend->add_input("kbd");
        backend->add_output("synth");
        EngineConfig config;
        config.data_dir = dir.path();
        config.backend = backend;
        config.clock = &clock;
        config.start_glide_ticker = false;
        engine = std::make_unique<Engine>(config);
        engine->apply_saved_settings();
        engine->load_midi_bindings();
        engine->create_relay_system();
        engine->restore_last_mode(nullptr);
        engine->ports().connect_output("synth");
        backend->clear_all_sent();
    }
    void send(const MidiMessage& m) { engine->handle_message(m, "kbd", 1); }
    Wire wire() const { return backend->wire("synth"); }
};

using Step = std::function<void(Rig&)>;

Step press(int note) {
    return [note](Rig& r) { r.send(MidiMessage::note_on(1, note, 100)); };
}
Step release(int note) {
    return [note](Rig& r) { r.send(MidiMessage::note_off(1, note, 64)); };
}
Step wait(double seconds) {
    return [seconds](Rig& r) { r.clock.advance(seconds); };
}
Step modulation(int value) {
    return [value](Rig& r) { r.send(MidiMessage::control_change(1, 1, value)); };
}
// The relay timer's work for a while: an update every 10 ms.
Step relay_ticks(int count) {
    return [count](Rig& r) {
        for (int i = 0; i < count; ++i) {
            r.clock.advance(0.01);
            r.engine->relay_system()->update(r.clock.now());
        }
    };
}

struct Part {
    Step set_up;
    std::vector<Step> play;
};

// Tavren without a tonic, thru on. D and G# (no third between them, so the harmony relay
// lets the automat move) stay down after A is let go: the automat leaves C major for the
// nearest field D and G# support, F major (RF12); the tonic D would confine it to D major's
// neighbours and take D major (RF3). F then sounds over the retuned D and G#.
Part tavren_part() {
    return {[](Rig& r) {
                r.engine->activate_tavren_auto(nullptr);
                r.engine->set_thru_enabled(true);
            },
            {press(69), press(62), press(68), modulation(64), wait(0.1), release(69),
             relay_ticks(10), press(65), wait(0.5), release(62), release(68), release(65)}};
}

// A temperament with the tonic D, thru off.
Part temperament_part() {
    return {[](Rig& r) {
                r.engine->select_temperament("Werckmeister III", nullptr);
                r.engine->set_current_tonic(2);
                r.engine->set_thru_enabled(false);
            },
            {press(60), press(64), press(67), modulation(64), wait(0.1), release(64), wait(0.1),
             press(62), wait(0.5), release(60), release(67), release(62)}};
}

Wire alone(const Part& part) {
    Rig rig;
    part.set_up(rig);
    for (const Step& step : part.play)
        step(rig);
    return rig.wire();
}

bool has_modulation(const Wire& wire) {
    return std::any_of(wire.begin(), wire.end(), [](const std::vector<std::uint8_t>& m) {
        return m.size() == 3 && (m[0] & 0xF0) == 0xB0 && m[1] == 1;
    });
}

class TwoEnginesTest : public EngineTest {};

TEST_F(TwoEnginesTest, EachPlaysWhatItWouldPlayAlone) {
    const Part tavren = tavren_part();
    const Part temperament = temperament_part();
    const Wire tavren_alone = alone(tavren);
    const Wire temperament_alone = alone(temperament);
    // What sets the two apart reaches the outputs at all.
    ASSERT_TRUE(has_modulation(tavren_alone));
    ASSERT_FALSE(has_modulation(temperament_alone));

    Rig a;
    Rig b;
    tavren.set_up(a);
    temperament.set_up(b);
    const std::size_t steps = std::max(tavren.play.size(), temperament.play.size());
    for (std::size_t i = 0; i < steps; ++i) {
        if (i < tavren.play.size()) tavren.play[i](a);
        if (i < temperament.play.size()) temperament.play[i](b);
    }
    EXPECT_EQ(a.wire(), tavren_alone);
    EXPECT_EQ(a.engine->tavren_field(), PitchField::RF12);
    EXPECT_EQ(b.wire(), temperament_alone);
    EXPECT_TRUE(a.engine->thru_enabled());
    EXPECT_FALSE(b.engine->thru_enabled());
    EXPECT_FALSE(a.engine->tavren_state().tonic());
    EXPECT_EQ(b.engine->tavren_state().tonic(), 2);
}

} // namespace two_engines
} // namespace orlune::test
