// The engine playing to an output set to MTS: the set-up, the key table before later notes, the
// single-note change before each note of the automatic modes, full polyphony, switching while
// notes sound, and the choice kept in midi_ports.json. An MPE output beside it plays the same
// notes, so that every key the MTS output tunes can be checked against the MPE pitch.
#include "engine_fixture.hpp"

#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "support/mts_synth.hpp"
#include "tuning/scala_file.hpp"

using namespace orlune;
using namespace orlune::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The MPE output as a synthesiser hears it: each channel's note and bend (48 semitones).
struct MpeModel {
    std::map<int, int> bend; // channel -> wire value
    std::map<int, int> note; // channel -> sounding out note
    void play(const std::vector<MidiMessage>& stream) {
        for (const auto& m : stream) {
            if (m.type() == MidiType::pitchwheel) bend[m.channel()] = m.pitch();
            if (m.type() == MidiType::note_on && m.velocity() > 0) note[m.channel()] = m.note();
            if (m.type() == MidiType::note_off ||
                (m.type() == MidiType::note_on && m.velocity() == 0))
                note.erase(m.channel());
        }
    }
    double semitones(int ch) const {
        const auto b = bend.find(ch);
        return note.at(ch) + (b == bend.end() ? 0 : b->second) * 48.0 / 8191.0;
    }
};

// 19 equal steps from middle C, no mapping: most keys far from their equal-tempered pitch.
ScaleTuning nineteen_tone_scale() {
    std::string scl = "! 19-edo.scl\n19 equal steps\n19\n";
    for (int i = 1; i < 19; ++i)
        scl += std::to_string(1200.0 * i / 19) + "\n";
    scl += "2/1\n";
    return make_scale_tuning(parse_scl(scl, "19-edo.scl"), std::nullopt, "19-edo.scl", "", 440.0);
}

class MtsEngine : public EngineTest {
protected:
    // The engine with "synth" speaking MTS (and "synth 2" MPE when both), connected as the
    // ports window connects: through the worker, which sends the set-ups.
    void start(bool both = false) {
        make_engine(false);
        engine->set_output_protocol("synth", OutputProtocol::mts);
        engine->connect_out("synth");
        if (both) engine->connect_out("synth 2");
        engine->run_worker_pass();
    }
    std::vector<Bytes> wire() const { return backend->wire("synth"); }
    MtsSynth mts_synth() const {
        MtsSynth s;
        s.play(wire());
        return s;
    }
    static bool is_sysex(const Bytes& m) { return !m.empty() && m[0] == 0xF0; }
    // The pitch every key should have in the tuning in force (fixed modes).
    double expected(int key) const {
        const auto t = engine->tuning();
        return key + (fixed_key_cents(*t, key).value_or(0.0) + t->global_offset_cents()) / 100.0;
    }
};

} // namespace

TEST_F(MtsEngine, FixedModesSendTheWholeTableBeforeTheNextNote) {
    start();
    MtsSynth synth = mts_synth();
    EXPECT_EQ(synth.single_note_messages, 8); // the set-up's table
    EXPECT_EQ(synth.program(1), 0);
    const auto setup = wire();
    EXPECT_TRUE(std::none_of(setup.begin(), setup.end(), [](const Bytes& m) {
        return !m.empty() && (m[0] & 0xF0) == 0xE0; // no bends from Orlune
    }));

    // A temperament change, a tonic, A4: each time every key arrives before a note.
    for (auto change : std::vector<std::function<void()>>{
             [&] { engine->select_temperament("Valotti (1754)", &sink); },
             [&] {
                 // The tuning moves with the tonic (a new tonal centre would keep every pitch).
                 engine->set_current_tonic(2);
                 engine->on_tonic_changed_with_pitch_field_update("D", &sink);
             },
             [&] { engine->set_a4_and_shift(442.0, &sink); }}) {
        backend->clear_all_sent();
        change();
        press(61);
        const auto sent = wire();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), (Bytes{0x90, 61, 100})); // its own key and channel
        synth = MtsSynth();
        synth.play(sent);
        // Whole tables (a change may publish more than one step), nothing at the note.
        EXPECT_GE(synth.single_note_messages, 8);
        EXPECT_EQ(synth.single_note_messages % 8, 0);
        for (int k = 0; k < 128; ++k)
            EXPECT_NEAR(synth.key_pitch(1, k), expected(k), 0.0001);
        release(61);
    }
}

