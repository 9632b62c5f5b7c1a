#include "engine_fixture.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

using namespace orlune;
using namespace orlune::test;

TEST_F(EngineTest, FixedModeTargetsGiveOutNoteAndBend) {
    struct Case {
        const char* what;
        int key;
        double delta; // target above the key's equal-tempered pitch
        int out_note;
        double bend;
    } cases[] = {
        {"equal temperament", 60, 0.0, 60, 0.0},
        {"70 above: next note, -30", 60, 70.0, 61, -30.0},
        {"exactly 50 above stays", 60, 50.0, 60, 50.0},
        {"150 above: ties to even", 60, 150.0, 62, -50.0},
        {"50 below stays", 60, -50.0, 60, -50.0},
        {"120 below", 60, -120.0, 59, -20.0},
        {"top key cannot go higher", 127, 80.0, 127, 80.0},
        {"bottom key cannot go lower", 0, -180.0, 0, -180.0},
        {"absurd target clamps", 64, 1e9, 127, 4800.0},
    };
    for (const auto& c : cases) {
        make_engine();
        const int step = c.key % 12;
        set_targets(equal_with(step, 100.0 * step + c.delta));
        press(c.key, 90);
        auto out = sent();
        ASSERT_EQ(out.size(), 2u) << c.what;
        EXPECT_EQ(out[0], bend_cents(2, c.bend)) << c.what; // the bend goes before the note
        EXPECT_EQ(out[1], MidiMessage::note_on(2, c.out_note, 90)) << c.what;
        auto on = sink.of<UiOn>();
        ASSERT_EQ(on.size(), 1u);
        EXPECT_EQ(on[0].note, c.key);
        EXPECT_EQ(on[0].out_note, c.out_note);
        EXPECT_DOUBLE_EQ(on[0].cents, c.delta) << c.what;
        sink.clear();
    }
}

TEST_F(EngineTest, TonicAndReferencePitchShiftTheTargets) {
    make_engine();
    // Targets by step above D: step 2 (E above D) is 14 cents sharp.
    set_targets(equal_with(2, 214.0));
    engine->set_current_tonic(2);
    engine->update_tuning([](TuningSnapshot& t) { t.a4_hz = 440.0 * std::exp2(7.85 / 1200.0); });
    press(64); // E: step 2 above D
    press(62); // D: step 0
    auto out = sent();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], bend_cents(2, 14.0 + 7.85));
    EXPECT_EQ(out[2], bend_cents(3, 7.85));
    auto notes = engine->active_notes_snapshot();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes.entries[0].note, 64);                  // creation order
    EXPECT_DOUBLE_EQ(notes.entries[0].record.cents, 14.0); // shown without the A4 offset
    EXPECT_EQ(notes.entries[0].record.note_name(), "E");
}

TEST_F(EngineTest, SixteenthNoteIsDroppedAndItsReleaseIgnored) {
    make_engine();
    for (int i = 0; i < 15; ++i)
        press(40 + i);
    EXPECT_EQ(engine->channel_pool().free_count(), 0);
    backend->clear_all_sent();
    sink.clear();
    press(80);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(sink.events().empty());
    release(80);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(engine->active_notes_snapshot().size(), 15u);
    // Releasing one frees its channel for the next note, lowest first.
    release(45); // channel 7
    backend->clear_all_sent();
    press(81);
    EXPECT_EQ(sent().back(), MidiMessage::note_on(7, 81, 100));
}

TEST_F(EngineTest, RetriggerEndsTheOldNoteFirst) {
    make_engine();
    press(60);
    press(60, 80);
    auto out = sent();
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[2], MidiMessage::note_off(2, 60, 64));
    EXPECT_EQ(out[4], MidiMessage::note_on(2, 60, 80)); // the freed channel is reused
    EXPECT_EQ(sink.of<UiOff>().size(), 0u);             // no "off" on retrigger
    EXPECT_EQ(engine->active_count(0), 1);
    release(60);
    EXPECT_EQ(engine->active_count(0), 0);
    EXPECT_EQ(engine->channel_pool().free_count(), 15);
}

