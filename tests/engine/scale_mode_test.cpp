// Scala scales in the engine: the scale mode plays every key at its mapped pitch and leaves
// unmapped keys silent; a twelve-note scale becomes the interval targets; the scale survives a
// restart without its files; a binding loads one from the tunings folder and nothing else.
#include <fstream>
#include <iomanip>
#include <sstream>

#include "engine_fixture.hpp"
#include "tuning/scala_file.hpp"

namespace orlune::test {
namespace {

namespace fs = std::filesystem;

// About 0.586 cents: 4800 cents over 8191 bend steps. This is the tolerance for any pitch that
// reaches the synthesiser through a pitch bend.
constexpr double BEND_STEP_CENTS = 4800.0 / 8191.0;

// 19 equal steps; the mapping leaves degree 5's keys unmapped and gives key 69 (degree 9) 440 Hz.
std::string nineteen_edo_scl() {
    // Twelve significant digits let each degree survive the text round trip well within the 1e-6
    // cent checks. For example, degree 1 is written as 63.1578947368.
    std::ostringstream s;
    s << std::setprecision(12) << "! 19-edo.scl\n19 equal steps\n 19\n";
    // Only degrees 1 to 18 are written as cents, and the 2/1 below becomes the nineteenth, so the
    // count line of 19 matches.
    for (int i = 1; i < 19; ++i)
        s << " " << 1200.0 * i / 19 << "\n";
    s << " 2/1\n";
    return s.str();
}

// Scala keyboard mapping: 19 map entries, keys 0 to 127, degree 0 on key 60, key 69 at 440 Hz, and
// degree 19 as the repeat. The x at entry 5 leaves that degree's keys unmapped.
constexpr const char* NINETEEN_KBM = "! 19-edo.kbm\n19\n0\n127\n60\n69\n440.0\n19\n"
                                     "0\n1\n2\n3\n4\nx\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n"
                                     "17\n18\n";

// The expected pitch for NINETEEN_KBM, computed independently of the engine's mapping code.
std::optional<double> nineteen_edo_hz(int key, double a4) {
    const int steps = key - 60;
    // The double modulo keeps the degree in 0..18 below middle C. Key 48 gives steps -12, so -12 %
    // 19 = -12, then +19 gives degree 7.
    const int degree = ((steps % 19) + 19) % 19;
    // Keys 65 and 84 (steps 5 and 24) both land on degree 5 and must stay silent.
    if (degree == 5) return std::nullopt;
    // Key 69 is 9 steps up, so the exponent is 0 and it sounds at exactly a4. Every other key
    // scales by the same a4/440 factor.
    return 440.0 * (a4 / 440.0) * std::exp2((steps - 9) / 19.0);
}

// Just intonation on twelve notes (ratios only).
constexpr const char* JUST_SCL = "! just.scl\nFive-limit just\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n"
                                 "45/32\n3/2\n8/5\n5/3\n9/5\n15/8\n2/1\n";

class ScaleModeTest : public EngineTest {
protected:
    // Files go under the tunings subfolder, the only place a MIDI binding may load from. The
    // folder is created first so the write cannot fail on a missing folder.
    fs::path put(const std::string& name, const std::string& text) {
        const fs::path folder = dir.path() / "tunings";
        fs::create_directories(folder);
        std::ofstream(folder / name) << text;
        return folder / name;
    }

    // Plays a key alone and returns what the synthesiser hears (NaN: nothing started).
    double play(int key) {
        // Clearing first leaves sent() holding only this key's messages. The pitch is read before
        // the release so the note-off cannot hide it.
        backend->clear_all_sent();
        press(key);
        const double hz = played_hz(sent());
        release(key);
        return hz;
    }