TEST_F(MtsEngine, AutomaticModesTuneEachKeyJustBeforeItsNote) {
    start(/*both=*/true);
    engine->activate_tavren_auto(&sink);
    MtsSynth synth = mts_synth();
    MpeModel mpe;
    backend->clear_all_sent();
    for (int key : {60, 64, 67}) {
        send(MidiMessage::note_on(3, key, 90));
        const auto sent = wire();
        synth.play(sent);
        mpe.play(backend->sent("synth 2"));
        ASSERT_GE(sent.size(), 1u);
        EXPECT_EQ(sent.back(), (Bytes{0x92, static_cast<std::uint8_t>(key), 90}));
        backend->clear_all_sent();
    }
    // E sounds as the Tavren table has it (a pure third): its key was tuned just before.
    for (const auto& e : engine->active_notes_snapshot())
        EXPECT_NEAR(synth.key_pitch(3, e.note), mpe.semitones(e.record.channel), 0.006);
    EXPECT_LT(synth.key_pitch(3, 64), 63.9);
    EXPECT_TRUE(synth.faults.empty()) << synth.faults.front();
}

// Random playing in every mode with glides: after every step each sounding key of the MTS
// output is where the MPE output's note of it is (to the MPE bend's 0.59 cent).
TEST_F(MtsEngine, EverySoundingKeyFollowsItsNoteInEveryMode) {
    start(/*both=*/true);
    engine->create_glide_manager();
    engine->toggle_glide_and_save(true);
    sink.glide_box = true;
    std::mt19937 rng(7);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    MtsSynth synth = mts_synth();
    MpeModel mpe;
    backend->clear_all_sent();
    for (int i = 0; i < 1500; ++i) {
        const int key = 48 + pick(24);
        switch (pick(10)) {
        case 0:
        case 1:
        case 2: press(key); break;
        case 3:
        case 4: release(key); break;
        case 5: pedal(pick(2) * 127); break;
        case 6:
            clock.advance(0.01 * (1 + pick(20)));
            engine->glide_manager()->tick();
            engine->relay_system()->update(clock.now());
            break;
        case 7:
            switch (pick(5)) {
            case 0: engine->select_temperament("Werckmeister III", &sink); break;
            case 1: engine->activate_tavren_auto(&sink); break;
            case 2: engine->activate_mild_consonance(&sink); break;
            case 3: engine->activate_strict_consonance(&sink); break;
            default: engine->temper_intervals_12tet(&sink); break;
            }
            break;
        case 8: engine->set_a4_and_shift(430.0 + pick(20), &sink); break;
        default: engine->recalculate_tonal_center(std::string(note_names[pick(12)]), &sink);
        }
        synth.play(wire());
        mpe.play(backend->sent("synth 2"));
        backend->clear_all_sent();
        for (const auto& e : engine->active_notes_snapshot()) {
            if (!mpe.note.count(e.record.channel)) continue; // held, or a voice beyond MPE
            ASSERT_NEAR(synth.key_pitch(1, e.note), mpe.semitones(e.record.channel), 0.006)
                << "step " << i << " key " << e.note;
        }
    }
    EXPECT_TRUE(synth.faults.empty()) << synth.faults.front();
}

TEST_F(MtsEngine, PlaysMoreNotesThanTheMemberChannels) {
    start(/*both=*/true);
    for (int key = 40; key < 70; ++key)
        press(key);
    MtsSynth synth = mts_synth();
    std::size_t mts_notes = 0;
    for (int key = 40; key < 70; ++key)
        mts_notes += synth.sounds(1, key);
    EXPECT_EQ(mts_notes, 30u);
    std::size_t mpe_notes = 0;
    for (const auto& m : backend->sent("synth 2"))
        mpe_notes += m.type() == MidiType::note_on && m.velocity() > 0;
    EXPECT_EQ(mpe_notes, 15u); // the MPE synthesiser still gets what its channels hold
    for (int key = 40; key < 70; ++key)
        release(key);
    synth = mts_synth();
    EXPECT_EQ(synth.still_sounding(), 0u);
    EXPECT_EQ(engine->channel_pool().free_count(), 15);

    // Without an MTS output the sixteenth note finds no channel, as before.
    engine->set_output_protocol("synth", OutputProtocol::mpe);
    engine->run_worker_pass();
    for (int key = 40; key < 70; ++key)
        press(key);
    EXPECT_EQ(engine->active_notes_snapshot().size(), 15u);
}