TEST_F(EngineTest, SustainPedalHoldsAndReleasesOnTheRightChannels) {
    make_engine();
    press(60);
    press(64);
    pedal(64); // down
    release(60);
    release(64);
    release(64); // a second release of a held key changes nothing
    auto notes = engine->active_notes_snapshot();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(notes.entries[0].record.held);
    EXPECT_EQ(engine->active_count(4), 0);
    backend->clear_all_sent();
    press(67); // still sounds while the pedal is down
    pedal(63); // up
    auto out = sent();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[2], MidiMessage::note_off(2, 60, 64));
    EXPECT_EQ(out[3], MidiMessage::note_off(3, 64, 64));
    EXPECT_EQ(engine->active_notes_snapshot().size(), 1u);
    auto sustain = sink.of<UiSustain>();
    ASSERT_EQ(sustain.size(), 2u);
    EXPECT_TRUE(sustain[0].down);
    EXPECT_FALSE(sustain[1].down);
    EXPECT_EQ(sink.of<UiOff>().size(), 2u);
    // A second pedal-up changes nothing.
    backend->clear_all_sent();
    pedal(0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(sink.of<UiSustain>().size(), 2u);
}

TEST_F(EngineTest, HeldKeyPressedAgainIsRetriggered) {
    make_engine();
    press(60);
    pedal(127);
    release(60);
    press(60); // retrigger of a held note
    pedal(0);  // the new note is not pending any more
    auto notes = engine->active_notes_snapshot();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_FALSE(notes.entries[0].record.held);
    EXPECT_EQ(engine->active_count(0), 1);
    release(60);
    EXPECT_EQ(engine->channel_pool().free_count(), 15);
}

TEST_F(EngineTest, PressureAndTimbreControllers) {
    make_engine();
    press(60);
    backend->clear_all_sent();
    send(MidiMessage::poly_pressure(1, 60, 77));
    send(MidiMessage::poly_pressure(1, 61, 55)); // not sounding: nothing
    send(MidiMessage::control_change(5, 74, 99));
    send(MidiMessage::pitch_bend_wire(1, 12000)); // the engine makes its own bends
    send(MidiMessage::program_change(1, 4));
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{MidiMessage::channel_pressure(2, 77),
                                                MidiMessage::control_change(1, 74, 99)}));
}

TEST_F(EngineTest, ThruPassesControllersOnTheirOwnChannel) {
    make_engine();
    engine->set_thru_enabled(true);
    send(MidiMessage::control_change(3, 1, 42));
    send(MidiMessage::control_change(3, 74, 42));
    send(MidiMessage::pitch_bend_wire(3, 100));
    send(MidiMessage::control_change(1, 64, 127)); // passed and acted on
    EXPECT_EQ(sent(), (std::vector<MidiMessage>{MidiMessage::control_change(3, 1, 42),
                                                MidiMessage::control_change(1, 74, 42),
                                                MidiMessage::control_change(1, 64, 127)}));
    EXPECT_TRUE(engine->sustain_down());
    // A program change passes even when it is bound to an action, and the action applies.
    engine->bindings().bind("*|program_change:2:9", {{"tonic", "D"}});
    backend->clear_all_sent();
    send(MidiMessage::program_change(2, 9));
    std::vector<MidiMessage> program{MidiMessage::program_change(2, 9)};
    for (int ch = 3; ch <= 16; ++ch)
        program.push_back(MidiMessage::program_change(ch, 9));
    EXPECT_EQ(sent(), program); // and reaches the other member channels
    EXPECT_EQ(engine->get_current_tonic(), 2);
    engine->set_thru_enabled(false);
    backend->clear_all_sent();
    send(MidiMessage::control_change(3, 1, 43));
    EXPECT_TRUE(sent().empty());
}

