// The window's event pump and the dispatch of every message type.
#include <set>
#include <thread>

#include <QMessageBox>

#include "core/log.hpp"
#include "gui/actions/file_operations.hpp"
#include "gui/main_window/sounding_notes.hpp"

#include "window_fixture.hpp"

namespace orlune::test {
namespace {

// Builds a note-on whose outgoing note equals the incoming one, with no variant (the third field
// is empty), so tests only need to vary the note, cents and velocity.
UiOn on(int note, double cents = 0.0, int velocity = 100) {
    return UiOn{note, cents, std::nullopt, velocity, note};
}

// 120 messages drain as 50 + 50 + 20, and a fourth tick finds nothing. After the first tick the
// line shows "FEIL: 49", because messages 0 to 49 were handled in order and each overwrote the
// last.
TEST_F(WindowTest, PumpHandlesAtMostFiftyMessagesPerTick) {
    for (int i = 0; i < 120; ++i)
        window->post(UiStatus{"FEIL: " + std::to_string(i)});
    EXPECT_EQ(window->queued_events(), 120u);
    // tick() returns how many messages it handled, never more than 50.
    EXPECT_EQ(window->tick(), 50);
    EXPECT_EQ(status(), "FEIL: 49");
    EXPECT_EQ(window->tick(), 50);
    EXPECT_EQ(window->tick(), 20);
    EXPECT_EQ(window->tick(), 0);
    // Handled in the order they were posted.
    EXPECT_EQ(status(), "FEIL: 119");
}

TEST_F(WindowTest, PumpTimerDrainsMessagesPostedFromOtherThreads) {
    // The pump runs on its own timer from here on, so no tick() is called by hand.
    window->start_timers();
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i)
            window->post(UiStatus{"FEIL: " + std::to_string(i)});
    });
    // Join first so that all 200 messages are queued before the wait begins.
    poster.join();
    // qWaitFor spins the event loop, which lets the pump timer fire until the queue is empty; it
    // gives up after five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->queued_events() == 0; }, 5000));
    // Messages posted from another thread are still shown in posting order, so the last one wins.
    EXPECT_EQ(status(), "FEIL: 199");
}

// A slider panel whose recolour fails: the pump must drop that message and go on.
class FailingSliders final : public SliderPanelPort {
public:
    // The flag picks what recolor() throws: a std::runtime_error carrying a message, or a plain
    // int with no text.
    explicit FailingSliders(bool standard_exception) : standard_(standard_exception) {}
    QWidget* widget() override { return &w; }
    void set_active_steps(const std::set<int>&) override {}
    // Both branches throw, so any message that makes the panel recolour fails inside the pump.
    void recolor() override {
        if (standard_) throw std::runtime_error("broken panel");
        throw 42; // what a foreign library might throw
    }
    void update_from_engine() override {}
    void set_step_labels(const std::array<std::string, 12>&) override {}
    void slider_update(int, double, bool) override {}
    void set_compact(bool) override {}
    void reset_to_zero() override {}
    void start_auto_mode_visual() override {}
    void set_sliders_from_entries() override {}
    std::optional<std::array<double, 12>> entry_values() const override { return std::nullopt; }
    void set_entry(int, double) override {}
    void set_slider(int, double) override {}
    // Runs the edit at once with no guard around it.
    void with_edit_guard(const std::function<void()>& edit) override { edit(); }
    bool apply_entries_now() override { return false; }
    // The widget handed back by widget(); it lives as long as the panel does.
    QWidget w;

private:
    // Set once in the constructor and only read by recolor().
    bool standard_;
};

