#include "engine_fixture.hpp"

#include <functional>

#include <nlohmann/json.hpp>

namespace orlune {
// Failures show the outcome as text.
void PrintTo(const PortResult& r, std::ostream* os) {
    *os << (r.ok ? "ok: " : "failed: ") << r.message;
}
} // namespace orlune

using namespace orlune;
using namespace orlune::test;

namespace {

void write_last_tuning(const std::filesystem::path& dir, const nlohmann::json& j) {
    write_text_file(dir / "last_tuning.json", j.dump(2));
}

class LifecycleTest : public EngineTest {
protected:
    // Start-up as the program runs it, without the window.
    Engine& start_up() {
        engine = std::make_unique<Engine>(test_config());
        engine->apply_saved_settings();
        engine->load_midi_bindings();
        engine->create_relay_system();
        engine->restore_last_mode(nullptr);
        return *engine;
    }

    // Starts the worker and has it open the ports; returns once all answered.
    void run_worker_with(const std::vector<std::string>& inputs,
                         const std::vector<std::string>& outputs) {
        const auto before = sink.of<UiStatus>().size();
        engine->start_worker(&sink);
        for (const auto& name : inputs)
            engine->connect_in(name);
        for (const auto& name : outputs)
            engine->connect_out(name);
        ASSERT_TRUE(wait_until(
            [&] { return sink.of<UiStatus>().size() == before + inputs.size() + outputs.size(); }));
    }
};

} // namespace

TEST_F(LifecycleTest, FirstRunIsEqualTemperamentWithGlidesOff) {
    start_up();
    auto t = engine->tuning();
    EXPECT_EQ(t->mode, TuningMode::fixed);
    EXPECT_EQ(t->custom_targets, EQUAL_TARGETS);
    EXPECT_EQ(t->mode_name, "Eigendefinert");
    EXPECT_FALSE(engine->glide_enabled());
    EXPECT_FALSE(std::filesystem::exists(dir / "last_tuning.json"));
    for (auto sub : {"presets", "tunings", "midi_binding_presets"})
        EXPECT_TRUE(std::filesystem::is_directory(dir / sub)) << sub;
    // Settings are not saved without a cached record; a later save takes the defaults.
    engine->toggle_glide_and_save(true);
    EXPECT_TRUE(engine->glide_enabled());
    EXPECT_FALSE(std::filesystem::exists(dir / "last_tuning.json"));
}

TEST_F(LifecycleTest, SavedIntervalsAndNameAreRestored) {
    std::array<double, 12> werck = {0, 90, 192, 294, 390, 498, 588, 696, 792, 888, 996, 1092};
    write_last_tuning(dir.path(), {{"mode", "Werckmeister III"},
                                   {"tonic", "D"},
                                   {"custom_intervals", werck},
                                   {"a4_hz", 442.0},
                                   {"preset_name", "Mitt oppsett"},
                                   {"flux_enabled", true},
                                   {"flux_time", 2.5},
                                   {"lock_lowest_bass", true},
                                   {"snap_back_enabled", true}});
    start_up();
    auto t = engine->tuning();
    EXPECT_EQ(t->custom_targets, werck);
    EXPECT_EQ(t->mode_name, "Werckmeister III");
    EXPECT_EQ(t->tonic, 2);
    EXPECT_EQ(t->last_loaded_tuning_name, "Mitt oppsett");
    EXPECT_NEAR(engine->get_global_offset_cents(), 7.85, 0.005);
    EXPECT_DOUBLE_EQ(engine->glide_time_ms(), 2500.0);
    EXPECT_TRUE(engine->lock_lowest_bass());
    EXPECT_TRUE(engine->snap_back_enabled());
    EXPECT_FALSE(engine->glide_enabled()); // applying the intervals switches glides off
    // The record written during the restore keeps the names it restored, so the next start
    // finds them again.
    for (int restart = 0; restart < 2; ++restart) {
        auto saved = read_json(dir / "last_tuning.json");
        EXPECT_EQ(saved["mode"], "Werckmeister III") << restart;
        EXPECT_EQ(saved["preset_name"], "Mitt oppsett") << restart;
        EXPECT_EQ(saved["tonic"], "D");
        EXPECT_DOUBLE_EQ(saved["a4_hz"].get<double>(), 442.0);
        EXPECT_DOUBLE_EQ(saved["flux_time"].get<double>(), 2.5);
        EXPECT_EQ(saved["custom_intervals"], nlohmann::json(werck));
        engine.reset();
        start_up();
        EXPECT_EQ(engine->tuning()->mode_name, "Werckmeister III") << restart;
        EXPECT_EQ(engine->tuning()->last_loaded_tuning_name, "Mitt oppsett") << restart;
    }

    // The first note already carries the A4 offset: D4 is step 0 above D.
    engine->ports().connect_output("synth");
    engine->attach_window(&sink);
    press(62);
    EXPECT_EQ(sent().front(), bend_cents(2, global_offset_for_a4(442.0)));
}