TEST_F(EngineTest, BoundMessagesStopOrContinue) {
    make_engine();
    auto& b = engine->bindings();
    b.bind("kbd|note_on:1:36", {{"tonic", "E"}});
    b.bind("*|control_change:1:74", {{"tonic", "F"}});
    b.bind("*|control_change:1:64", {{"tonic", "G"}});
    b.bind("*|control_change:1:7", {{"tonic", "A"}});
    b.bind("*|program_change:1:2", {{"tonic", "B"}});
    press(36);
    EXPECT_EQ(engine->get_current_tonic(), 4);
    engine->set_current_tonic(std::nullopt);
    release(36); // both edges act...
    EXPECT_EQ(engine->get_current_tonic(), 4);
    EXPECT_TRUE(sent().empty());                  // ...and a bound note does not sound
    send(MidiMessage::control_change(1, 74, 10)); // bound 74: done
    EXPECT_EQ(engine->get_current_tonic(), 5);
    send(MidiMessage::control_change(1, 64, 127)); // bound 64: done, pedal untouched
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(engine->sustain_down());
    EXPECT_EQ(engine->get_current_tonic(), 7);
    // A bound controller other than 64 and 74 acts and carries on (here: nothing more).
    send(MidiMessage::control_change(1, 7, 10));
    EXPECT_EQ(engine->get_current_tonic(), 9);
    // A port without a name is the device "*".
    engine->handle_message(MidiMessage::program_change(1, 2), "", 1);
    EXPECT_EQ(engine->get_current_tonic(), 11);
}

TEST_F(EngineTest, FailedActionCountsAsNoBinding) {
    struct BrokenWindow : RecordingSink {
        void refresh_mode_label() override { throw std::runtime_error("broken window"); }
    } broken;
    make_engine();
    engine->attach_window(&broken);
    engine->bindings().bind("kbd|note_on:1:40", {{"tonic", "D"}});
    press(40);
    EXPECT_EQ(sent().back(), MidiMessage::note_on(2, 40, 100)); // the note plays after all
    engine->attach_window(&sink);
}

TEST_F(EngineTest, LearnBindsTheNextMessage) {
    make_engine();
    engine->start_midi_learn({{"temper", "Pythagorean"}});
    release(50); // a release is not learned and the request stays
    EXPECT_TRUE(engine->midi_learn_pending());
    send(MidiMessage::control_change(1, 20, 1)); // captured, nothing else happens
    EXPECT_FALSE(engine->midi_learn_pending());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(engine->get_midi_learn_status(),
              "Binda kbd|control_change:1:20, *|control_change:1:20");
    EXPECT_EQ(sink.of<UiStatus>().back().text, engine->get_midi_learn_status());
    const auto saved =
        nlohmann::json::parse(read_text_file(dir.path() / "midi_binding_presets" / "current.json"));
    EXPECT_EQ(saved["*|control_change:1:20"]["temper"], "Pythagorean");
    // The binding works from the next message on.
    send(MidiMessage::control_change(1, 20, 90));
    EXPECT_EQ(engine->tuning()->mode_name, "Pythagorean");
    press(60);
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(EngineTest, LearnWindowTakesRepeatsAndDropsTheRest) {
    make_engine();
    engine->ports().connect_input("kbd");
    engine->start_midi_learn({{"tonic", "C"}});
    backend->inject("kbd", MidiMessage::note_on(1, 61, 100)); // waiting before the request
    engine->run_worker_pass();                                // flushed, not learned
    backend->inject("kbd", MidiMessage::note_on(1, 64, 90));
    backend->inject("kbd", MidiMessage::note_on(1, 67, 90)); // foreign: dropped
    backend->inject("kbd", MidiMessage::note_off(1, 64, 0)); // the release of the same key
    engine->run_worker_pass();
    EXPECT_EQ(engine->get_midi_learn_status(), "Binda kbd|note_on:1:64");
    EXPECT_TRUE(sent().empty()); // nothing of it sounded
    const auto map = engine->bindings().get_map();
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.contains("kbd|note_on:1:64"));
}

TEST_F(EngineTest, GlideEntryPointsFollowTheMode) {
    make_engine();
    engine->create_glide_manager();
    GlideManager* glide = engine->glide_manager();
    ASSERT_NE(glide, nullptr);
    engine->set_glide_enabled(true);
    // The fixed mode sends directly, even with glides on.
    engine->glide_set_target(5, 20.0);
    EXPECT_EQ(sent(), std::vector<MidiMessage>{bend_cents(5, 20.0)});
    EXPECT_FALSE(glide->has_value(5));

    engine->update_tuning([](TuningSnapshot& t) { t.mode = TuningMode::tavren; });
    backend->clear_all_sent();
    engine->glide_set_now(5, 10.0); // through the manager: sent at once
    engine->glide_set_target(5, 30.0);
    EXPECT_EQ(sent(), std::vector<MidiMessage>{bend_cents(5, 10.0)});
    EXPECT_TRUE(glide->has_value(5));
    // With glides off, the target is sent at once even in an adaptive mode.
    engine->set_glide_enabled(false);
    engine->glide_set_target(6, -12.0);
    EXPECT_EQ(sent().back(), bend_cents(6, -12.0));
}