TEST_F(WindowTest, AFailingMessageIsDroppedLoggedAndThePumpGoesOn) {
    struct Case {
        bool standard_exception;
        int note;
        const char* logged;
    };
    const Case cases[] = {
        {true, 60, "[GUI] Dropped a window message (on): broken panel\n"},
        {false, 62, "[GUI] Dropped a window message (on)\n"},
    };
    for (const auto& c : cases) {
        // Each case logs to a fresh folder, so the search below finds only this case's line.
        TempDir logs;
        LogOptions options;
        options.folder = logs.path();
        ASSERT_TRUE(log_setup(options));
        // The failing panel replaces the fixture's fake before the note-on. A note-on recolours
        // the panel, as the slider tests below show.
        window->set_slider_panel(std::make_unique<FailingSliders>(c.standard_exception));
        window->post(on(c.note));
        window->post(UiStatus{"FEIL: after"});
        // The failed message still counts as handled, so the tick reports 2 and not 1.
        EXPECT_EQ(window->tick(), 2);
        EXPECT_EQ(status(), "FEIL: after");
        // The path is fetched while logging is still set up. The file is read only after
        // log_shutdown has run.
        const auto log_path = log_file_path();
        log_shutdown();
        const std::string log = read_text_file(log_path);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

TEST_F(WindowTest, StatusLineLeavesOutPortConnectionMessages) {
    struct Case {
        const char* language;
        const char* text;
        bool shown;
    };
    // Port connection texts in either language are hidden: a port word, an optional + or -, then a
    // colon. Texts that only start with such a word, like "INNER voice", or that have no colon
    // after it, are shown.
    const Case cases[] = {
        {"nn", "INN+: kbd", false},   {"nn", "UT: synth", false}, {"nn", "INN: kbd", false},
        {"nn", "OUT-: synth", false}, {"nn", "IN+: kbd", false},  {"en", "OUT: synth", false},
        {"en", "IN: kbd", false},     {"nn", "FEIL: port", true}, {"nn", "Binda x", true},
        {"en", "INNER voice", true},  {"nn", "MIDI-feil", true},
    };
    for (const auto& c : cases) {
        set_language(c.language);
        // Seeding "before" lets a hidden message be told apart: the line keeps that text.
        window->status_line()->setText("before");
        window->post(UiStatus{c.text});
        // drain() runs the pump until the queue is empty.
        drain();
        EXPECT_EQ(status(), c.shown ? QString(c.text) : QString("before")) << c.text;
    }
}

TEST_F(WindowTest, NoteOnListsTheNoteWithItsFrequency) {
    // Four fields after the type: the outgoing note is the incoming one.
    window->post(UiOn{60, 3.9, std::nullopt, 100, 60});
    drain();
    ASSERT_EQ(window->sounding_list()->count(), 1);
    // The frequency is 261.63 Hz raised by 3.9 cents: 261.63 × 2^(3.9/1200) ≈ 262.22 Hz. The cents
    // are printed with a sign and one decimal.
    EXPECT_EQ(window->sounding_list()->item(0)->text(), "1.  C4  +3.9¢   262.22 Hz  vel 100");
    ASSERT_TRUE(keys().sounding().count(60));
    // The keyboard stores the outgoing note taken from the last field of the message.
    EXPECT_EQ(keys().sounding().at(60).out_note, 60);
}

TEST_F(WindowTest, SoundingLineFollowsTheReferencePitch) {
    NoteRecord record{"A4", -12.5, std::nullopt, 7, 0.0, 69};
    // With A4 at 442 Hz, 12.5 cents flat gives 442 × 2^(−12.5/1200) ≈ 438.82 Hz, so the line
    // follows the reference given and not 440 Hz.
    EXPECT_EQ(format_sounding_line(12, 69, record, 442.0, -12.5),
              "12.  A4  -12.5¢   438.82 Hz  vel 7");
}

TEST_F(WindowTest, SoundingListRefreshIsThrottledAndEndsWithTheFinalState) {
    window->post(on(60));
    drain();
    EXPECT_EQ(window->sounding_list()->count(), 1);
    // The fake clock decides the throttling. Only 10 ms have passed since the last refresh, so the
    // next two notes must not refresh the list at once.
    clock.advance(0.010);
    window->post(on(64));
    window->post(on(67));
    drain();
    EXPECT_EQ(window->sounding_list()->count(), 1); // deferred
    // A real timer finishes the deferred refresh, so the test waits in real time for the final
    // state of three notes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->sounding_list()->count() == 3; }, 2000));
    // Re-pressing a note moves it to the end of the list.
    clock.advance(1.0);
    window->post(on(60));
    drain();
    EXPECT_TRUE(window->sounding_list()->item(2)->text().contains("C4"));
    EXPECT_EQ(window->note_order(), (std::vector<int>{64, 67, 60}));
}

TEST_F(WindowTest, SustainBurstShowsTheFirstAtOnceAndTheLastAfterTheDeferral) {
    for (int i = 0; i < 10; ++i) {
        // Even i turns sustain on and odd i turns it off, so i = 9, the last message, turns it
        // off.
        window->post(UiSustain{i % 2 == 0}); // on, off, on, ... off
        drain();
        if (i == 0) {
            EXPECT_EQ(status(), "Sustain: PÅ");
        }
        // Steps of 3 ms keep every message after the first inside the throttle window.
        clock.advance(0.003);
    }
    // During the burst the line still shows the first state.
    EXPECT_EQ(status(), "Sustain: PÅ");
    // The deferred update shows the last state of the burst.
    EXPECT_TRUE(QTest::qWaitFor([&] { return status() == "Sustain: AV"; }, 2000));
    // Long after the burst a change shows at once.
    clock.advance(1.0);
    window->post(UiSustain{true});
    drain();
    EXPECT_EQ(status(), "Sustain: PÅ");
}

TEST_F(WindowTest, StepsStayHighlightedWhileAnyNoteOfTheStepSounds) {
    window->post(on(60));
    window->post(on(72));
    drain();
    // With no tonic both C's (60 and 72) fall on step 0.
    EXPECT_EQ(sliders().active_steps, (std::set<int>{0}));
    const int recolors = sliders().recolors;
    EXPECT_EQ(recolors, 1); // the second C is the same step within 50 ms
    window->post(UiOff{60});
    drain();
    // Step 0 stays lit because 72 still sounds.
    EXPECT_EQ(sliders().active_steps, (std::set<int>{0}));
    window->post(UiOff{72});
    drain();
    EXPECT_TRUE(sliders().active_steps.empty());
    // Clearing the last note of the step costs exactly one more recolour.
    EXPECT_EQ(sliders().recolors, recolors + 1);
}

TEST_F(WindowTest, SliderRecolourIsImmediateForANewStepAndThrottledOtherwise) {
    window->post(on(60));
    drain();
    EXPECT_EQ(sliders().recolors, 1);
    clock.advance(0.010);
    // 64 falls on step 4, which was not lit, so the recolour happens at once.
    window->post(on(64)); // a new step: at once, however soon
    drain();
    EXPECT_EQ(sliders().recolors, 2);
    clock.advance(0.010);
    // 76 mod 12 = 4, a step that is already lit, and only 10 ms have passed, so no recolour
    // happens.
    window->post(on(76)); // the same step within 50 ms: the set is handed over, no recolour
    drain();
    EXPECT_EQ(sliders().recolors, 2);
    EXPECT_EQ(sliders().active_steps, (std::set<int>{0, 4}));
    // 60 ms is more than the 50 ms window, so the next change recolours again.
    clock.advance(0.060);
    // 88 mod 12 = 4: the same step, but now outside the window.
    window->post(on(88));
    drain();
    EXPECT_EQ(sliders().recolors, 3);
}

TEST_F(WindowTest, StepsFollowTheTonic) {
    engine->set_current_tonic(2); // D
    window->post(on(62));
    window->post(on(61));
    drain();
    // Steps are counted from the tonic: (62 − 2) mod 12 = 0 and (61 − 2) mod 12 = 11.
    EXPECT_EQ(sliders().active_steps, (std::set<int>{0, 11}));
}

TEST_F(WindowTest, UpdateWithWrongFieldCountIsIgnored) {
    // Sets a known cents value so the test can see whether the bad update changed it.
    window->post(on(64, 5.0));
    drain();
    sliders().updates.clear();
    window->post(UiUpdate{64, 14.0, 1.0, {2.0}}); // four fields after the type
    drain();
    // The message with the wrong shape left both the key and the sliders untouched.
    EXPECT_DOUBLE_EQ(keys().sounding().at(64).cents, 5.0);
    EXPECT_TRUE(sliders().updates.empty());

    // These two messages have the accepted shape; the second one sets the final cents value.
    window->post(UiUpdate{64, 14.0, std::nullopt, {}});
    window->post(UiUpdate{64, 15.0, 2.0, {}});
    drain();
    EXPECT_DOUBLE_EQ(keys().sounding().at(64).cents, 15.0);
    ASSERT_EQ(sliders().updates.size(), 2u);
    // The first of the two, whose third field is empty, moves its slider at once.
    EXPECT_TRUE(sliders().updates[0].instant);
}

TEST_F(WindowTest, GlideUpdatesForOneNoteMoveItsSliderOnceToTheLastValue) {
    window->post(UiGlideUpdate{64, 1.0});
    window->post(UiGlideUpdate{64, 2.0});
    window->post(UiGlideUpdate{67, -4.0});
    window->post(UiGlideUpdate{64, 3.0});
    drain();
    // Nothing moves during drain(): glide updates wait for a timer.
    EXPECT_TRUE(sliders().updates.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return sliders().updates.size() >= 2; }, 2000));
    // The extra 60 ms make sure that no third, late update follows.
    wait_ms(60);
    ASSERT_EQ(sliders().updates.size(), 2u);
    // Note 64 comes first, the order in which its updates first arrived, and it carries only its
    // last value, 3.0.
    EXPECT_EQ(sliders().updates[0].note, 64);
    EXPECT_DOUBLE_EQ(sliders().updates[0].cents, 3.0);
    EXPECT_FALSE(sliders().updates[0].instant);
    EXPECT_DOUBLE_EQ(sliders().updates[1].cents, -4.0);
}

