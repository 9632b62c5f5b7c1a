// Scala scales (.scl) and keyboard mappings (.kbm): what is read from good files, the message
// each bad file gives, the archive files the library's rows come from, and every key's frequency
// from a scale and a mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "support/test_support.hpp"
#include "tuning/scala_file.hpp"

using namespace orlune;
namespace fs = std::filesystem;

namespace {

const fs::path FIXTURES = ORLUNE_SCALA_FIXTURES;

double cents_between(double hz, double reference_hz) {
    return 1200.0 * std::log2(hz / reference_hz);
}

double equal_hz(int key, double a4 = 440.0) {
    return a4 * std::exp2((key - 69) / 12.0);
}

} // namespace

TEST(ScalaFile, GoodScalesAreReadWithTheirPitchesAsWritten) {
    const ScalaScale edo = read_scl_file(FIXTURES / "good" / "19-edo.scl");
    EXPECT_EQ(edo.description, "19 equal divisions of the octave");
    ASSERT_EQ(edo.cents.size(), 19u);
    EXPECT_NEAR(edo.cents[0], 1200.0 / 19, 1e-5);
    EXPECT_DOUBLE_EQ(edo.cents.back(), 1200.0);
    EXPECT_EQ(edo.pitches.back(), "2/1");

    const ScalaScale bp = read_scl_file(FIXTURES / "good" / "bohlen-pierce.scl");
    ASSERT_EQ(bp.cents.size(), 13u);
    EXPECT_NEAR(bp.cents.back(), 1200.0 * std::log2(3.0), 1e-9); // "3" is 3/1
    EXPECT_EQ(bp.pitches.back(), "3");
    EXPECT_NEAR(bp.cents[0], 1200.0 * std::log2(27.0 / 25.0), 1e-9);

    // The description is the first line that is not a comment, also without a "!" line first;
    // text after a value is a comment.
    const ScalaScale major = read_scl_file(FIXTURES / "good" / "major-just.scl");
    EXPECT_EQ(major.description,
              "Just major scale, written with comments after the values and no blank description");
    EXPECT_EQ(major.pitches,
              (std::vector<std::string>{"9/8", "5/4", "4/3", "3/2", "5/3", "15/8", "2"}));

    // Edge forms: an empty description, no notes at all, Windows line ends, negative cents.
    const ScalaScale empty = parse_scl("!\n\n0\n", "e.scl");
    EXPECT_EQ(empty.description, "");
    EXPECT_TRUE(empty.cents.empty());
    const ScalaScale crlf = parse_scl("d\r\n2\r\n-50.0\r\n1200.\r\n", "w.scl");
    EXPECT_EQ(crlf.cents, (std::vector<double>{-50.0, 1200.0}));
}

TEST(ScalaFile, GoodMappingsAreRead) {
    const KeyboardMapping white = read_kbm_file(FIXTURES / "good" / "white-keys.kbm");
    EXPECT_EQ(white.map_size, 12);
    EXPECT_EQ(white.middle_note, 60);
    EXPECT_EQ(white.reference_note, 69);
    EXPECT_EQ(white.octave_degree, 7);
    ASSERT_EQ(white.map.size(), 12u);
    EXPECT_EQ(white.map[0], 0);
    EXPECT_EQ(white.map[1], std::nullopt);
    EXPECT_EQ(white.map[11], 6);
    // Unmapped keys at the end may be left out.
    const KeyboardMapping cut = read_kbm_file(FIXTURES / "good" / "trailing-x-left-out.kbm");
    EXPECT_EQ(cut.map.size(), 10u);
    EXPECT_EQ(cut.reference_hz, 432.0);
}