TEST_F(EngineTest, NoteOffWithSnapBackAndGlideCleared) {
    make_engine();
    engine->create_glide_manager();
    engine->set_snap_back_and_save(true);
    press(61);
    backend->clear_all_sent();
    release(61);
    EXPECT_EQ(sent(),
              (std::vector<MidiMessage>{MidiMessage::note_off(2, 61, 64), bend_cents(2, 0.0)}));
    EXPECT_FALSE(engine->glide_manager()->has_value(2));
    EXPECT_EQ(sink.of<UiOff>().size(), 1u);
}

TEST_F(EngineTest, VariantCacheFollowsTheClassCount) {
    make_engine();
    // The selector gives the field's tonic its middle variant.
    engine->tavren_state().set_field(PitchField::RF1);
    press(60); // fixed mode without a tonic: the selector's answer is cached per class
    press(72);
    EXPECT_EQ(engine->cached_variant(0), 1);
    EXPECT_EQ(engine->active_notes_snapshot().entries[1].record.variant, 1);
    press(61); // C# over C in "C-dur": the allowed variant nearest to pure wins (the high one)
    EXPECT_EQ(engine->cached_variant(1), 2);
    release(60);
    EXPECT_EQ(engine->cached_variant(0), 1);
    release(72); // the class falls silent: forgotten outside the Tavren mode
    EXPECT_EQ(engine->cached_variant(0), std::nullopt);
    // With a tonic in the fixed mode the cache is not touched.
    engine->set_current_tonic(0);
    press(60);
    EXPECT_EQ(engine->cached_variant(0), std::nullopt);
}

TEST_F(EngineTest, ConsonanceBranchStartsAtTheOffset) {
    make_engine();
    engine->update_tuning([](TuningSnapshot& t) {
        t.mode = TuningMode::mild_consonance;
        t.a4_hz = 440.0 * std::exp2(-31.77 / 1200.0);
    });
    press(57, 70);
    const auto out = sent();
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], bend_cents(2, -31.77));
    EXPECT_EQ(out[1], MidiMessage::note_on(2, 57, 70));
    auto on = sink.of<UiOn>();
    ASSERT_EQ(on.size(), 1u);
    EXPECT_NEAR(on[0].cents, -31.77, 1e-9);
    EXPECT_EQ(on[0].variant, 0);
    // The consonance retune runs after the note-on, the note-off and every pedal message.
    EXPECT_EQ(sink.of<UiUpdate>().size(), 1u);
    press(61);
    EXPECT_EQ(sink.of<UiUpdate>().size(), 3u);
    release(61);
    EXPECT_EQ(sink.of<UiUpdate>().size(), 4u);
    pedal(0);
    EXPECT_EQ(sink.of<UiUpdate>().size(), 5u);
}