TEST_F(WindowTest, TonicMessageRefreshesLabelsEntriesAndColours) {
    engine->set_current_tonic(5); // F
    const int updates = sliders().engine_updates, idle = keys().idle_refreshes;
    // UiTonic carries no data; the handler reads the tonic from the engine.
    window->post(UiTonic{});
    drain();
    EXPECT_EQ(sliders().labels[0], "F  ");
    EXPECT_EQ(sliders().engine_updates, updates + 1);
    // One message triggers a single slider refresh, a single idle refresh of the keys, and new
    // step labels.
    EXPECT_EQ(keys().idle_refreshes, idle + 1);
    EXPECT_EQ(window->mode_label()->full_text(), "Eigendefinert (grunntone F)");
}

TEST_F(WindowTest, AnalysisDoneShowsItsTextOrTheDefault) {
    // A failure: a short text in the narrow status line, the whole reason in an error box.
    window->post(UiAnalysisDone{"Analyse feila: bad file"});
    drain();
    // Only the part before the colon goes to the status line.
    EXPECT_EQ(status(), "Analyse feila");
    ASSERT_NE(window->file_ops().last_error_box(), nullptr);
    EXPECT_TRUE(window->file_ops().last_error_box()->informativeText().contains("bad file"));
    // The box is closed so it does not stay open during the next messages.
    window->file_ops().last_error_box()->close();
    window->post(UiAnalysisDone{"Analyse OK – A4≈441.00 Hz, dekning 80%"});
    drain();
    EXPECT_EQ(status(), "Analyse OK – A4≈441.00 Hz, dekning 80%");
    window->post(UiAnalysisDone{""});
    drain();
    // An empty text falls back to the default wording.
    EXPECT_EQ(status(), "Analyse ferdig");
}