TEST_F(LifecycleTest, DamagedOrUnavailableModesFallBackToEqualTemperament) {
    struct Case {
        const char* what;
        nlohmann::json record;
        const char* mode;
    } cases[] = {
        {"damaged intervals",
         {{"mode", "Kirnberger III"}, {"custom_intervals", {1, 2, 3}}},
         "Eigendefinert"},
        {"strings as intervals", {{"mode", "X"}, {"custom_intervals", "0,100"}}, "Eigendefinert"},
        {"no intervals keeps the name", {{"mode", "Vallotti"}}, "Vallotti"},
    };
    for (const auto& c : cases) {
        write_last_tuning(dir.path(), c.record);
        start_up();
        auto t = engine->tuning();
        EXPECT_EQ(t->mode_name, c.mode) << c.what;
        EXPECT_EQ(t->custom_targets, EQUAL_TARGETS) << c.what;
        EXPECT_EQ(t->mode, TuningMode::fixed) << c.what;
    }
    write_text_file(dir / "last_tuning.json", "{ not json");
    start_up();
    EXPECT_EQ(engine->tuning()->mode_name, "Eigendefinert");
    EXPECT_FALSE(engine->prefs().get_cached_last_tuning());
}

// The automatic modes switch glides on when chosen; a restart into one keeps the glide setting
// that was saved.
TEST_F(LifecycleTest, RestartIntoAnAutomaticModeKeepsTheSavedGlideSetting) {
    for (const char* mode : {"Tavren", "Mild Konsonans", "Streng Konsonans"}) {
        for (bool glides : {false, true}) {
            write_last_tuning(dir.path(), {{"mode", mode}, {"flux_enabled", glides}});
            engine.reset();
            start_up();
            EXPECT_EQ(engine->tuning()->mode_name, mode);
            EXPECT_EQ(engine->glide_enabled(), glides) << mode;
            EXPECT_EQ(read_json(dir / "last_tuning.json")["flux_enabled"], glides) << mode;
        }
    }
    // Chosen anew, the mode switches glides on and records it, so the next start agrees.
    engine->activate_tavren_auto(nullptr);
    EXPECT_TRUE(engine->glide_enabled());
    engine->prefs().flush_last_tuning();
    EXPECT_EQ(read_json(dir / "last_tuning.json")["flux_enabled"], true);
}