    // Checks keys 48..84 twice: the heard pitch within one bend step, and the engine's reference
    // frequency almost exactly. Unmapped keys must produce no note at all.
    void expect_nineteen_edo(double a4) {
        for (int key = 48; key <= 84; ++key) {
            const auto want = nineteen_edo_hz(key, a4);
            const double got = play(key);
            if (!want) {
                EXPECT_TRUE(std::isnan(got)) << "unmapped key " << key << " sounded";
                continue;
            }
            EXPECT_NEAR(cents_between(got, *want), 0.0, BEND_STEP_CENTS) << "key " << key;
            EXPECT_NEAR(cents_between(engine->ref_freq_for_midi(key), *want), 0.0, 1e-6);
        }
    }
};

TEST_F(ScaleModeTest, NineteenToneKeysSoundAtTheirPitchesUnmappedKeysStaySilentAndA4MovesThem) {
    Engine& e = make_engine();
    const fs::path scl = put("19-edo.scl", nineteen_edo_scl());
    const fs::path kbm = put("19-edo.kbm", NINETEEN_KBM);
    EXPECT_TRUE(e.load_scale_files(scl, kbm, &sink));
    ASSERT_NE(e.active_scale(), nullptr);
    EXPECT_EQ(e.tuning()->mode_name, "19 equal steps");
    expect_nineteen_edo(440.0);

    // A sounding note moves with A4, and new notes start at the moved pitches.
    backend->clear_all_sent();
    press(69);
    // A4 changes while key 69 is still held.
    e.set_a4_and_shift(442.0, &sink);
    EXPECT_NEAR(cents_between(played_hz(sent()), 440.0), 0.0, BEND_STEP_CENTS);
    release(69);
    // After the change every mapped key is expected 442/440 higher, and the degree-5 keys are
    // still silent.
    expect_nineteen_edo(442.0);

    // Another temperament ends the scale mode.
    e.select_temperament("Werckmeister III (1691)", &sink);
    EXPECT_EQ(e.active_scale(), nullptr);
    // A4 stays at 442 after leaving the scale mode. F4 is 4 semitones below A4, so its offset from
    // 442·2^(-4/12) must equal the temperament's own cents for key 65.
    EXPECT_NEAR(cents_between(play(65), 442.0 * std::exp2(-4 / 12.0)),
                e.get_temperament_cents_for_midi(65), BEND_STEP_CENTS);
}

TEST_F(ScaleModeTest, TwelveNoteScalesBecomeIntervalTargetsWithDegreeZeroAsTonic) {
    struct Case {
        const char* name;
        std::optional<std::string> kbm;
        int tonic;
        // True when the scale stays a scale mode. In that case load_scale_files returns true
        // instead of turning the scale into interval targets.
        bool scale_mode; // A4 would leave 300..500 Hz
    };
    const Case cases[] = {
        {"no mapping: degree 0 on middle C", std::nullopt, 0, false},
        {"degree 0 on D, A4 at 440",
         std::string("12\n0\n127\n62\n69\n440\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n"), 2,
         false},
        {"linear, degree 0 on key 65", std::string("0\n0\n127\n65\n65\n349.2282\n0\n"), 5, false},
        {"A4 would be 640 Hz", std::string("0\n0\n127\n60\n69\n640\n12\n"), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine per case, so no earlier case's scale or tonic carries over.
        engine.reset();
        Engine& e = make_engine();
        const fs::path scl = put("just.scl", JUST_SCL);
        std::optional<fs::path> kbm;
        if (c.kbm) kbm = put("just.kbm", *c.kbm);
        EXPECT_EQ(e.load_scale_files(scl, kbm, &sink), c.scale_mode);
        EXPECT_EQ(e.active_scale() != nullptr, c.scale_mode);
        EXPECT_EQ(e.tuning()->mode_name, "Five-limit just");
        if (!c.scale_mode) {
            EXPECT_TRUE(e.is_custom_mode());
            EXPECT_EQ(e.get_current_tonic(), c.tonic);
        }
        // Every key where the two files put it, whichever way in.
        const KeyFrequencies want = key_frequencies(
            parse_scl(JUST_SCL, "just.scl"),
            c.kbm ? parse_kbm(*c.kbm, "just.kbm") : default_keyboard_mapping(440), 440.0);
        for (int key = 0; key < 128; ++key)
            ASSERT_NEAR(
                cents_between(e.ref_freq_for_midi(key), *want[static_cast<std::size_t>(key)]), 0.0,
                0.001)
                << "key " << key;
        // The tonic key in the octave below middle C, plus E4 and B4, must sound where the files
        // put them.
        for (int key : {c.tonic + 48, 64, 71})
            EXPECT_NEAR(cents_between(play(key), *want[static_cast<std::size_t>(key)]), 0.0,
                        BEND_STEP_CENTS)
                << "key " << key;
    }
}

TEST_F(ScaleModeTest, ARestartRestoresTheStoredScaleWithoutItsFilesAndADamagedOneFallsBack) {
    {
        Engine& e = make_engine();
        const fs::path scl = put("19-edo.scl", nineteen_edo_scl());
        const fs::path kbm = put("19-edo.kbm", NINETEEN_KBM);
        e.load_scale_files(scl, kbm, &sink);
        e.set_a4_and_shift(442.0, &sink);
        // Both files are deleted before the restart. Whatever comes back must come from the stored
        // record alone.
        fs::remove(scl);
        fs::remove(kbm);
        engine.reset();
    }
    Engine& e = make_engine();
    ASSERT_NE(e.active_scale(), nullptr);
    EXPECT_EQ(e.tuning()->mode_name, "19 equal steps");
    EXPECT_DOUBLE_EQ(e.get_a4(), 442.0);
    expect_nineteen_edo(442.0);

    // A stored scale that no longer reads as one: 12-TET, as for damaged intervals.
    const fs::path record = dir.path() / "last_tuning.json";
    std::ifstream in(record);
    nlohmann::json j = nlohmann::json::parse(in);
    in.close();
    // A scale whose count line says 19 but gives a single pitch no longer parses as a scale.
    j["scala"]["scl"] = "! cut short\n19 equal steps\n19\n 63.2\n";
    std::ofstream(record) << j.dump();
    engine.reset();
    Engine& again = make_engine();
    EXPECT_EQ(again.active_scale(), nullptr);
    EXPECT_EQ(again.tuning()->mode_name, MODE_CUSTOM);
    EXPECT_NEAR(cents_between(play(64), again.ref_freq_for_midi(64)), 0.0, BEND_STEP_CENTS);
    // The fallback is plain 12-TET: key 64 deviates 0 cents, and the note sounds at its reference.
    EXPECT_NEAR(again.get_temperament_cents_for_midi(64), 0.0, 1e-9);
}

TEST_F(ScaleModeTest, ABindingLoadsAScaleFromTheTuningsFolderAndNothingOutsideIt) {
    Engine& e = make_engine();
    put("19-edo.scl", nineteen_edo_scl());
    put("19-edo.kbm", NINETEEN_KBM);
    // Declares two pitches, but the second is not a number, so the file exists yet fails to read.
    put("bad.scl", "! bad.scl\nNot a pitch\n2\n 100.0\n fifth\n");
    // A valid scale that lies in the parent folder, outside tunings.
    std::ofstream(dir.path() / "outside.scl") << nineteen_edo_scl();

    struct Case {
        nlohmann::ordered_json action;
        const char* status_start; // none: the scale is loaded
    };
    // Three cases are refused for their location: an escape with "..", an absolute path, and a
    // good scale paired with a mapping outside the folder. The other two are refused for their
    // content: a missing file and an unreadable one.
    const Case refused[] = {
        {{{"scala", "../outside.scl"}}, "Scala-fila må liggje i tunings-mappa"},
        {{{"scala", (dir.path() / "outside.scl").string()}},
         "Scala-fila må liggje i tunings-mappa"},
        {{{"scala", "19-edo.scl"}, {"kbm", "../19-edo.kbm"}},
         "Scala-fila må liggje i tunings-mappa"},
        {{{"scala", "missing.scl"}}, "Kunne ikkje lese Scala-skalaen"},
        {{{"scala", "bad.scl"}}, "Kunne ikkje lese Scala-skalaen"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.action.dump());
        sink.clear();
        e.apply_midi_action(c.action, nullptr);
        EXPECT_EQ(e.active_scale(), nullptr);
        const auto statuses = sink.of<UiStatus>();
        ASSERT_FALSE(statuses.empty());
        // rfind with position 0 only matches at the start, so this checks that the last status
        // begins with the expected text.
        EXPECT_EQ(statuses.back().text.rfind(c.status_start, 0), 0u) << statuses.back().text;
    }

    sink.clear();
    e.apply_midi_action({{"scala", "19-edo.scl"}, {"kbm", "19-edo.kbm"}}, nullptr);
    ASSERT_NE(e.active_scale(), nullptr);
    // The mapping name is stored as the binding gave it, without the folder.
    EXPECT_EQ(e.active_scale()->kbm_name, "19-edo.kbm");
    expect_nineteen_edo(440.0);
}

} // namespace
} // namespace orlune::test