TEST_F(WindowTest, PortMessagesUpdateTheMidiStatusLabel) {
    // A first start: no port, and the line says where they are chosen.
    EXPECT_EQ(window->midi_status_label()->text(),
              "MIDI: 0 UT / 0 INN – trykk M for å velje portar");
    engine->ports().connect_output("synth");
    window->post(UiOutSelected{"synth"});
    // An empty input name adds no input port to the count.
    window->post(UiInSelected{""});
    drain();
    EXPECT_EQ(window->midi_status_label()->text(), "MIDI: 1 UT / 0 INN");
    set_language("en");
    // The label is rebuilt in the new language from the same counts.
    window->refresh_language();
    EXPECT_EQ(window->midi_status_label()->text(), "MIDI: 1 OUT / 0 IN");
}

// The hint stands while no port is chosen and the own ports are off, in either language.
TEST_F(WindowTest, MidiStatusLabelSaysHowToChoosePortsWhileNoneIsChosen) {
    struct Case {
        const char* language;
        std::set<std::string> outs, ins;
        bool own_ports;
        const char* label;
    };
    const Case cases[] = {
        {"nn", {}, {}, false, "MIDI: 0 UT / 0 INN – trykk M for å velje portar"},
        {"en", {}, {}, false, "MIDI: 0 OUT / 0 IN – press M to choose ports"},
        {"nn", {}, {"kbd"}, false, "MIDI: 0 UT / 1 INN"},
        {"en", {"synth"}, {}, false, "MIDI: 1 OUT / 0 IN"},
        {"en", {}, {}, true, "MIDI: 0 OUT / 0 IN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        set_language(c.language);
        // The hint depends on the engine's own ports as well as on the chosen sets.
        engine->set_virtual_ports(c.own_ports);
        window->selected_midi_outs() = c.outs;
        window->selected_midi_ins() = c.ins;
        // Set the selections directly, then call the refresh by hand; no message goes through the
        // pump here.
        window->update_midi_status_label();
        EXPECT_EQ(window->midi_status_label()->text().toStdString(), c.label);
    }
}

} // namespace
} // namespace orlune::test