// The program's own ports, played by the worker: the set-up at creation and when a peer
// connects, a note into the own input retuned on every output, and switching off silencing
// the own output and ending what came through it.
TEST_F(EngineTest, OwnPortsCarryRetunedNotesAndCloseLikeAPort) {
    make_engine();
    set_targets(equal_with(0, 30.0));
    engine->set_virtual_ports(true);
    // Recorded at once, before the worker has opened anything.
    EXPECT_TRUE(engine->virtual_ports_enabled());
    EXPECT_EQ(read_json(dir / "midi_ports.json")["virtual_ports"], true);
    engine->run_worker_pass();
    EXPECT_EQ(engine->virtual_port_names().out, "Orlune out");
    EXPECT_EQ(backend->sent("Orlune out"), mpe_setup_messages());
    EXPECT_TRUE(backend->sent("synth").empty());

    backend->clear_all_sent();
    ASSERT_TRUE(backend->connect_peer_to_virtual_output());
    engine->run_worker_pass();
    EXPECT_EQ(backend->sent("Orlune out"), mpe_setup_messages());
    EXPECT_TRUE(backend->sent("synth").empty());

    backend->clear_all_sent();
    ASSERT_TRUE(backend->inject("Orlune in", MidiMessage::note_on(1, 60, 100)));
    engine->run_worker_pass();
    const std::vector<MidiMessage> played{bend_cents(2, 30.0), MidiMessage::note_on(2, 60, 100)};
    EXPECT_EQ(backend->sent("synth"), played);
    EXPECT_EQ(backend->sent("Orlune out"), played);

    backend->clear_all_sent();
    sink.clear();
    engine->set_virtual_ports(false);
    engine->run_worker_pass();
    EXPECT_FALSE(backend->is_open_input("Orlune in"));
    EXPECT_FALSE(backend->is_open_output("Orlune out"));
    const auto own = backend->sent("Orlune out");
    ASSERT_EQ(own.size(), 33u);
    EXPECT_EQ(own[0], MidiMessage::note_off(2, 60, 0));
    EXPECT_EQ(backend->sent("synth"), std::vector<MidiMessage>{MidiMessage::note_off(2, 60, 64)});
    EXPECT_TRUE(engine->active_notes_snapshot().empty());
    ASSERT_EQ(sink.of<UiOff>().size(), 1u);
    EXPECT_EQ(sink.of<UiOff>()[0].note, 60);
    EXPECT_EQ(read_json(dir / "midi_ports.json")["virtual_ports"], false);
}

// "Has an output" counts the own output: the last chosen synthesiser vanishing does not end the
// notes while the own output still carries them; the own ports closing then does.
TEST_F(EngineTest, OwnOutputCountsAsAnOutputUntilItCloses) {
    make_engine();
    engine->set_virtual_ports(true);
    engine->run_worker_pass();
    press(60);
    backend->remove_port("synth");
    ASSERT_TRUE(engine->ports().refresh_cache());
    engine->run_worker_pass();
    EXPECT_TRUE(engine->get_active_midi_outputs().empty());
    EXPECT_EQ(engine->active_notes_snapshot().size(), 1u);

    engine->set_virtual_ports(false);
    engine->run_worker_pass();
    EXPECT_TRUE(engine->active_notes_snapshot().empty());
    EXPECT_EQ(sink.of<UiOff>().size(), 1u);
}

// Where the MIDI system has no own ports (Windows) nothing is recorded and the window is told.
TEST_F(EngineTest, OwnPortsRefusedWhereTheSystemHasNone) {
    backend->set_virtual_support(false);
    make_engine();
    engine->set_virtual_ports(true);
    EXPECT_FALSE(engine->virtual_ports_enabled());
    ASSERT_EQ(sink.of<UiStatus>().size(), 1u);
    EXPECT_EQ(sink.of<UiStatus>()[0].text, "MIDI-systemet i bruk kan ikkje lage eigne portar");
    engine->run_worker_pass();
    EXPECT_FALSE(backend->is_open_output("Orlune out"));
}

