// The keyboard view on a real engine: layout, colours of sounding and idle keys, following a
// note out of range, and reference notes played with the mouse through the engine's handlers.
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>

#include <vector>

#include "gui/widgets/key_colors.hpp"
#include "gui_fixture.hpp"
#include "scale_fixtures.hpp"

namespace orlune::test {
namespace {

class KeyboardViewTest : public GuiEngineTest {};

TEST_F(KeyboardViewTest, DefaultLayoutPlacesKeysAndOctaveLabels) {
    const int w = KeyboardView::WHITE_KEY_WIDTH;
    ASSERT_EQ(view->lowest_key(), 36);
    ASSERT_EQ(view->highest_key(), 96);
    // C4 is the 15th white key from the left.
    ASSERT_NE(view->key_item(60), nullptr);
    EXPECT_EQ(view->key_item(60)->x0, 14 * w);
    EXPECT_EQ(view->key_item(60)->y1, KeyboardView::WHITE_KEY_HEIGHT);
    // C#4 sits on the border between C4 and D4.
    const auto* cs = view->key_item(61);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ((cs->x0 + cs->x1) / 2, 15 * w);
    EXPECT_EQ(cs->y1, KeyboardView::BLACK_KEY_HEIGHT);
    EXPECT_EQ(view->key_item(35), nullptr);
    EXPECT_EQ(view->key_item(97), nullptr);

    std::vector<QString> labels;
    for (const auto& l : view->labels())
        labels.push_back(l.text);
    EXPECT_EQ(labels, (std::vector<QString>{"C2", "C3", "C4", "C5", "C6", "C7"}));
}

TEST_F(KeyboardViewTest, BlackKeyWinsWhereItCoversAWhiteKey) {
    const auto* cs = view->key_item(61);
    ASSERT_NE(cs, nullptr);
    // Left edge of C#4 lies over C4; its lower edge is still the black key.
    EXPECT_EQ(view->key_at(cs->x0, 10), 61);
    EXPECT_EQ(view->key_at(cs->x0, cs->y1), 61);
    EXPECT_EQ(view->key_at(cs->x0, cs->y1 + 1), 60);
    EXPECT_EQ(view->key_at(5000, 10), std::nullopt);
}

TEST_F(KeyboardViewTest, SoundingKeysFromEngineNotesAndBackToIdle) {
    set_targets(equal_with(4, 410.0)); // E +10 cents
    view->update_temperament_colors();
    EXPECT_EQ(view->key_item(64)->fill, "#ffebcc");
    EXPECT_EQ(view->key_item(60)->fill, "white");

    press(64, 90);
    pump();
    EXPECT_EQ(view->key_item(64)->fill, color_from_cents(10.0));
    ASSERT_EQ(state.note_records.count(64), 1u);
    EXPECT_EQ(state.note_records[64].name, "E4");
    EXPECT_DOUBLE_EQ(state.note_records[64].cents, 10.0);
    EXPECT_EQ(state.note_records[64].velocity, 90);

    // Idle repaints leave a sounding key alone.
    view->update_temperament_colors();
    EXPECT_EQ(view->key_item(64)->fill, "#8c7373");

    release(64);
    pump();
    EXPECT_EQ(view->key_item(64)->fill, "#ffebcc");
    EXPECT_EQ(state.note_records.count(64), 0u);
}

TEST_F(KeyboardViewTest, NoteOutsideTheRangeMovesTheRange) {
    struct Case {
        int note, lowest, highest;
    };
    for (const Case c : {Case{100, 67, 127}, Case{20, 0, 60}, Case{127, 67, 127}}) {
        view->note_on(c.note, 25.0, std::nullopt, 100, std::nullopt, 0.0);
        EXPECT_EQ(view->lowest_key(), c.lowest) << c.note;
        EXPECT_EQ(view->highest_key(), c.highest) << c.note;
        ASSERT_NE(view->key_item(c.note), nullptr) << c.note;
        EXPECT_EQ(view->key_item(c.note)->fill, "#9f6060") << c.note;
        view->note_off(c.note);
    }
    // The clamp starts the range on G4, the lowest key drawn at the left edge.
    view->note_on(100, 0.0, std::nullopt, 100, std::nullopt, 0.0);
    EXPECT_EQ(view->key_item(67)->x0, 0);
    // Keys that already sound keep their colour across the move.
    view->note_on(20, -60.0, std::nullopt, 100, std::nullopt, 0.0);
    EXPECT_EQ(view->lowest_key(), 0);
    EXPECT_EQ(view->key_item(20)->fill, "#3333cc");
    view->note_on(110, 0.0, std::nullopt, 100, std::nullopt, 0.0);
    EXPECT_EQ(view->key_item(20), nullptr);
    EXPECT_EQ(view->key_item(100)->fill, "#808080");
}

TEST_F(KeyboardViewTest, EngineRetuneRecoloursAndUpdatesTheRecord) {
    press(60);
    pump();
    set_targets(equal_with(0, 25.0));
    engine->retune_active_notes(&window_sink);
    EXPECT_EQ(view->key_item(60)->fill, "#9f6060");
    EXPECT_DOUBLE_EQ(state.note_records[60].cents, 25.0);
    view->update_key(60, -10.0, 2);
    EXPECT_EQ(view->key_item(60)->fill, "#73738c");
    EXPECT_EQ(state.note_records[60].variant, 2);

    view->clear_notes();
    EXPECT_TRUE(state.note_records.empty());
    EXPECT_EQ(view->key_item(60)->fill, "#ffcd7f"); // idle, tinted by the +25 target
}

// Reference notes through recording handlers in place of the engine's.
class ReferenceNoteTest : public GuiEngineTest {
protected:
    void SetUp() override {
        GuiEngineTest::SetUp();
        api->play_reference_note = [this](int note, int ms) {
            played.push_back({note, ms});
            return true;
        };
        api->stop_reference_note = [this](int note) { stopped.push_back(note); };
    }
    std::vector<std::pair<int, int>> played;
    std::vector<int> stopped;
};

TEST_F(ReferenceNoteTest, PressHoldsUntilRelease) {
    QTest::mousePress(view->get_canvas(), Qt::LeftButton, {}, key_point(60));
    EXPECT_EQ(played, (std::vector<std::pair<int, int>>{{60, KeyboardView::REFERENCE_NOTE_MS}}));
    EXPECT_EQ(view->mouse_held_note(), 60);
    EXPECT_EQ(view->key_item(60)->fill, "#FFD700");
    EXPECT_EQ(view->key_item(60)->outline, "#FF8C00");
    EXPECT_EQ(view->key_item(60)->outline_width, 3);
    EXPECT_TRUE(stopped.empty());

    QTest::mouseRelease(view->get_canvas(), Qt::LeftButton, {}, key_point(60));
    EXPECT_EQ(stopped, std::vector<int>{60});
    EXPECT_EQ(view->mouse_held_note(), std::nullopt);
    EXPECT_EQ(view->key_item(60)->fill, "white");
    EXPECT_EQ(view->key_item(60)->outline, "#444");
    EXPECT_EQ(view->key_item(60)->outline_width, 1);
}

TEST_F(ReferenceNoteTest, ShiftLatchesAndAPlainClickOnALatchedKeyOnlyReleasesIt) {
    click(60, Qt::ShiftModifier);
    click(64, Qt::ShiftModifier);
    EXPECT_EQ(view->latched_notes(), (std::set<int>{60, 64}));
    EXPECT_TRUE(stopped.empty()); // latched notes outlive the button

    played.clear();
    click(60);
    EXPECT_EQ(stopped, std::vector<int>{60});
    EXPECT_TRUE(played.empty());
    EXPECT_EQ(view->latched_notes(), std::set<int>{64});
    EXPECT_EQ(view->key_item(60)->fill, "white");
    EXPECT_EQ(view->key_item(64)->fill, "#FFD700");

    // Shift-click on a latched key unlatches it.
    click(64, Qt::ShiftModifier);
    EXPECT_EQ(stopped, (std::vector<int>{60, 64}));
    EXPECT_TRUE(view->latched_notes().empty());
}

TEST_F(ReferenceNoteTest, DoubleClickStopsEveryReferenceNote) {
    click(60, Qt::ShiftModifier);
    click(67, Qt::ShiftModifier);
    stopped.clear();
    QTest::mousePress(view->get_canvas(), Qt::LeftButton, {}, key_point(72));
    ASSERT_EQ(view->mouse_held_note(), 72);
    QTest::mouseDClick(view->get_canvas(), Qt::LeftButton, {}, key_point(72));
    std::sort(stopped.begin(), stopped.end());
    EXPECT_EQ(stopped, (std::vector<int>{60, 67, 72}));
    EXPECT_TRUE(view->latched_notes().empty());
    EXPECT_EQ(view->mouse_held_note(), std::nullopt);
    for (int n : {60, 67, 72})
        EXPECT_EQ(view->key_item(n)->outline_width, 1) << n;
}

TEST_F(ReferenceNoteTest, ReferenceStepsHighlightSlidersRelativeToTheTonic) {
    engine->set_current_tonic(2); // D
    click(64, Qt::ShiftModifier); // E: step 2 above D
    click(62, Qt::ShiftModifier); // D: step 0
    EXPECT_EQ(panel->highlight_steps(), (std::set<int>{0, 2}));
    EXPECT_EQ(panel->cell_border(2), "#ffd090");
    EXPECT_EQ(panel->cell_color(2), "#522208");
    EXPECT_EQ(panel->cell_border(1), "#23000e");
    QTest::mouseDClick(view->get_canvas(), Qt::LeftButton, {}, key_point(64));
    EXPECT_TRUE(panel->highlight_steps().empty());
    EXPECT_EQ(panel->cell_border(2), "#23000e");
}

TEST_F(ReferenceNoteTest, AMidiNoteOnAReferenceKeyShowsAsSoundingThenIdle) {
    set_targets(equal_with(0, 10.0));
    click(60, Qt::ShiftModifier);
    view->note_on(60, 10.0, std::nullopt, 100, std::nullopt, 0.0);
    EXPECT_EQ(view->key_item(60)->fill, "#8c7373");
    view->note_off(60);
    EXPECT_EQ(view->key_item(60)->fill, "#ffebcc");
    EXPECT_EQ(view->latched_notes(), std::set<int>{60});
}

TEST_F(ReferenceNoteTest, AutomaticModeShowsTheNoticeAndPlaysNothing) {
    engine->activate_tavren_auto(nullptr);
    ASSERT_FALSE(api->is_custom_mode());
    click(60);
    EXPECT_TRUE(played.empty());
    EXPECT_TRUE(view->toast_shown());
    QElapsedTimer t;
    t.start();
    while (view->toast_shown() && t.elapsed() < 5000)
        QTest::qWait(50);
    EXPECT_FALSE(view->toast_shown());
}

TEST_F(KeyboardViewTest, MouseReferenceNoteReachesTheEngineOutput) {
    QTest::mousePress(view->get_canvas(), Qt::LeftButton, {}, key_point(69));
    const auto out = sent();
    const bool note_on = std::any_of(out.begin(), out.end(), [](const MidiMessage& m) {
        return m.type() == MidiType::note_on && m.velocity() > 0 && m.note() == 69;
    });
    EXPECT_TRUE(note_on);
    backend->clear_all_sent();
    QTest::mouseRelease(view->get_canvas(), Qt::LeftButton, {}, key_point(69));
    const auto off = sent();
    EXPECT_TRUE(std::any_of(off.begin(), off.end(), [](const MidiMessage& m) {
        return m.note() == 69 && (m.type() == MidiType::note_off ||
                                  (m.type() == MidiType::note_on && m.velocity() == 0));
    }));
}

// With every member channel taken by played notes, a clicked reference note is refused: the key
// is not painted as sounding and no release is owed for it.
TEST_F(KeyboardViewTest, RefusedReferenceNoteIsNotShownAsSounding) {
    for (int n = 40; n < 55; ++n)
        press(n);
    ASSERT_EQ(engine->channel_pool().free_count(), 0);
    const std::string idle = view->key_item(69)->fill;
    backend->clear_all_sent();
    QTest::mousePress(view->get_canvas(), Qt::LeftButton, {}, key_point(69));
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(view->mouse_held_note().has_value());
    EXPECT_EQ(view->key_item(69)->fill, idle);
    QTest::mousePress(view->get_canvas(), Qt::LeftButton, Qt::ShiftModifier, key_point(69));
    EXPECT_EQ(view->key_item(69)->fill, idle);
    QTest::mouseRelease(view->get_canvas(), Qt::LeftButton, {}, key_point(69));
    EXPECT_TRUE(sent().empty());
}

// The scale mode, at A4 = 442 Hz so that the reference-pitch offset would show if it leaked in.
class ScaleKeyboardTest : public GuiEngineTest {
protected:
    void SetUp() override {
        GuiEngineTest::SetUp();
        api->set_a4_and_shift(442.0);
    }
    void load(const TestScale& s) {
        engine->load_scale(make_test_tuning(s, engine->get_a4()), &window_sink);
        ASSERT_NE(engine->active_scale(), nullptr) << s.name;
        view->update_temperament_colors(); // the window's answer to the "tonic" message
    }
    // The text written on a key, if any.
    std::optional<QString> label_on(int note) const {
        const auto* k = view->key_item(note);
        if (!k) return std::nullopt;
        for (const auto& l : view->labels())
            if (l.x == (k->x0 + k->x1) / 2 && l.y == k->y1 - 8 && l.on_black_key == k->black)
                return l.text;
        return std::nullopt;
    }
    void save_screenshot(const std::string& name) {
        const QString folder = QStringLiteral(ORLUNE_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        EXPECT_TRUE(view->grab().save(folder + "/" + QString::fromStdString(name) + ".png"));
    }
};

// Every key is measured against the nearest step of the scale's reference and carries its
// degree: equal divisions read plain, an irregular scale shows its departures, silent keys are
// dimmed, and a sounding key is grey when it is on a step, whatever A4 is.
TEST_F(ScaleKeyboardTest, KeysAreColouredAndLabelledByTheScalesDegrees) {
    struct Key {
        int note;
        std::optional<double> deviation; // none: silent
        std::optional<QString> label;
    };
    struct Case {
        TestScale scale;
        std::string screenshot;
        std::vector<Key> keys;
        std::vector<int> chord; // held for the colour check and the screenshot
    };
    const std::vector<Case> cases = {
        {edo19(),
         "keyboard_scale_19_edo",
         {{60, 0.0, "0"},
          {61, 0.0, "1"},
          {63, 0.0, "3"},
          {66, 0.0, "6"},
          {71, 0.0, "11"},
          {72, 0.0, "12"},
          {79, 0.0, "0"},
          {96, 0.0, "17"},
          {41, 0.0, "0"}},
         {60, 66, 71}},
        {edo31(),
         "keyboard_scale_31_edo",
         {{60, 0.0, "0"},
          {62, 0.0, "2"},
          {71, 0.0, "11"},
          {79, 0.0, "19"},
          {91, 0.0, "0"},
          {36, 0.0, "7"}},
         {60, 71, 79}},
        {bohlen_pierce(),
         "keyboard_scale_bohlen_pierce",
         {{60, 0.0, "0"},
          {61, -13.067, "1"},
          {62, 9.238, "2"},
          {66, 6.533, "6"},
          {72, 13.067, "12"},
          {73, 0.0, "0"}},
         {60, 61, 66}},
        {white_key_major(),
         "keyboard_scale_white_key_major",
         {{60, 0.0, "0"},
          {61, std::nullopt, std::nullopt},
          {64, -13.686, "2"},
          {67, 1.955, "4"},
          {69, -15.641, "5"},
          {70, std::nullopt, std::nullopt},
          {72, 0.0, "0"}},
         {60, 64, 67}},
    };
    for (const Case& c : cases) {
        load(c.scale);
        for (const Key& k : c.keys) {
            ASSERT_NE(view->key_item(k.note), nullptr) << c.scale.name << ", key " << k.note;
            const bool black = is_black(k.note);
            const std::string idle = k.deviation ? temperament_color(*k.deviation, black)
                                                 : (black ? KeyboardView::SILENT_BLACK_KEY
                                                          : KeyboardView::SILENT_WHITE_KEY);
            EXPECT_EQ(view->key_item(k.note)->fill, idle) << c.scale.name << ", key " << k.note;
            EXPECT_EQ(label_on(k.note), k.label) << c.scale.name << ", key " << k.note;
        }
        // Degree 0 is written bold; the labels belong to the keys they are on.
        for (const auto& l : view->labels())
            EXPECT_EQ(l.bold, l.text == "0") << c.scale.name;

        for (int n : c.chord)
            press(n);
        pump();
        for (const Key& k : c.keys) {
            if (std::find(c.chord.begin(), c.chord.end(), k.note) == c.chord.end()) continue;
            EXPECT_EQ(view->key_item(k.note)->fill, color_from_cents(*k.deviation))
                << c.scale.name << ", sounding key " << k.note;
        }
        save_screenshot(c.screenshot);
        for (int n : c.chord)
            release(n);
        pump();
        for (const Key& k : c.keys) {
            if (!k.deviation) continue;
            EXPECT_EQ(view->key_item(k.note)->fill,
                      temperament_color(*k.deviation, is_black(k.note)))
                << c.scale.name << ", released key " << k.note;
        }
    }
}

// A twelve-note scale in the scale mode reads as every twelve-tone tuning does, and leaving a
// scale gives the keys their equal-tempered reading and the octave names back, a key sounding
// through the change included.
TEST_F(ScaleKeyboardTest, TwelveNoteScalesAndOtherModesKeepTheEqualTemperedReading) {
    const auto octave_names = [&] {
        std::vector<QString> texts;
        for (const auto& l : view->labels())
            texts.push_back(l.text);
        return texts;
    };
    const std::vector<QString> c2_to_c7 = {"C2", "C3", "C4", "C5", "C6", "C7"};
    const double offset = api->get_global_offset_cents();

    load(twelve_in_a_tritave());
    EXPECT_EQ(octave_names(), c2_to_c7);
    for (int n = view->lowest_key(); n <= view->highest_key(); ++n)
        EXPECT_EQ(view->key_item(n)->fill,
                  temperament_color(api->get_temperament_cents_for_midi(n), is_black(n)))
            << "key " << n;
    press(61);
    pump();
    ASSERT_EQ(state.note_records.count(61), 1u);
    EXPECT_NEAR(state.note_records[61].cents, 1901.955 / 12 - 100.0, 1e-6);
    EXPECT_EQ(view->key_item(61)->fill, gui_color_from_cents(state.note_records[61].cents, offset));
    release(61);
    pump();

    load(edo19());
    press(63);
    pump();
    EXPECT_EQ(label_on(63), QString("3"));
    EXPECT_EQ(view->key_item(63)->fill, color_from_cents(0.0));
    api->temper_intervals_12tet();
    engine->retune_active_notes(&window_sink);
    view->update_temperament_colors();
    EXPECT_EQ(octave_names(), c2_to_c7);
    EXPECT_EQ(view->key_item(63)->fill, gui_color_from_cents(0.0, offset));
    EXPECT_EQ(view->key_item(61)->fill, "black");
    EXPECT_EQ(view->key_item(79)->fill, "white");
    release(63);
    pump();
    EXPECT_EQ(view->key_item(63)->fill, "black");
}

} // namespace
} // namespace orlune::test
