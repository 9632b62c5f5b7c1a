// The panic: whatever sounds, every open output falls silent and is set up again, the engine
// forgets what it held, and the next key plays as on a fresh start.
#include "engine_fixture.hpp"

#include <chrono>
#include <thread>

using namespace orlune;
using namespace orlune::test;

namespace {

// What every output receives from a panic once the known notes are off: on channels 1 to 16
// sustain off, all sound off, all notes off, reset all controllers and a centred bend, then
// the MPE set-up.
std::vector<MidiMessage> panic_block() {
    std::vector<MidiMessage> out;
    for (int ch = 1; ch <= 16; ++ch) {
        out.push_back(MidiMessage::control_change(ch, 64, 0));
        out.push_back(MidiMessage::control_change(ch, 120, 0));
        out.push_back(MidiMessage::control_change(ch, 123, 0));
        out.push_back(MidiMessage::control_change(ch, 121, 0));
        out.push_back(MidiMessage::pitch_bend_wire(ch, 8192));
    }
    const auto setup = mpe_setup_messages();
    out.insert(out.end(), setup.begin(), setup.end());
    return out;
}

class PanicTest : public EngineTest {
protected:
    // Ends with the panic block; before it only note-offs and bends.
    void expect_silenced(const std::vector<MidiMessage>& stream, const char* output) {
        SCOPED_TRACE(output);
        const auto block = panic_block();
        ASSERT_GE(stream.size(), block.size());
        const std::size_t head = stream.size() - block.size();
        EXPECT_EQ(std::vector<MidiMessage>(stream.begin() + static_cast<long>(head), stream.end()),
                  block);
        for (std::size_t i = 0; i < head; ++i)
            EXPECT_TRUE(stream[i].type() == MidiType::note_off ||
                        stream[i].type() == MidiType::pitchwheel)
                << i;
    }
    std::vector<MidiMessage> sent_to(const char* output) const { return backend->sent(output); }
};

} // namespace

TEST_F(PanicTest, SilencesEveryOutputAndTheNextKeyPlaysFresh) {
    make_engine();
    engine->ports().connect_output("synth 2");
    engine->create_glide_manager();
    set_targets(equal_with(2, 214.0)); // D 14 cents sharp
    for (int key : {60, 64, 67})
        press(key);
    pedal(127);
    release(64); // held by the pedal
    ASSERT_TRUE(engine->play_reference_note(72, 60000));
    engine->glide_manager()->set_target(3, 80.0); // a glide under way
    backend->clear_all_sent();
    sink.clear();

    engine->panic();

    // The known notes end on their own channels before the channel messages.
    const auto out = sent_to("synth");
    for (auto [ch, note] : {std::pair{2, 60}, {3, 64}, {4, 67}, {5, 72}})
        EXPECT_NE(std::find(out.begin(), out.end(), MidiMessage::note_off(ch, note, 64)), out.end())
            << note;
    expect_silenced(out, "synth");
    expect_silenced(sent_to("synth 2"), "synth 2");

    EXPECT_TRUE(engine->active_notes_snapshot().empty());
    EXPECT_EQ(engine->channel_pool().free_count(), 15);
    EXPECT_FALSE(engine->sustain_down());
    EXPECT_FALSE(engine->reference_notes().is_sounding(72));
    EXPECT_FALSE(engine->glide_manager()->has_value(3));
    for (int pc = 0; pc < 12; ++pc)
        EXPECT_EQ(engine->active_count(pc), 0);
    std::vector<int> offs;
    for (const auto& e : sink.of<UiOff>())
        offs.push_back(e.note);
    EXPECT_EQ(offs, (std::vector<int>{60, 64, 67}));
    ASSERT_EQ(sink.of<UiSustain>().size(), 1u);
    EXPECT_FALSE(sink.of<UiSustain>()[0].down);
    ASSERT_FALSE(sink.of<UiStatus>().empty());
    EXPECT_EQ(sink.of<UiStatus>().back().text, _("panic_done"));

    // The glide is gone, and the keys and pedal still held let go of nothing.
    backend->clear_all_sent();
    clock.advance(1.0);
    engine->glide_manager()->tick();
    for (int key : {60, 64, 67})
        release(key);
    pedal(0);
    EXPECT_TRUE(sent_to("synth").empty());

    // The next key takes the first member channel with its own bend.
    press(62);
    EXPECT_EQ(sent_to("synth"),
              (std::vector<MidiMessage>{bend_cents(2, 14.0), MidiMessage::note_on(2, 62, 100)}));
}