TEST(ScalaFile, AByteOrderMarkAtTheStartIsSkipped) {
    // Editors that save UTF-8 with a byte-order mark: the file reads as it does without one,
    // whether a comment, the description or a value follows the mark.
    const std::pair<const char*, const char*> files[] = {{"19-edo-bom.scl", "19-edo.scl"},
                                                         {"19-edo-bom.kbm", "19-edo.kbm"}};
    for (const auto& [marked, plain] : files) {
        SCOPED_TRACE(marked);
        if (fs::path(marked).extension() == ".scl")
            EXPECT_EQ(read_scl_file(FIXTURES / "good" / marked),
                      read_scl_file(FIXTURES / "good" / plain));
        else
            EXPECT_EQ(read_kbm_file(FIXTURES / "good" / marked),
                      read_kbm_file(FIXTURES / "good" / plain));
    }
    const std::string bom = "\xEF\xBB\xBF";
    for (const std::string text : {"! c\nd\n2\n100.0\n2/1\n", "d\n2\n100.0\n2/1\n", "\n1\n3/2\n"})
        EXPECT_EQ(parse_scl(bom + text, "b.scl"), parse_scl(text, "b.scl")) << text;
    for (const std::string text :
         {"! c\n2\n0\n127\n60\n69\n440.0\n0\n0\nx\n", "2\n0\n127\n60\n69\n440.0\n0\n0\nx\n"})
        EXPECT_EQ(parse_kbm(bom + text, "b.kbm"), parse_kbm(text, "b.kbm")) << text;
    // Only at the very start: a mark before a later value leaves that value malformed.
    EXPECT_THROW(parse_scl("d\n" + bom + "2\n100.0\n2/1\n", "b.scl"), ScalaError);
}

TEST(ScalaFile, BadFilesAreRefusedWithTheirNameLineAndReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"empty.scl", "empty.scl: no description line"},
        {"only-comments.scl", "only-comments.scl: no description line"},
        {"count-not-a-number.scl", "count-not-a-number.scl:2: \"twelve\" is not a number of notes"},
        {"negative-count.scl", "negative-count.scl:2: \"-5\" is not a number of notes"},
        {"too-few-pitches.scl", "too-few-pitches.scl:7: the file ends after 3 of 5 pitches"},
        {"garbage-pitch.scl", "garbage-pitch.scl:4: \"abc\" is neither cents nor a ratio"},
        {"zero-denominator.scl", "zero-denominator.scl:3: \"3/0\" has a zero denominator"},
        {"zero-numerator.scl", "zero-numerator.scl:3: \"0/5\" has a zero numerator"},
        {"negative-ratio.scl", "negative-ratio.scl:3: \"-3/2\" is a negative ratio"},
        {"beyond-100000-cents.scl",
         "beyond-100000-cents.scl:3: \"150000.0\" is further than 100000 cents from 1/1"},
        {"two-points.scl", "two-points.scl:3: \"1.2.3\" is not a number of cents"},
        {"ratio-with-letters.scl",
         "ratio-with-letters.scl:3: \"3/2x\" is neither cents nor a ratio"},
        {"header-ends-early.kbm",
         "header-ends-early.kbm:6: the file ends before the reference frequency"},
        {"last-key-out-of-range.kbm",
         "last-key-out-of-range.kbm:3: \"200\" is not the last key to retune (a key from 0 to "
         "127)"},
        {"frequency-not-a-number.kbm",
         "frequency-not-a-number.kbm:6: \"four-forty\" is not a frequency in Hz"},
        {"zero-frequency.kbm", "zero-frequency.kbm:6: \"0.0\" is not a frequency in Hz"},
        {"degree-not-a-number.kbm",
         "degree-not-a-number.kbm:9: \"y\" is neither a scale degree nor x"},
        {"first-above-last.kbm",
         "first-above-last.kbm: the first key to retune (100) is above the last (20)"},
        {"negative-map-size.kbm", "negative-map-size.kbm:1: \"-1\" is not the map size"},
    };
    std::size_t checked = 0;
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(file);
        const fs::path path = FIXTURES / "bad" / file;
        ASSERT_TRUE(fs::exists(path));
        try {
            if (path.extension() == ".scl")
                read_scl_file(path);
            else
                read_kbm_file(path);
            ADD_FAILURE() << "accepted";
        } catch (const ScalaError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        ++checked;
    }
    // Every file in bad/ has its message here.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(FIXTURES / "bad"))
        files += entry.is_regular_file();
    EXPECT_EQ(files, checked);
}