// How a key was let go reaches both kinds of output as it came: a note-off with its release
// velocity, a note-on with velocity 0 as one; a note the pedal held ends at the pedal's release
// the way its key was let go; a note Orlune ends itself carries 64 ("no release velocity").
TEST_F(EngineTest, ReleaseVelocityReachesMpeAndMtsOutputs) {
    using M = MidiMessage;
    struct Case {
        const char* what;
        std::vector<M> played; // on channel 4 of the keyboard
        M mpe_end;             // on member channel 2
        M mts_end;             // on the keyboard's own key and channel
    } cases[] = {
        {"note-off with a release velocity",
         {M::note_on(4, 60, 100), M::note_off(4, 60, 0x30)},
         M::note_off(2, 60, 0x30),
         M::note_off(4, 60, 0x30)},
        {"note-off with velocity 0",
         {M::note_on(4, 60, 100), M::note_off(4, 60, 0)},
         M::note_off(2, 60, 0),
         M::note_off(4, 60, 0)},
        {"note-on with velocity 0",
         {M::note_on(4, 60, 100), M::note_on(4, 60, 0)},
         M::note_on(2, 60, 0),
         M::note_on(4, 60, 0)},
        {"held by the pedal, ended by its release",
         {M::note_on(4, 60, 100), M::control_change(4, 64, 127), M::note_off(4, 60, 0x15),
          M::control_change(4, 64, 0)},
         M::note_off(2, 60, 0x15),
         M::note_off(4, 60, 0x15)},
        {"held, let go as a note-on with velocity 0",
         {M::note_on(4, 60, 100), M::control_change(4, 64, 127), M::note_on(4, 60, 0),
          M::control_change(4, 64, 0)},
         M::note_on(2, 60, 0),
         M::note_on(4, 60, 0)},
        {"struck again: ended by Orlune",
         {M::note_on(4, 60, 100), M::note_on(4, 60, 90)},
         M::note_off(2, 60, 64),
         M::note_off(4, 60, 64)},
    };
    auto ends = [](const std::vector<M>& sent) {
        std::vector<M> out;
        for (const M& m : sent)
            if (m.type() == MidiType::note_off ||
                (m.type() == MidiType::note_on && m.velocity() == 0))
                out.push_back(m);
        return out;
    };
    for (const Case& c : cases) {
        make_engine(false);
        engine->set_output_protocol("synth 2", OutputProtocol::mts);
        engine->connect_out("synth");
        engine->connect_out("synth 2");
        engine->run_worker_pass();
        backend->clear_all_sent();
        for (const M& m : c.played)
            send(m);
        EXPECT_EQ(ends(backend->sent("synth")), std::vector<M>{c.mpe_end}) << c.what;
        EXPECT_EQ(ends(backend->sent("synth 2")), std::vector<M>{c.mts_end}) << c.what;
        engine.reset();
    }
}

// A program or bank chosen on the keyboard reaches an MPE output's member channels, where the
// notes sound: thru's copy on the keyboard's channel first, then channels 2 to 16 (not twice),
// each message as it came, so bank select MSB, LSB and the program keep their order on every
// channel. An MTS output plays on the keyboard's channels and gets thru's copy only.
TEST_F(EngineTest, SoundChoicesReachEveryMemberChannelOfMpeOutputs) {
    using M = MidiMessage;
    auto everywhere = [](const M& m, int first) {
        std::vector<M> out{m.with_channel(first)};
        for (int ch = 2; ch <= 16; ++ch)
            if (ch != first) out.push_back(m.with_channel(ch));
        return out;
    };
    auto join = [](std::vector<std::vector<M>> parts) {
        std::vector<M> out;
        for (auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const M msb = M::control_change(1, 0, 1), lsb = M::control_change(1, 32, 2);
    const M program = M::program_change(1, 5);
    struct Case {
        const char* what;
        bool thru;
        std::vector<M> played;
        std::vector<M> mpe;
        std::vector<M> mts;
    } cases[] = {
        {"bank and program on channel 1",
         true,
         {msb, lsb, program},
         join({everywhere(msb, 1), everywhere(lsb, 1), everywhere(program, 1)}),
         {msb, lsb, program}},
        {"a keyboard on channel 3",
         true,
         {program.with_channel(3)},
         everywhere(program, 3),
         {program.with_channel(3)}},
        {"other controllers stay on their channel",
         true,
         {M::control_change(1, 7, 100), M::control_change(1, 31, 4)},
         {M::control_change(1, 7, 100), M::control_change(1, 31, 4)},
         {M::control_change(1, 7, 100), M::control_change(1, 31, 4)}},
        {"thru off: no program reaches any output", false, {msb, program}, {}, {}},
    };
    for (const Case& c : cases) {
        make_engine(false);
        engine->set_output_protocol("synth 2", OutputProtocol::mts);
        engine->connect_out("synth");
        engine->connect_out("synth 2");
        engine->run_worker_pass();
        engine->set_thru_enabled(c.thru);
        backend->clear_all_sent();
        for (const M& m : c.played)
            send(m);
        EXPECT_EQ(backend->sent("synth"), c.mpe) << c.what;
        EXPECT_EQ(backend->sent("synth 2"), c.mts) << c.what;
        engine.reset();
    }
}