TEST_F(MtsEngine, SwitchingWhileNotesSoundEndsThemFirst) {
    make_engine(false);
    engine->connect_out("synth");
    engine->run_worker_pass();
    engine->select_temperament("Valotti (1754)", &sink);
    press(60);
    press(64);
    backend->clear_all_sent();

    engine->set_output_protocol("synth", OutputProtocol::mts);
    engine->run_worker_pass();
    auto sent = backend->sent("synth");
    // The MPE notes end on their channels and everything is silenced before the set-up.
    const auto first_rpn = std::find_if(sent.begin(), sent.end(), [](const MidiMessage& m) {
        return m.type() == MidiType::control_change && m.control() == 100 && m.value() == 4;
    });
    ASSERT_NE(first_rpn, sent.end());
    const auto offs = std::count_if(sent.begin(), first_rpn, [](const MidiMessage& m) {
        return m.type() == MidiType::note_off;
    });
    EXPECT_EQ(offs, 2);
    EXPECT_TRUE(std::any_of(sent.begin(), first_rpn, [](const MidiMessage& m) {
        return m.type() == MidiType::control_change && m.control() == 123;
    }));
    MtsSynth synth = mts_synth();
    EXPECT_EQ(synth.bend_range(2), 2); // the keyboard's wheel is a wheel again
    for (int k = 0; k < 128; ++k)
        EXPECT_NEAR(synth.key_pitch(1, k), expected(k), 0.0001);
    EXPECT_EQ(engine->output_protocol("synth"), OutputProtocol::mts);
    const auto statuses = sink.of<UiStatus>();
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const UiStatus& s) {
        return s.text.find("MTS") != std::string::npos;
    }));

    // Their keys let go later send nothing; a new note plays on its key.
    backend->clear_all_sent();
    release(60);
    release(64);
    EXPECT_TRUE(wire().empty());
    press(62);
    EXPECT_EQ(wire().back(), (Bytes{0x90, 62, 100}));

    // And back to MPE: the MTS note ends on its key, then the MPE set-up.
    backend->clear_all_sent();
    engine->set_output_protocol("synth", OutputProtocol::mpe);
    engine->run_worker_pass();
    sent = backend->sent("synth");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), MidiMessage::note_off(1, 62, 64));
    const auto tail = std::vector<MidiMessage>(sent.end() - 16 * 7, sent.end());
    EXPECT_EQ(tail, mpe_setup_messages());
}

TEST_F(MtsEngine, TheChoiceAndTheSettingsLiveInMidiPortsJson) {
    // An older file, without the new keys: every output speaks MPE.
    {
        std::ofstream(dir.path() / "midi_ports.json")
            << R"({"in": null, "out": "synth", "active_outputs": ["synth"],)"
            << R"( "mts": {"bank": 3, "program": 5, "device": 16, "octave_form": false}})";
    }
    make_engine(false);
    EXPECT_EQ(engine->output_protocol("synth"), OutputProtocol::mpe);
    engine->set_output_protocol("synth", OutputProtocol::mts);
    engine->connect_out("synth");
    engine->run_worker_pass();
    const MtsSynth synth = mts_synth();
    EXPECT_EQ(synth.program(7), 5);
    EXPECT_EQ(synth.bank(7), 3);
    const auto sent = wire();
    const auto table = std::find_if(sent.begin(), sent.end(), is_sysex);
    ASSERT_NE(table, sent.end());
    EXPECT_EQ((*table)[2], 16); // the device
    EXPECT_EQ((*table)[5], 5);  // the program

    nlohmann::json file;
    std::ifstream(dir.path() / "midi_ports.json") >> file;
    EXPECT_EQ(file["mts_outputs"], nlohmann::json::array({"synth"}));
    EXPECT_EQ(file["mts"]["program"], 5);
    EXPECT_EQ(file["active_outputs"], nlohmann::json::array({"synth"})); // kept as it was

    // The next start opens it speaking MTS; bad settings fall back to the defaults.
    engine.reset();
    file["mts"] = {{"bank", -1}, {"program", 300}, {"device", "x"}, {"octave_form", 1}};
    std::ofstream(dir.path() / "midi_ports.json") << file.dump();
    make_engine(false);
    EXPECT_EQ(engine->output_protocol("synth"), OutputProtocol::mts);
    EXPECT_EQ(engine->ports().mts_settings(), MtsSettings{});
}