// Disconnecting an input on request (the ports panel, a bound action) ends what came from it:
// its notes, the engine's pedal if it holds it, and the pedal press thru passed to the synths,
// released on each channel it went down on. Another input's note and pedal stay.
TEST_F(LifecycleTest, DisconnectedInputReleasesItsNotesAndPedals) {
    std::filesystem::create_directories(dir / "midi_binding_presets");
    write_text_file(dir / "midi_binding_presets" / "current.json",
                    R"({"*|control_change:1:20": {"midi_inputs": ["kbd 2"]}})");
    backend->add_input("kbd 2");
    struct Case {
        const char* what;
        std::function<void()> disconnect;
    } cases[] = {
        {"ports panel", [&] { EXPECT_TRUE(engine->disconnect_in("kbd").ok); }},
        {"bound action", [&] { backend->inject("kbd", MidiMessage::control_change(1, 20, 127)); }},
    };
    for (const auto& c : cases) {
        engine.reset();
        sink.clear();
        start_up();
        engine->set_thru_enabled(true);
        run_worker_with({"kbd", "kbd 2"}, {"synth"});
        // A pedal press that was released again is not released a second time.
        backend->inject("kbd 2", MidiMessage::control_change(4, 64, 127));
        backend->inject("kbd 2", MidiMessage::control_change(4, 64, 0));
        ASSERT_TRUE(wait_until([&] {
            const auto out = backend->sent("synth");
            return std::find(out.begin(), out.end(), MidiMessage::control_change(4, 64, 0)) !=
                   out.end();
        })) << c.what;
        backend->inject("kbd", MidiMessage::note_on(1, 60, 100));
        backend->inject("kbd", MidiMessage::control_change(1, 64, 127));
        backend->inject("kbd", MidiMessage::control_change(3, 64, 100));
        backend->inject("kbd", MidiMessage::note_on(1, 62, 100));
        backend->inject("kbd", MidiMessage::note_off(1, 62, 0)); // held by the pedal
        ASSERT_TRUE(wait_until([&] {
            const auto notes = engine->active_notes_snapshot();
            return notes.size() == 2 && notes.entries[1].record.held;
        })) << c.what;
        backend->inject("kbd 2", MidiMessage::control_change(5, 64, 127));
        backend->inject("kbd 2", MidiMessage::note_on(1, 64, 100));
        ASSERT_TRUE(wait_until([&] { return engine->active_notes_snapshot().size() == 3; }))
            << c.what;
        const auto before = engine->active_notes_snapshot();
        backend->clear_all_sent();

        c.disconnect();
        ASSERT_TRUE(wait_until([&] { return engine->active_notes_snapshot().size() == 1; }))
            << c.what;
        EXPECT_EQ(engine->get_active_midi_inputs(), std::vector<std::string>{"kbd 2"}) << c.what;
        EXPECT_EQ(engine->active_notes_snapshot().entries[0].note, 64) << c.what;
        // The engine's pedal was "kbd 2"'s last press: it stays down.
        EXPECT_TRUE(engine->sustain_down()) << c.what;
        auto out = backend->sent("synth");
        std::vector<MidiMessage> offs, pedals;
        for (const auto& m : out) {
            if (m.type() == MidiType::note_off) offs.push_back(m);
            if (m.type() == MidiType::control_change && m.control() == 64) pedals.push_back(m);
        }
        // The key still down ends without a release velocity; the key the pedal held ends as
        // it was let go.
        EXPECT_EQ(offs, (std::vector<MidiMessage>{
                            MidiMessage::note_off(before.entries[0].record.channel, 60, 64),
                            MidiMessage::note_off(before.entries[1].record.channel, 62, 0)}))
            << c.what;
        EXPECT_EQ(pedals, (std::vector<MidiMessage>{MidiMessage::control_change(1, 64, 0),
                                                    MidiMessage::control_change(3, 64, 0)}))
            << c.what;
        const auto off_events = sink.of<UiOff>();
        EXPECT_EQ(off_events.size(), 2u) << c.what;
    }
}

TEST_F(LifecycleTest, SettingsAreSavedIntoTheCachedRecord) {
    write_last_tuning(dir.path(), {{"mode", "Tavren"}, {"tonic", "G"}, {"a4_hz", 432.0}});
    start_up();
    engine->update_glide_time_and_save(1200);
    engine->toggle_lock_bass_and_save(true);
    auto saved = read_json(dir / "last_tuning.json");
    EXPECT_EQ(saved["mode"], "Tavren");
    EXPECT_EQ(saved["tonic"], "G");
    EXPECT_DOUBLE_EQ(saved["a4_hz"].get<double>(), 432.0);
    EXPECT_DOUBLE_EQ(saved["flux_time"].get<double>(), 1.2);
    EXPECT_EQ(saved["lock_lowest_bass"], true);
    EXPECT_EQ(saved["flux_enabled"], true); // from the defaults
    EXPECT_EQ(saved["snap_back_enabled"], false);
}

