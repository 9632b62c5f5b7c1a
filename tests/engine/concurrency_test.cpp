// The engine's threads at work together, as in a performance: the MIDI worker playing random
// input, the glide ticker, the relay timing thread, and a UI thread switching modes, tonics and
// A4 meanwhile. Nothing may deadlock, and once every key and the pedal are up nothing sounds.
// Built under ThreadSanitizer too (scripts/test.sh), where any data race fails it.
#include "engine_fixture.hpp"

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "tuning/tavren_tables.hpp"
#include "tuning/tuning_tables.hpp"

using namespace orlune;
using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

TEST(EngineConcurrency, WorkerTickerRelayAndWindowTogether) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    // The worker reads injected messages from "kbd" and plays them to "synth".
    auto backend = std::make_shared<MemoryMidiBackend>();
    backend->add_input("kbd");
    backend->add_output("synth");
    RecordingSink sink;
    // With the keyboard view on, retuning also calls update_key on the sink, adding those calls to
    // the ones that could race.
    sink.keyboard = true;

    EngineConfig config;
    config.data_dir = dir.path();
    config.backend = backend;
    auto engine = std::make_unique<Engine>(config);
    // The program's start-up order, then the three threads: the worker, the glide manager and the
    // relay thread.
    engine->apply_saved_settings();
    engine->create_relay_system();
    engine->restore_last_mode(nullptr);
    engine->start_worker(&sink);
    engine->create_glide_manager();
    engine->start_relay_thread();
    engine->connect_in("kbd");
    engine->connect_out("synth");
    // Port commands run on the worker, so the test waits until both ports are open before
    // injecting anything.
    ASSERT_TRUE(wait_until(
        [&] { return backend->is_open_input("kbd") && backend->is_open_output("synth"); }));

    std::atomic<bool> stop{false};
    std::thread ui([&] {
        // Fixed seeds (7 here, 11 below) make each thread's sequence of actions repeatable, but
        // not how the threads interleave.
        std::mt19937 rng(7);
        while (!stop) {
            // Ten cases, each picked about one time in ten, including retuning, tonic changes, A4
            // changes and reference notes.
            switch (rng() % 10) {
            case 0: engine->activate_tavren_auto(&sink); break;
            case 1: engine->activate_mild_consonance(&sink); break;
            case 2: engine->activate_strict_consonance(&sink); break;
            case 3: engine->select_temperament("Valotti (1754)", &sink); break;
            // rng() % 20 gives 0 to 19, so A4 is set between 430 and 449 Hz.
            case 4: engine->set_a4_and_shift(430.0 + rng() % 20, &sink); break;
            case 5: {
                const std::string tonic(note_names[rng() % 12]);
                engine->set_current_tonic(pitch_class_from_name(tonic));
                engine->on_tonic_changed_with_pitch_field_update(tonic, &sink);
                break;
            }
            case 6:
                engine->recalculate_tonal_center(std::string(note_names[rng() % 12]), &sink);
                break;
            case 7: {
                std::array<double, 12> t = EQUAL_TARGETS;
                // rng() % 80 gives 0 to 79, so one step moves by -40 to +39 cents.
                t[rng() % 12] += static_cast<double>(rng() % 80) - 40.0;
                engine->apply_custom_intervals_realtime(t);
                engine->retune_active_notes(&sink);
                break;
            }
            case 8: engine->ref_freq_for_midi(40 + static_cast<int>(rng() % 40)); break;
            // Reference notes on keys 60 to 71 take channels from the same pool as the worker's
            // played notes.
            default: engine->play_reference_note(60 + static_cast<int>(rng() % 12), 30); break;
            }
            // The 2 ms pause keeps the UI thread busy at up to about 500 actions a second without
            // starving the other threads.
            std::this_thread::sleep_for(2ms);
        }
    });

    std::mt19937 rng(11);
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
        const int key = 48 + static_cast<int>(rng() % 24);
        // Keys 48 to 71: note-ons in three cases of six, note-offs in two, and a pedal press or
        // release in the last.
        switch (rng() % 6) {
        case 0:
        case 1:
        case 2: backend->inject("kbd", MidiMessage::note_on(1, key, 90)); break;
        case 3:
        case 4: backend->inject("kbd", MidiMessage::note_off(1, key, 0)); break;
        default: backend->inject("kbd", MidiMessage::control_change(1, 64, rng() % 2 ? 127 : 0));
        }
        // Waits 300 to 1799 microseconds between messages for three seconds.
        std::this_thread::sleep_for(std::chrono::microseconds(300 + rng() % 1500));
    }
    // The UI thread stops first, so no reference note or retune starts during the clean-up below.
    stop = true;
    ui.join();

    // Releases every key on channel 1 and lifts the pedal, so no note has any reason to keep
    // sounding.
    for (int n = 0; n < 128; ++n)
        backend->inject("kbd", MidiMessage::note_off(1, n, 0));
    backend->inject("kbd", MidiMessage::control_change(1, 64, 0));
    // wait_until is needed because the worker handles injected messages on its own thread, not
    // during inject.
    EXPECT_TRUE(wait_until([&] { return engine->active_notes_snapshot().empty(); }))
        << engine->active_notes_snapshot().size() << " notes still sounding";
    // Played and reference notes took their channels from one pool on two threads: no note ever
    // started on a channel another note held, and every channel came back.
    EXPECT_TRUE(wait_until([&] { return engine->channel_pool().free_count() == 15; }))
        << engine->channel_pool().free_count() << " channels free";
    // Indexed directly by channel number 1 to 16 and rebuilt from the sent stream. A multiset
    // keeps repeats of the same key apart.
    std::array<std::multiset<int>, 17> sounding;
    int shared = 0, on_master = 0;
    for (const auto& m : backend->sent("synth")) {
        const int ch = m.channel();
        if (m.type() == MidiType::note_on && m.velocity() > 0) {
            if (ch == 1) ++on_master;
            // Counts note-ons that arrive while their channel still holds a note.
            if (!sounding[static_cast<std::size_t>(ch)].empty()) ++shared;
            sounding[static_cast<std::size_t>(ch)].insert(m.note());
        } else if (m.type() == MidiType::note_off ||
                   (m.type() == MidiType::note_on && m.velocity() == 0)) {
            auto& notes = sounding[static_cast<std::size_t>(ch)];
            // Erases a single occurrence, so repeated note-ons and note-offs pair up one for one.
            if (auto it = notes.find(m.note()); it != notes.end()) notes.erase(it);
        }
    }
    EXPECT_EQ(shared, 0) << "note-ons on a channel that was sounding";
    EXPECT_EQ(on_master, 0) << "note-ons on the master channel";
    // A live worker shows it never stopped after repeated failures during the run.
    EXPECT_TRUE(engine->worker_alive());
    engine->shutdown();
    EXPECT_FALSE(engine->worker_alive());
    engine.reset();
}

} // namespace
