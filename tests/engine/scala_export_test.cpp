// The current tuning written as .scl and .kbm and read back as another tool reads them: every
// key at the pitch Orlune plays it.
#include <cmath>
#include <fstream>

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
            EXPECT_NEAR(cents_between(played_hz(sent()),
                                      *hz[static_cast<std::size_t>(key)]),
                        0.0, 4800.0 / 8191.0)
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
        if (want)
            EXPECT_NEAR(cents_between(*hz[static_cast<std::size_t>(key)], *want), 0.0, 0.001);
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