TEST(ScalaFile, WhatIsNotASmallRegularFileIsRefusedUnread) {
    test::TempDir dir;
    const fs::path big = dir / "big.scl";
    {
        std::ofstream out(big);
        out << "big\n1\n2/1\n" << std::string(MAX_SCALA_FILE_BYTES, '!');
    }
    const std::pair<fs::path, std::string> cases[] = {
        {big, "big.scl: larger than 1 MiB, not a scale file"},
        {dir / "missing.scl", "missing.scl: no such file"},
        {dir.path(), ""},
    };
    for (const auto& [path, message] : cases) {
        try {
            read_scl_file(path);
            ADD_FAILURE() << path;
        } catch (const ScalaError& e) {
            if (!message.empty()) {
                EXPECT_EQ(std::string(e.what()), message);
            }
        }
    }
}

// The files the library's rows were taken from: every one reads, and each 12-note one gives the
// row its archive lists (deviation from 12-TET per class above 1/1, A made 0) within 0.001 cent.
TEST(ScalaFile, ArchiveFilesReproduceTheirRows) {
    std::map<std::string, std::array<double, 12>> rows;
    std::ifstream tsv(FIXTURES / "archive" / "all12_rows.tsv");
    for (std::string line; std::getline(tsv, line);) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string f; std::getline(in, f, '\t');)
            fields.push_back(f);
        ASSERT_GE(fields.size(), 13u) << line;
        std::array<double, 12> row{};
        for (std::size_t i = 0; i < 12; ++i)
            row[i] = std::stod(fields[fields.size() - 12 + i]);
        rows[fields[0]] = row;
    }
    ASSERT_GT(rows.size(), 1000u);

    std::size_t files = 0, compared = 0;
    for (const auto& entry : fs::directory_iterator(FIXTURES / "archive")) {
        if (entry.path().extension() != ".scl") continue;
        ++files;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ScalaScale scale;
        ASSERT_NO_THROW(scale = read_scl_file(entry.path()));
        ASSERT_FALSE(scale.cents.empty());
        const auto row = rows.find(name);
        if (scale.cents.size() != 12 || row == rows.end()) continue;
        std::array<double, 12> deviation{};
        for (std::size_t j = 0; j < 12; ++j)
            deviation[j] = (j == 0 ? 0.0 : scale.cents[j - 1]) - 100.0 * static_cast<double>(j);
        const double a = deviation[9];
        for (std::size_t j = 0; j < 12; ++j)
            EXPECT_NEAR(deviation[j] - a, row->second[j], 0.001) << "class " << j;
        ++compared;
    }
    EXPECT_GE(files, 130u);
    EXPECT_GE(compared, 129u);
}