TEST_F(LifecycleTest, WorkerRunsPortCommandsAndNotes) {
    start_up();
    backend->add_input("kbd 2");
    EXPECT_EQ(engine->connect_in(""), (PortResult{false, "Ugyldig"}));
    engine->start_worker(&sink);
    EXPECT_EQ(engine->connect_in("kbd"), (PortResult{true, "kbd"}));
    engine->connect_out("synth");
    engine->connect_out("synth 2");
    engine->connect_in("nope");
    ASSERT_TRUE(wait_until([&] { return sink.of<UiStatus>().size() == 4; }));
    auto status = sink.of<UiStatus>();
    EXPECT_EQ(status[0].text, "INN: kbd");
    EXPECT_EQ(status[1].text, "UT: synth");
    EXPECT_EQ(status[2].text, "UT: synth 2");
    EXPECT_EQ(status[3].text, "INN: Feil ved opning inn: port not found: nope");
    EXPECT_EQ(sink.of<UiInSelected>().size(), 1u);
    EXPECT_EQ(sink.of<UiOutSelected>().size(), 2u);
    // Each output gets the set-up once, when it is connected: a second synthesiser too.
    const auto setup = mpe_setup_messages();
    EXPECT_EQ(backend->sent("synth"), setup);
    EXPECT_EQ(backend->sent("synth 2"), setup);

    backend->clear_all_sent();
    backend->inject("kbd", MidiMessage::note_on(1, 60, 100));
    ASSERT_TRUE(wait_until([&] { return backend->sent("synth 2").size() == 2; }));
    EXPECT_EQ(backend->sent("synth"), backend->sent("synth 2"));
}

TEST_F(LifecycleTest, ShutdownSilencesAndRecordsThePorts) {
    start_up();
    backend->add_input("kbd 2");
    run_worker_with({"kbd", "kbd 2"}, {"synth"});
    backend->inject("kbd", MidiMessage::note_on(1, 60, 100));
    ASSERT_TRUE(wait_until([&] { return engine->active_notes_snapshot().size() == 1; }));
    backend->clear_all_sent();
    engine->shutdown();
    EXPECT_FALSE(engine->worker_alive());
    auto out = backend->sent("synth");
    ASSERT_EQ(out.size(), 16u);
    for (int ch = 1; ch <= 16; ++ch)
        EXPECT_EQ(out[ch - 1], MidiMessage::control_change(ch, 123, 0));
    EXPECT_FALSE(backend->is_open_input("kbd"));
    EXPECT_FALSE(backend->is_open_output("synth"));
    auto ports = read_json(dir / "midi_ports.json");
    EXPECT_EQ(ports["active_inputs"], nlohmann::json::array({"kbd", "kbd 2"}));
    EXPECT_EQ(ports["active_outputs"], nlohmann::json::array({"synth"}));
    EXPECT_EQ(ports["in"], "kbd");
    EXPECT_EQ(ports["out"], "synth");

    // The next start queues the saved ports again, inputs first.
    start_up();
    engine->start_worker(&sink);
    sink.clear();
    engine->queue_saved_ports();
    ASSERT_TRUE(wait_until([&] { return sink.of<UiStatus>().size() == 3; }));
    EXPECT_EQ(engine->get_active_midi_inputs(), (std::vector<std::string>{"kbd", "kbd 2"}));
    EXPECT_EQ(engine->get_active_midi_outputs(), std::vector<std::string>{"synth"});
}