// Whenever Orlune stops speaking MTS to a synthesiser that is still there, the notes end, then
// every key goes back to equal temperament at 440 Hz, and only then does the port close (or the
// MPE set-up follow). A synthesiser that is gone is sent nothing, and nothing waits for it.
TEST_F(MtsEngine, LettingGoOfAnMtsOutputGivesItsKeysEqualTemperamentBack) {
    struct Case {
        const char* what;
        std::function<void(Engine&, MemoryMidiBackend&)> let_go;
        bool reachable; // the synthesiser can still be told
        bool mpe_after; // the MPE set-up follows the table
    } cases[] = {
        {"shutdown", [](Engine& e, MemoryMidiBackend&) { e.shutdown(); }, true, false},
        {"disconnected by the user",
         [](Engine& e, MemoryMidiBackend&) { EXPECT_TRUE(e.disconnect_out("synth").ok); }, true,
         false},
        {"switched to MPE",
         [](Engine& e, MemoryMidiBackend&) {
             e.set_output_protocol("synth", OutputProtocol::mpe);
             e.run_worker_pass();
         },
         true, true},
        {"vanished",
         [](Engine& e, MemoryMidiBackend& b) {
             b.remove_port("synth");
             EXPECT_TRUE(e.refresh_midi_port_names());
             e.run_worker_pass();
             e.shutdown();
         },
         false, false},
        {"refusing every message",
         [](Engine& e, MemoryMidiBackend& b) {
             b.set_send_failure("synth", true);
             e.shutdown();
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend->add_output("synth");
        backend->set_send_failure("synth", false);
        start();
        engine->load_scale(nineteen_tone_scale(), &sink);
        press(69);
        press(61);
        pedal(127);
        release(61); // held by the pedal
        const std::size_t before = wire().size();
        c.let_go(*engine, *backend);
        const auto all = wire();
        const std::vector<Bytes> after(all.begin() + static_cast<std::ptrdiff_t>(before),
                                       all.end());
        if (!c.reachable) {
            EXPECT_TRUE(after.empty());
            engine.reset();
            continue;
        }
        // The tables are the last tuning messages, after the notes ended (all-notes-off on every
        // channel); nothing sounds again after them.
        const auto first_table = std::find_if(after.begin(), after.end(), is_sysex);
        ASSERT_NE(first_table, after.end());
        EXPECT_EQ(std::count_if(after.begin(), after.end(), is_sysex), 8);
        EXPECT_TRUE(std::all_of(first_table, first_table + 8, is_sysex));
        for (int ch = 1; ch <= 16; ++ch)
            EXPECT_NE(std::find(after.begin(), first_table,
                                Bytes{static_cast<std::uint8_t>(0xB0 | (ch - 1)), 123, 0}),
                      first_table)
                << "all-notes-off on channel " << ch << " before the table";
        const std::vector<Bytes> rest(first_table + 8, after.end());
        if (c.mpe_after) {
            std::vector<Bytes> setup;
            for (const MidiMessage& m : mpe_setup_messages())
                setup.emplace_back(m.bytes.begin(), m.bytes.begin() + m.size);
            EXPECT_EQ(rest, setup);
        } else {
            EXPECT_TRUE(rest.empty());
        }
        MtsSynth synth = mts_synth();
        for (int k = 0; k < 128; ++k)
            ASSERT_EQ(synth.key_pitch(1, k), k) << "key " << k;
        EXPECT_EQ(synth.still_sounding(), 0u);
        engine.reset();
    }
}

// Orlune's own output, when it speaks MTS, is let go of as a chosen one: switching the own ports
// off ends what came through them, then gives every key equal temperament back, then closes.
TEST_F(MtsEngine, TheOwnOutputSwitchedOffGetsEqualTemperamentBack) {
    make_engine(false);
    engine->set_output_protocol("Orlune out", OutputProtocol::mts);
    engine->set_virtual_ports(true);
    engine->run_worker_pass();
    engine->load_scale(nineteen_tone_scale(), &sink);
    ASSERT_TRUE(backend->inject("Orlune in", MidiMessage::note_on(1, 69, 100)));
    engine->run_worker_pass();
    MtsSynth tuned;
    tuned.play(backend->wire("Orlune out"));
    ASSERT_NE(tuned.key_pitch(1, 69), 69); // the scale reached it

    const std::size_t before = backend->wire("Orlune out").size();
    engine->set_virtual_ports(false);
    engine->run_worker_pass();
    EXPECT_FALSE(backend->is_open_output("Orlune out"));
    const auto all = backend->wire("Orlune out");
    const std::vector<Bytes> after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_GE(after.size(), 8u);
    EXPECT_TRUE(std::all_of(after.end() - 8, after.end(), is_sysex)); // the table comes last
    EXPECT_EQ(std::count_if(after.begin(), after.end(), is_sysex), 8);
    MtsSynth synth;
    synth.play(all);
    for (int k = 0; k < 128; ++k)
        ASSERT_EQ(synth.key_pitch(1, k), k) << "key " << k;
    EXPECT_EQ(synth.still_sounding(), 0u);
}