TEST_F(PanicTest, KeysHeldThroughAPanicNeverEndALaterNote) {
    make_engine();
    press(60);
    press(64);
    engine->panic();
    press(67); // takes channel 2, where 60 sounded
    backend->clear_all_sent();
    release(60);
    release(64);
    send(MidiMessage::poly_pressure(1, 60, 90));
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(engine->active_notes_snapshot().size(), 1u);
    EXPECT_EQ(engine->active_notes_snapshot().entries[0].record.channel, 2);
}

TEST_F(PanicTest, AutomatAndConsonanceMemoryForgetTheNotes) {
    make_engine();
    engine->activate_tavren_auto(&sink);
    for (int key : {60, 64, 67})
        press(key);
    ASSERT_EQ(engine->relay_system()->state().active_keys.count(), 3u);
    ASSERT_TRUE(engine->cached_variant(0).has_value());
    engine->panic();
    EXPECT_TRUE(engine->relay_system()->state().active_keys.none());
    for (int pc : {0, 4, 7})
        EXPECT_FALSE(engine->cached_variant(pc).has_value()) << pc;

    engine->activate_mild_consonance(&sink);
    for (int key : {60, 64, 67})
        press(key);
    ASSERT_EQ(engine->consonance_memory().size(), 3u);
    engine->panic();
    EXPECT_TRUE(engine->consonance_memory().empty());
    // A lone key afterwards is solved without the chord's pull: it sounds at its key.
    backend->clear_all_sent();
    press(64);
    EXPECT_NEAR(engine->active_notes_snapshot().entries[0].record.cents, 0.0, 0.01);
}

TEST_F(PanicTest, BoundPanicAnswersThePressOnly) {
    make_engine();
    engine->bindings().bind("kbd|note_on:1:36", {{"panic", true}});
    engine->bindings().bind("*|control_change:1:20", {{"panic", true}});
    struct Case {
        const char* what;
        MidiMessage press, release;
    } cases[] = {
        {"a bound key", MidiMessage::note_on(1, 36, 100), MidiMessage::note_off(1, 36, 0)},
        {"a bound button", MidiMessage::control_change(1, 20, 127),
         MidiMessage::control_change(1, 20, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        press(60);
        backend->clear_all_sent();
        send(c.press);
        expect_silenced(sent(), "synth");
        EXPECT_TRUE(engine->active_notes_snapshot().empty());
        // A key played while the button is down survives the button's release.
        press(62);
        backend->clear_all_sent();
        send(c.release);
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(engine->active_notes_snapshot().size(), 1u);
        release(62);
    }
    // Not true, not a panic.
    engine->bindings().bind("kbd|note_on:1:37", {{"panic", "yes"}});
    press(60);
    send(MidiMessage::note_on(1, 37, 100));
    EXPECT_EQ(engine->active_notes_snapshot().size(), 1u);
}

TEST_F(PanicTest, RequestFromAnotherThreadRunsOnTheWorker) {
    make_engine();
    engine->start_worker(&sink);
    engine->connect_in("kbd");
    const auto until = [](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    };
    ASSERT_TRUE(until([&] { return !engine->get_active_midi_inputs().empty(); }));
    for (int key : {60, 64, 67})
        backend->inject("kbd", MidiMessage::note_on(1, key, 100));
    ASSERT_TRUE(until([&] { return engine->active_notes_snapshot().size() == 3; }));
    backend->clear_all_sent();

    engine->request_panic(); // returns at once; the worker runs it
    ASSERT_TRUE(until([&] {
        const auto statuses = sink.of<UiStatus>();
        return !statuses.empty() && statuses.back().text == _("panic_done");
    }));
    expect_silenced(sent(), "synth");
    EXPECT_TRUE(engine->active_notes_snapshot().empty());
    backend->clear_all_sent();
    backend->inject("kbd", MidiMessage::note_on(1, 62, 100));
    ASSERT_TRUE(until([&] { return engine->active_notes_snapshot().size() == 1; }));
    EXPECT_EQ(engine->active_notes_snapshot().entries[0].record.channel, 2);
    engine->shutdown();
}