TEST(ScalaFile, EveryKeysFrequencyFromAScaleAndAMapping) {
    const ScalaScale edo = read_scl_file(FIXTURES / "good" / "19-edo.scl");

    // No .kbm: degree 0 on key 60 sounding as in equal temperament at A4; consecutive degrees.
    const KeyFrequencies plain = key_frequencies(edo, default_keyboard_mapping(442.0), 442.0);
    ASSERT_TRUE(plain[60] && plain[79] && plain[41] && plain[0] && plain[127]);
    EXPECT_NEAR(*plain[60], equal_hz(60, 442.0), 1e-9);
    EXPECT_NEAR(cents_between(*plain[61], *plain[60]), 1200.0 / 19, 1e-4);
    EXPECT_NEAR(*plain[79], 2.0 * *plain[60], 1e-9);
    EXPECT_NEAR(*plain[41], 0.5 * *plain[60], 1e-9);

    // The 19-tone mapping: A (degree 14 above C4) on key 74 at 440 Hz; keys outside 24..108 are
    // not retuned and sound in equal temperament at the A4 given.
    const KeyboardMapping m19 = read_kbm_file(FIXTURES / "good" / "19-edo.kbm");
    const KeyFrequencies f19 = key_frequencies(edo, m19, 441.0);
    EXPECT_NEAR(*f19[74], 440.0, 1e-9);
    EXPECT_NEAR(cents_between(*f19[60], 440.0), -14 * 1200.0 / 19, 1e-4);
    EXPECT_NEAR(cents_between(*f19[108], 440.0), 34 * 1200.0 / 19, 1e-4);
    EXPECT_NEAR(*f19[23], equal_hz(23, 441.0), 1e-9);
    EXPECT_NEAR(*f19[109], equal_hz(109, 441.0), 1e-9);

    // A seven-note scale on the white keys: black keys do not sound, C5 is the scale's octave.
    const ScalaScale major = read_scl_file(FIXTURES / "good" / "major-just.scl");
    const KeyboardMapping white = read_kbm_file(FIXTURES / "good" / "white-keys.kbm");
    const KeyFrequencies fw = key_frequencies(major, white, 440.0);
    EXPECT_NEAR(*fw[69], 440.0, 1e-9);
    EXPECT_NEAR(*fw[60], 440.0 * 3.0 / 5.0, 1e-9); // A is 5/3 above C
    EXPECT_NEAR(*fw[67], *fw[60] * 1.5, 1e-9);
    EXPECT_NEAR(*fw[72], *fw[60] * 2.0, 1e-9);
    EXPECT_NEAR(*fw[59], *fw[60] * 15.0 / 16.0, 1e-9); // B3: the 15/8 of the octave below
    for (int black : {1, 61, 66, 70, 127 - 1})
        EXPECT_FALSE(fw[static_cast<std::size_t>(black)]) << black;

    // A tritave scale repeats at 3/1.
    const ScalaScale bp = read_scl_file(FIXTURES / "good" / "bohlen-pierce.scl");
    const KeyFrequencies fbp = key_frequencies(bp, default_keyboard_mapping(440.0), 440.0);
    EXPECT_NEAR(*fbp[73], 3.0 * *fbp[60], 1e-9);
    EXPECT_NEAR(*fbp[47], *fbp[60] / 3.0, 1e-9);

    // The reference key must sound.
    KeyboardMapping silent_reference = white;
    silent_reference.reference_note = 70;
    EXPECT_THROW(key_frequencies(major, silent_reference, 440.0), ScalaError);
}

TEST(ScalaFile, WrittenFilesReadBackAsTheSameScaleAndMapping) {
    const ScalaScale ratios = parse_scl("Pythagorean fifths\n3\n9/8\n3/2\n2/1\n", "p.scl");
    const ScalaScale cents = scale_from_cents("line\nbreak", {-12.3456789, 701.955001, 1902.0});
    EXPECT_EQ(cents.pitches, (std::vector<std::string>{"-12.345679", "701.955001", "1902.000000"}));
    for (const ScalaScale& s : {ratios, cents, ScalaScale{}}) {
        const ScalaScale back = parse_scl(write_scl(s, "origin\nname"), "back.scl");
        EXPECT_EQ(back.description, s.description == "line\nbreak" ? "line break" : s.description);
        EXPECT_EQ(back.pitches, s.pitches);
        ASSERT_EQ(back.cents.size(), s.cents.size());
        for (std::size_t i = 0; i < s.cents.size(); ++i)
            EXPECT_NEAR(back.cents[i], s.cents[i], 1e-6);
    }

    KeyboardMapping m;
    m.map_size = 5;
    m.first_note = 3;
    m.last_note = 120;
    m.middle_note = 61;
    m.reference_note = 70;
    m.reference_hz = 466.1637615;
    m.octave_degree = 3;
    m.map = {0, std::nullopt, 2, 1}; // the fifth entry left out: unmapped
    const KeyboardMapping back = parse_kbm(write_kbm(m, "m.kbm"), "back.kbm");
    KeyboardMapping expected = m;
    expected.map.emplace_back(std::nullopt);
    expected.reference_hz = back.reference_hz;
    EXPECT_EQ(back, expected);
    EXPECT_NEAR(back.reference_hz, m.reference_hz, 1e-6);
}
