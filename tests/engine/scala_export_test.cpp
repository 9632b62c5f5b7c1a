// The current tuning written as .scl and .kbm and read back as another tool reads them: every
// key at the pitch Orlune plays it.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

#include "engine/scala_export.hpp"
#include "engine_fixture.hpp"
#include "tuning/scala_file.hpp"
#include "tuning/scale_tuning.hpp"

namespace orlune::test {
namespace {

namespace fs = std::filesystem;

class ScalaExportTest : public EngineTest {};

TEST_F(ScalaExportTest, ExportedFilesGiveEveryKeyThePitchOrlunePlays) {
    struct State {
        const char* temperament;
        std::optional<int> tonic;
        double a4;
        std::optional<std::string> recentre; // the tonic moved keeping every pitch
    };
    const State states[] = {
        {"Equal Tempered, Perfect Octave", std::nullopt, 440.0, std::nullopt},
        {"Werckmeister III (1691)", 0, 415.0, std::nullopt},
        {"Werckmeister III (1691)", 7, 442.0, std::nullopt},
        {"Kirnberger III (1779)", 3, 432.0, std::nullopt},
        {"Meantone", 9, 466.0, std::string("F")},
    };
    Engine& e = make_engine();
    for (const State& s : states) {
        SCOPED_TRACE(s.temperament);
        e.select_temperament(s.temperament, nullptr);
        ASSERT_EQ(e.tuning()->mode_name, s.temperament);
        e.set_current_tonic(s.tonic);
        e.set_a4_and_shift(s.a4, nullptr);
        if (s.recentre) e.recalculate_tonal_center(*s.recentre, nullptr);

        const fs::path scl = dir.path() / "out.scl", kbm = dir.path() / "out.kbm";
        write_scala_files(e, scl, kbm);
        const ScalaScale scale = read_scl_file(scl);
        const KeyboardMapping mapping = read_kbm_file(kbm);
        ASSERT_EQ(scale.cents.size(), 12u);
        EXPECT_NE(scale.description.find(s.temperament), std::string::npos) << scale.description;
        const KeyFrequencies hz = key_frequencies(scale, mapping, 440.0);
        for (int key = 0; key < 128; ++key)
            ASSERT_NEAR(cents_between(*hz[static_cast<std::size_t>(key)], e.ref_freq_for_midi(key)),
                        0.0, 0.001)
                << "key " << key;
        // The note path plays that pitch, within the bend's resolution.
        for (int key : {36, 61, 70, 83}) {
            backend->clear_all_sent();
            press(key);
            release(key);
            EXPECT_NEAR(cents_between(played_hz(sent()), *hz[static_cast<std::size_t>(key)]), 0.0,
                        4800.0 / 8191.0)
                << "key " << key;
        }
    }
}

TEST_F(ScalaExportTest, TheScaleModeWritesTheLoadedPairWithTheReferenceMovedByA4) {
    Engine& e = make_engine();
    const ScalaScale scale =
        parse_scl("! bohlen\nTritave steps\n3\n 9/7\n 5/3\n 3/1 ! tritave\n", "t.scl");
    KeyboardMapping m;
    m.map_size = 4;
    m.middle_note = 62;
    m.reference_note = 62;
    m.reference_hz = 300.0;
    m.octave_degree = 3;
    m.map = {0, 1, std::nullopt, 2};
    e.load_scale(make_scale_tuning(scale, m, "t.scl", "t.kbm", e.get_a4()), nullptr);
    ASSERT_NE(e.active_scale(), nullptr);
    e.set_a4_and_shift(e.get_a4() * 1.01, nullptr);

    const ScalaFiles files = scala_export(e);
    const ScalaScale back = parse_scl(files.scl, "back.scl");
    EXPECT_EQ(back.description, "Tritave steps");
    EXPECT_EQ(back.pitches, scale.pitches);
    const KeyboardMapping mapping = parse_kbm(files.kbm, "back.kbm");
    EXPECT_NEAR(mapping.reference_hz, 303.0, 1e-6);
    const KeyFrequencies hz = key_frequencies(back, mapping, e.get_a4());
    for (int key = 0; key < 128; ++key) {
        const auto want = e.active_scale()->frequency(key, e.get_a4());
        ASSERT_EQ(hz[static_cast<std::size_t>(key)].has_value(), want.has_value()) << key;
        if (want) EXPECT_NEAR(cents_between(*hz[static_cast<std::size_t>(key)], *want), 0.0, 0.001);
    }
}

// The A4 field holds the reference of the equal-tempered grid. A library row has A at 0 from C,
// and with a tonic its C column serves the tonic, so A lands on another column; an analysed
// recording, a moved tonal centre or a scale may put A elsewhere too. What the window and the
// console show as A's pitch is what key 69 sounds at, and what a Scala export tells other tools.
TEST_F(ScalaExportTest, TheAShownIsTheASoundedAndTheAExported) {
    // Cents from 12-TET with A at 0, C first (the library's quarter-comma row).
    constexpr double MEANTONE[12] = {10.265,  -13.686, 3.422,   20.529, -3.422, 13.686,
                                     -10.265, 6.843,   -17.108, 0,      17.108, -6.843};
    std::string nineteen = "! 19\n19 equal steps\n19\n";
    for (int k = 1; k < 19; ++k)
        nineteen += std::to_string(1200.0 * k / 19) + "\n";
    nineteen += "2/1\n";
    struct Case {
        const char* what;
        std::function<void(Engine&)> set_up;
        SoundingA::Kind kind;
        double hz; // expected, for the fixed modes
    };
    const Case cases[] = {
        {"first run", [](Engine&) {}, SoundingA::Kind::fixed, 440.0},
        {"equal temperament at 415", [](Engine& e) { e.set_a4_and_shift(415.0, nullptr); },
         SoundingA::Kind::fixed, 415.0},
        {"meantone without a tonic: A on the reference",
         [](Engine& e) {
             e.select_temperament("Meantone", nullptr);
             e.set_a4_and_shift(442.0, nullptr);
         },
         SoundingA::Kind::fixed, 442.0},
        // A is a fifth above D: the row's G column (443.75 Hz).
        {"meantone on D at 442",
         [](Engine& e) {
             e.select_temperament("Meantone", nullptr);
             e.set_current_tonic(2);
             e.set_a4_and_shift(442.0, nullptr);
         },
         SoundingA::Kind::fixed, 442.0 * std::exp2(MEANTONE[7] / 1200.0)},
        // Moving the centre keeps every pitch: A4 changes, A does not.
        {"meantone on D at 442, centre moved to F",
         [](Engine& e) {
             e.select_temperament("Meantone", nullptr);
             e.set_current_tonic(2);
             e.set_a4_and_shift(442.0, nullptr);
             e.recalculate_tonal_center("F", nullptr);
         },
         SoundingA::Kind::fixed, 442.0 * std::exp2(MEANTONE[7] / 1200.0)},
        // Tonic B: A is the row's A# column above C.
        {"meantone on B at 415",
         [](Engine& e) {
             e.select_temperament("Meantone", nullptr);
             e.set_current_tonic(11);
             e.set_a4_and_shift(415.0, nullptr);
         },
         SoundingA::Kind::fixed, 415.0 * std::exp2(MEANTONE[10] / 1200.0)},
        // A recording in meantone at A = 442, applied on tonic C: A4 moves by C's offset so
        // that every class sounds as recorded, A at the recording's 442.
        {"an analysed recording on C",
         [&](Engine& e) {
             std::array<double, 12> offsets{};
             std::copy(std::begin(MEANTONE), std::end(MEANTONE), offsets.begin());
             e.set_current_tonic(0);
             e.apply_analyzed_tuning(442.0, offsets, "meantone-442.wav", nullptr);
         },
         SoundingA::Kind::fixed, 442.0},
        // Degree 0 on middle C at its equal pitch; key 69 is nine 19-tone steps above.
        {"a 19-tone scale",
         [&](Engine& e) {
             e.load_scale(make_scale_tuning(parse_scl(nineteen, "19.scl"), std::nullopt, "19.scl",
                                            "", e.get_a4()),
                          nullptr);
         },
         SoundingA::Kind::fixed, 440.0 * std::exp2(-9.0 / 12.0 + 9.0 / 19.0)},
        {"a scale that leaves key 69 silent",
         [&](Engine& e) {
             KeyboardMapping m;
             m.map_size = 12;
             m.middle_note = 60;
             m.reference_note = 60;
             m.reference_hz = 261.6255653;
             m.octave_degree = 19;
             for (int i = 0; i < 12; ++i)
                 m.map.push_back(i == 9 ? std::nullopt : std::optional<int>(i));
             e.load_scale(make_scale_tuning(parse_scl(nineteen, "19.scl"), m, "19.scl", "gap.kbm",
                                            e.get_a4()),
                          nullptr);
         },
         SoundingA::Kind::silent, 0.0},
        {"Tavren", [](Engine& e) { e.activate_tavren_auto(nullptr); }, SoundingA::Kind::adaptive,
         0.0},
        {"strict consonance", [](Engine& e) { e.activate_strict_consonance(nullptr); },
         SoundingA::Kind::adaptive, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.reset();
        std::filesystem::remove(dir.path() / "last_tuning.json");
        Engine& e = make_engine();
        c.set_up(e);
        const SoundingA a = e.sounding_a();
        ASSERT_EQ(a.kind, c.kind);
        if (a.kind != SoundingA::Kind::fixed) continue;
        EXPECT_NEAR(cents_between(a.hz, c.hz), 0.0, 0.001) << a.hz << " Hz";
        // The key sounds there, within the bend's resolution.
        backend->clear_all_sent();
        press(69);
        release(69);
        EXPECT_NEAR(cents_between(played_hz(sent()), a.hz), 0.0, 4800.0 / 8191.0);
        // Any tool reading the exported pair plays key 69 there.
        const ScalaFiles files = scala_export(e);
        const KeyFrequencies hz =
            key_frequencies(parse_scl(files.scl, "x.scl"), parse_kbm(files.kbm, "x.kbm"), 440.0);
        ASSERT_TRUE(hz[69].has_value());
        EXPECT_NEAR(cents_between(*hz[69], a.hz), 0.0, 0.001);
    }
}

TEST_F(ScalaExportTest, AnUnwritableFileIsReportedByName) {
    Engine& e = make_engine();
    const fs::path blocked = dir.path() / "missing-folder" / "x.scl";
    try {
        write_scala_files(e, blocked, std::nullopt);
        FAIL() << "no error";
    } catch (const std::runtime_error& err) {
        EXPECT_NE(std::string(err.what()).find("x.scl"), std::string::npos) << err.what();
    }
}

} // namespace
} // namespace orlune::test