TEST_F(LifecycleTest, WorkerStopsAfterThreeFailedPassesSaysSoAndAConnectionRestartsIt) {
    start_up();
    std::atomic<int> failures{0};
    EngineHooks hooks;
    hooks.message_tap = [&](const MidiMessage&) {
        ++failures;
        throw std::runtime_error("handling failed");
    };
    engine->set_hooks(hooks);
    run_worker_with({"kbd"}, {"synth"});
    // Each message fails its pass; after three the worker gives up.
    ASSERT_TRUE(wait_until([&] {
        if (engine->worker_alive()) backend->inject("kbd", MidiMessage::note_on(1, 60, 100));
        return !engine->worker_alive();
    }));
    EXPECT_EQ(failures.load(), 3);
    // The window's status line says so, in the user's language.
    ASSERT_TRUE(wait_until([&] {
        auto status = sink.of<UiStatus>();
        return !status.empty() && status.back().text == "MIDI stoppa etter gjentekne feil. Koble "
                                                        "til ein port for å starte MIDI igjen.";
    }));
    backend->clear_all_sent();
    backend->inject("kbd", MidiMessage::note_on(1, 70, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(backend->sent("synth").empty());

    // Connecting a port starts MIDI again (a port already open will do).
    engine->set_hooks({});
    sink.clear();
    EXPECT_EQ(engine->connect_in("kbd"), (PortResult{true, "kbd"}));
    ASSERT_TRUE(wait_until([&] { return sink.of<UiStatus>().size() == 1; }));
    EXPECT_EQ(sink.of<UiStatus>()[0].text, "INN: kbd er allereie tilkobla");
    EXPECT_TRUE(engine->worker_alive());
    backend->inject("kbd", MidiMessage::note_on(1, 72, 100));
    // A key pressed while the worker was stopped (and one more of the failing loop's, when its
    // last injection beat the third failure) are handled first; 72 plays after them.
    ASSERT_TRUE(wait_until([&] {
        for (const auto& e : engine->active_notes_snapshot())
            if (e.note == 72) return true;
        return false;
    }));
    const auto out = backend->sent("synth");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().type(), MidiType::note_on);
    EXPECT_EQ(out.back().note(), 72);
    engine->shutdown();
    EXPECT_FALSE(engine->worker_alive());
}

TEST_F(LifecycleTest, VanishedInputReleasesItsNotes) {
    start_up();
    backend->add_input("kbd 2");
    run_worker_with({"kbd", "kbd 2"}, {"synth"});
    backend->inject("kbd", MidiMessage::note_on(1, 60, 100));
    backend->inject("kbd", MidiMessage::control_change(1, 64, 127));
    backend->inject("kbd 2", MidiMessage::note_on(1, 64, 100));
    ASSERT_TRUE(wait_until([&] { return engine->active_notes_snapshot().size() == 2; }));
    backend->inject("kbd 2", MidiMessage::note_off(1, 64, 0)); // held by the pedal of "kbd"
    ASSERT_TRUE(wait_until([&] { return engine->active_notes_snapshot().entries[1].record.held; }));
    backend->clear_all_sent();
    backend->remove_port("kbd");
    ASSERT_TRUE(engine->ports().refresh_cache());
    ASSERT_TRUE(wait_until([&] { return engine->active_notes_snapshot().empty(); }));
    auto out = backend->sent("synth");
    EXPECT_NE(std::find(out.begin(), out.end(), MidiMessage::note_off(2, 60, 64)), out.end());
    // Held by the pedal: it ends as its key was let go.
    EXPECT_NE(std::find(out.begin(), out.end(), MidiMessage::note_off(3, 64, 0)), out.end());
    EXPECT_FALSE(engine->sustain_down());
    EXPECT_EQ(engine->get_active_midi_inputs(), std::vector<std::string>{"kbd 2"});
    ASSERT_TRUE(wait_until([&] { return sink.of<UiStatus>().size() == 4; }));
    EXPECT_EQ(sink.of<UiStatus>().back().text, "Port ikkje tilgjengeleg: kbd");
}

TEST_F(LifecycleTest, BurstOfAThousandMessagesArrivesCompleteAndInOrder) {
    start_up();
    engine->set_thru_enabled(true);
    run_worker_with({"kbd"}, {"synth"});
    backend->clear_all_sent();
    std::vector<MidiMessage> burst;
    for (int i = 0; i < 1000; ++i)
        burst.push_back(MidiMessage::program_change(1 + i % 16, i % 128));
    // Thru passes each on its channel and spreads it to the other member channels.
    std::vector<MidiMessage> expected;
    for (const auto& m : burst) {
        backend->inject("kbd", m);
        expected.push_back(m);
        for (int ch = 2; ch <= 16; ++ch)
            if (ch != m.channel()) expected.push_back(m.with_channel(ch));
    }
    ASSERT_TRUE(wait_until([&] { return backend->sent("synth").size() >= expected.size(); }));
    EXPECT_EQ(backend->sent("synth"), expected);
}

// The worker's periodic listing: a synthesiser and a keyboard that vanish stay chosen; the
// notes the engine held end with the last output (the synthesiser that comes back is a new,
// silent one); both are opened again when they reappear, the output gets the set-up, the
// window is told, and the next note takes the first channel again.
TEST_F(LifecycleTest, VanishedPortsAreReopenedWhenTheyComeBack) {
    start_up();
    run_worker_with({"kbd"}, {"synth"});
    backend->inject("kbd", MidiMessage::note_on(1, 60, 100));
    ASSERT_TRUE(wait_until([&] { return engine->active_notes_snapshot().size() == 1; }));
    sink.clear();

    backend->remove_port("synth");
    backend->remove_port("kbd");
    clock.advance(2.5); // the listing is due
    ASSERT_TRUE(wait_until([&] {
        return engine->get_active_midi_inputs().empty() && sink.of<UiStatus>().size() == 2;
    }));
    EXPECT_TRUE(engine->active_notes_snapshot().empty());
    EXPECT_EQ(sink.of<UiOff>().size(), 1u);
    std::vector<std::string> texts;
    for (const auto& s : sink.of<UiStatus>())
        texts.push_back(s.text);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Port ikkje tilgjengeleg: kbd",
                                               "Port ikkje tilgjengeleg: synth"}));
    auto ports = read_json(dir / "midi_ports.json");
    EXPECT_EQ(ports["active_inputs"], nlohmann::json::array({"kbd"}));
    EXPECT_EQ(ports["active_outputs"], nlohmann::json::array({"synth"}));

    sink.clear();
    backend->clear_all_sent();
    backend->add_output("synth");
    backend->add_input("kbd");
    clock.advance(2.5);
    ASSERT_TRUE(wait_until([&] {
        return engine->get_active_midi_inputs() == std::vector<std::string>{"kbd"} &&
               sink.of<UiStatus>().size() == 2;
    }));
    EXPECT_EQ(engine->get_active_midi_outputs(), std::vector<std::string>{"synth"});
    EXPECT_EQ(backend->sent("synth"), mpe_setup_messages());
    texts.clear();
    for (const auto& s : sink.of<UiStatus>())
        texts.push_back(s.text);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Port tilkobla att: kbd", "Port tilkobla att: synth"}));
    EXPECT_EQ(sink.of<UiInSelected>().size(), 1u);
    EXPECT_EQ(sink.of<UiOutSelected>().size(), 1u);

    backend->clear_all_sent();
    backend->inject("kbd", MidiMessage::note_on(1, 62, 90));
    ASSERT_TRUE(wait_until([&] { return backend->sent("synth").size() == 2; }));
    EXPECT_EQ(backend->sent("synth")[1], MidiMessage::note_on(2, 62, 90));
    engine->shutdown();
    ports = read_json(dir / "midi_ports.json");
    EXPECT_EQ(ports["active_inputs"], nlohmann::json::array({"kbd"}));
    EXPECT_EQ(ports["active_outputs"], nlohmann::json::array({"synth"}));
}
