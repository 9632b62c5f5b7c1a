#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

#include "core/isolated_home.hpp"
#include "support/test_support.hpp"
#include "tuning/scala_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orlune {
namespace {

using Offsets = std::map<std::string, double, std::less<>>;

const TemperamentRow* row_named(std::string_view name) {
    const auto& rows = TEMPERAMENT_DEVIATIONS;
    auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.name == name; });
    return it == rows.end() ? nullptr : &*it;
}

TEST(TemperamentLibrary, RowsFixedByTheProductAreStoredExactly) {
    struct Case {
        const char* name;
        Targets values;
    };
    const Case cases[] = {
        {"Equal Tempered, Perfect Octave", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"Equal Tempered, Streched (1.0 Cent)",
         {-0.75, -0.667, -0.583, -0.5, -0.417, -0.333, -0.25, -0.167, -0.083, 0, 0.083, 0.167}},
        {"Just Tempered (Schugk)",
         {15.641, -13.686, 19.551, 31.282, 1.955, 13.686, 5.864, 17.596, 29.327, 0, 33.237, 3.91}},
        {"Pythagorean",
         {-5.865, 7.82, -1.955, -11.73, 1.955, -7.82, 5.865, -3.91, 9.775, 0, -9.775, 3.91}},
        {"Meantone (-1/4) (LargeThird)",
         {10.265, -13.686, 3.422, 20.53, -3.421, 13.686, -10.265, 6.843, -17.108, 0, 17.108,
          -6.843}},
        {"Werckmeister III", {0, -3.91, 3.91, 0, -3.91, 3.91, 0, 1.955, -7.82, 0, 1.955, -1.955}},
        {"Kirnberger III (1779)",
         {10.264, 0.489, 3.421, 4.399, -3.422, 8.309, 0.488, 6.842, 2.444, 0, 6.354, -1.467}},
        {"Valotti (1754)",
         {5.865, 0, 1.955, 3.91, -1.955, 7.82, -1.955, 3.91, 1.955, 0, 5.865, -3.91}},
        {"Rameau", {11.73, -3.91, 3.91, 0, -3.91, 15.64, -5.865, 7.82, -1.955, 0, 7.82, -7.82}},
        {"Young II", {5.865, -3.91, 1.955, 0, -1.955, 3.91, -5.865, 3.91, -1.955, 0, 1.955, -3.91}},
        {"Bach (Kellner, Well-Tempered)",
         {9.774, -0.001, 3.258, 3.909, -3.258, 7.819, -1.956, 6.516, 1.954, 0, 5.864, -1.303}},
    };
    for (const auto& c : cases) {
        const auto* row = row_named(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->deviations, c.values) << c.name;
    }
}

// Rows taken from the Scala archive agree with the archive files themselves: the eleven degrees
// above 1/1 as the files print them (cents, or a ratio), C taken as 1/1 and A made 0.
TEST(TemperamentLibrary, RowsFromArchiveFilesAgreeWithTheFiles) {
    struct Case {
        const char* name;
        const char* file;
        std::array<const char*, 11> degrees; // C# .. B
    };
    const Case cases[] = {
        {"Schlick (Barbour)",
         "schlick-barbour.scl",
         {"256/243", "196.09000", "301.95500", "392.18000", "501.95500", "590.22500", "698.04500",
          "796.09000", "894.13500", "1001.95500", "1090.22500"}},
        {"Schlick (Lange)",
         "schlick-lange.scl",
         {"85.45800", "195.84514", "306.23229", "391.69029", "502.07743", "587.53543", "697.92257",
          "800.24486", "893.76771", "1004.15486", "1089.61286"}},
        {"Schlick (Ratte)",
         "schlick-ratte.scl",
         {"88.26999", "196.09000", "303.91000", "392.18000", "501.95500", "590.22500", "698.04500",
          "800.00000", "894.13500", "1001.95500", "1090.22500"}},
        // Schugk's reconstruction (1980) tunes the G#/Ab key as G#: a pure-ish third above E.
        {"Schlick (Schugk)",
         "schlick-schugk.scl",
         {"80.84099", "194.52600", "308.21100", "389.05200", "502.73700", "583.57799", "697.26300",
          "778.10399", "891.78900", "1005.47400", "4096/2187"}},
        {"Schlick (Tessmer)",
         "schlick-tessmer.scl",
         {"87.78124", "195.11250", "302.44375", "390.22500", "502.44375", "587.78124", "697.55625",
          "798.53375", "892.66875", "1002.44375", "1087.78124"}},
    };
    auto degree_cents = [](std::string_view text) {
        const auto slash = text.find('/');
        if (slash == std::string_view::npos) return std::stod(std::string(text));
        return 1200.0 * std::log2(std::stod(std::string(text.substr(0, slash))) /
                                  std::stod(std::string(text.substr(slash + 1))));
    };
    for (const auto& c : cases) {
        std::array<double, 12> deviation{};
        for (std::size_t j = 1; j < 12; ++j)
            deviation[j] = degree_cents(c.degrees[j - 1]) - 100.0 * static_cast<double>(j);
        const double a = deviation[9];
        const auto* row = row_named(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        for (std::size_t pc = 0; pc < 12; ++pc)
            EXPECT_NEAR(row->deviations[pc], deviation[pc] - a, 0.0005 + 1e-9)
                << c.name << " (" << c.file << "), " << note_names[pc];
    }
}

// Every row whose description names an archive file as its source ("x.scl, ..." or "x.scl: ...")
// is that file's row: the fixture table of the archive's 12-note files, else the file itself
// read as a Scala scale, C as 1/1 and A made 0. The rows fixed by the product are cut off at
// three decimals rather than rounded.
TEST(TemperamentLibrary, RowsNamingAnArchiveFileAreThatFilesRow) {
    const std::filesystem::path archive = std::filesystem::path(ORLUNE_SCALA_FIXTURES) / "archive";
    std::map<std::string, Targets> table;
    std::ifstream tsv(archive / "all12_rows.tsv");
    for (std::string line; std::getline(tsv, line);) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string f; std::getline(in, f, '\t');)
            fields.push_back(f);
        ASSERT_GE(fields.size(), 13u) << line;
        Targets row{};
        for (std::size_t i = 0; i < 12; ++i)
            row[i] = std::stod(fields[fields.size() - 12 + i]);
        table[fields[0]] = row;
    }
    ASSERT_GT(table.size(), 1000u);
    const auto file_row = [&](const std::string& file) -> std::optional<Targets> {
        if (auto it = table.find(file); it != table.end()) return it->second;
        if (!std::filesystem::exists(archive / file)) return std::nullopt;
        const auto scale = read_scl_file(archive / file);
        if (scale.cents.size() != 12) return std::nullopt;
        Targets row{};
        for (std::size_t j = 1; j < 12; ++j)
            row[j] = scale.cents[j - 1] - 100.0 * static_cast<double>(j);
        const double a = row[9];
        for (auto& v : row)
            v -= a;
        return row;
    };

    std::size_t compared = 0;
    for (const auto& row : TEMPERAMENT_DEVIATIONS) {
        const auto end = row.description.find_first_of(",:");
        if (end == std::string::npos || !row.description.substr(0, end).ends_with(".scl")) continue;
        const std::string file = row.description.substr(0, end);
        const auto expected = file_row(file);
        ASSERT_TRUE(expected) << row.name << ": " << file << " is not among the archive files";
        for (std::size_t pc = 0; pc < 12; ++pc)
            EXPECT_NEAR(row.deviations[pc], (*expected)[pc], 0.0015)
                << row.name << " (" << file << "), " << note_names[pc];
        ++compared;
    }
    // Most of the library comes from the archive; a description format that stopped naming the
    // file would silently compare nothing.
    EXPECT_GE(compared, 90u);
}

TEST(TemperamentLibrary, DescriptionsSayWhereEveryTemperamentComesFrom) {
    for (const auto& row : TEMPERAMENT_DEVIATIONS) {
        EXPECT_FALSE(row.description.empty()) << row.name;
        EXPECT_EQ(temperament_description(row.name), row.description);
    }
    for (const auto& [name, targets] : WORLD_TEMPERAMENTS)
        EXPECT_FALSE(temperament_description(name).empty()) << name;
    struct Case {
        const char* name;
        const char* holds; // a part of the description
    };
    const Case cases[] = {
        // The library numbers Werckmeister's four well-temperaments I to IV; the archive and most
        // books number them III to VI.
        {"Werckmeister I", "werck3.scl"},
        {"Werckmeister I", "Werckmeister III"},
        {"Werckmeister II", "Werckmeister IV"},
        {"Werckmeister III", "werck5.scl"},
        {"Werckmeister III", "Werckmeister V"},
        {"Werckmeister III (1691)", "Werckmeister V"}, // an alternative name: its row's text
        {"Werckmeister IV", "Werckmeister VI"},
        {"Pythagoreisk (middelalder)", "Eb..G#"},
        {"1/6-komma Meantone (1600-tal)", "1/6 SC"},
    };
    for (const auto& c : cases)
        EXPECT_NE(temperament_description(c.name).find(c.holds), std::string_view::npos)
            << c.name << ": " << temperament_description(c.name);
    EXPECT_EQ(temperament_description("Werckmeister"), "");
    EXPECT_EQ(temperament_description(""), "");
}

TEST(TemperamentLibrary, EveryRowHasTheLibraryForm) {
    ASSERT_EQ(TEMPERAMENT_DEVIATIONS.size(), 137u);
    std::set<std::string> names;
    for (const auto& row : TEMPERAMENT_DEVIATIONS) {
        EXPECT_TRUE(names.insert(row.name).second) << "repeated: " << row.name;
        EXPECT_EQ(row.deviations[9], 0.0) << row.name << ": A is the reference";
        for (std::size_t i = 0; i < 12; ++i) {
            const double v = row.deviations[i];
            EXPECT_LE(std::abs(v), 33.237) << row.name << " " << note_names[i];
            const double thousandths = v * 1000.0;
            EXPECT_NEAR(thousandths, std::round(thousandths), 1e-6)
                << row.name << " " << note_names[i] << " has more than three decimals: " << v;
        }
    }
}

TEST(TemperamentLibrary, TargetsAreRowsPlusEqualStepsUnderEveryName) {
    EXPECT_EQ(TEMPERAMENTS.size(), 150u);
    for (const auto& row : TEMPERAMENT_DEVIATIONS) {
        const auto targets = find_temperament(row.name);
        ASSERT_TRUE(targets) << row.name;
        for (std::size_t i = 0; i < 12; ++i)
            EXPECT_DOUBLE_EQ((*targets)[i], 100.0 * static_cast<double>(i) + row.deviations[i]);
    }
    const std::pair<const char*, const char*> aliases[] = {
        {"Werckmeister III (1691)", "Werckmeister III"},
        {"Rameau (1726)", "Rameau"},
        {"Vallotti (ca. 1750)", "Valotti (1754)"},
        {"Kirnberger III (1770-åra)", "Kirnberger III (1779)"},
        {"Young #2 (1800-talet)", "Young II"},
        {"Bach–Lehman (2005)", "Bach (Kellner, Well-Tempered)"},
        {"Just Intonation", "Just Tempered (Schugk)"},
        {"Just Tempered", "Just Tempered (Schugk)"},
        {"Equal Temperament", "Equal Tempered, Perfect Octave"},
        {"12-TET", "Equal Tempered, Perfect Octave"},
        {"Pythagorean Tuning", "Pythagorean"},
        {"Quarter Comma Meantone", "Meantone (-1/4) (LargeThird)"},
        {"1/4 Comma Meantone", "Meantone (-1/4) (LargeThird)"},
    };
    for (const auto& [alias, name] : aliases) {
        EXPECT_EQ(row_named(alias), nullptr) << alias << " is a name, not a row";
        ASSERT_TRUE(find_temperament(alias)) << alias;
        EXPECT_EQ(find_temperament(alias), find_temperament(name)) << alias;
    }
}

TEST(TemperamentLibrary, TellingTargets) {
    EXPECT_EQ(*find_temperament("12-TET"), EQUAL_TARGETS);
    EXPECT_EQ(*find_temperament("Equal Temperament"), EQUAL_TARGETS);
    const auto pyth = *find_temperament("Pythagorean");
    EXPECT_DOUBLE_EQ(pyth[0], -5.865);
    EXPECT_DOUBLE_EQ(pyth[2], 198.045);
    EXPECT_DOUBLE_EQ(pyth[9], 900.0);
    EXPECT_FALSE(find_temperament("Pythagorean "));
    EXPECT_FALSE(find_temperament("pythagorean"));
    EXPECT_FALSE(find_temperament("Slendro (indonesisk, 5-tonar)"));
}

TEST(TemperamentLibrary, WorldTuningsAreStoredInFull) {
    EXPECT_EQ(WORLD_TEMPERAMENTS.size(), 12u);
    const auto slendro = *find_world_temperament("Slendro (indonesisk, 5-tonar)");
    EXPECT_EQ(slendro, (Targets{0, 0, 204, 204, 498, 498, 498, 702, 702, 702, 996, 996}));
    EXPECT_EQ(slendro[1], 0.0) << "with no tonic, C# sounds as C";
    EXPECT_EQ(find_world_temperament("Hardingfele-modus (trad.)")->at(6), 590.0);
    EXPECT_EQ(find_world_temperament("Pythagoreisk (middelalder)")->at(11), 1109.8);
    EXPECT_EQ(find_world_temperament("Dastgah-e Shur (persisk)")->at(10), 950.0);
    for (const auto& [name, targets] : WORLD_TEMPERAMENTS) {
        EXPECT_EQ(targets[0], 0.0) << name;
        EXPECT_FALSE(find_temperament(name)) << name << " is also a library name";
    }
    EXPECT_FALSE(find_world_temperament("Pythagorean"));
}

TEST(TemperamentCategories, WesternCategoriesHoldEveryRowOnceInStoredOrder) {
    const std::pair<const char*, std::size_t> expected[] = {
        {"Liktemperert", 6},
        {"Rein intonasjon", 4},
        {"Pythagoræisk", 10},
        {"Middeltoneart", 8},
        {"Komma-tempereringar", 14},
        {"Historiske orgel", 8},
        {"Renessanse / Tidleg barokk", 11},
        {"Bach og samtidige", 25},
        {"Schlick-variantar", 7},
        {"Marpurg-system", 12},
        {"Silbermann og andre", 32},
    };
    const auto& western = WESTERN_TEMPERAMENT_CATEGORIES;
    ASSERT_EQ(western.size(), std::size(expected));
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < western.size(); ++i) {
        EXPECT_EQ(western[i].first, expected[i].first);
        EXPECT_EQ(western[i].second.size(), expected[i].second) << western[i].first;
        listed.insert(listed.end(), western[i].second.begin(), western[i].second.end());
    }
    // Categories are listed in stored order, so the concatenation is the row list itself.
    std::vector<std::string> rows;
    for (const auto& row : TEMPERAMENT_DEVIATIONS)
        rows.push_back(row.name);
    EXPECT_EQ(listed, rows);
    EXPECT_TRUE(uncategorized_temperaments(TEMPERAMENT_DEVIATIONS, western).empty());
    EXPECT_EQ(TEMPERAMENT_CATEGORIES, western);
}

TEST(TemperamentCategories, MenuHasWesternThenWorld) {
    const auto& menu = get_temperament_menu_structure();
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].first, "Vestlig Klassiske tempereringer");
    EXPECT_EQ(menu[0].second, WESTERN_TEMPERAMENT_CATEGORIES);
    EXPECT_EQ(menu[1].first, "Verdensmusikk");
    EXPECT_EQ(menu[1].second, WORLD_MUSIC_CATEGORIES);

    const std::pair<const char*, std::size_t> world[] = {
        {"Asiatisk", 3}, {"Persisk / Mellomaustleg", 5}, {"Europeisk tradisjonell", 4}};
    ASSERT_EQ(WORLD_MUSIC_CATEGORIES.size(), std::size(world));
    std::set<std::string> seen;
    for (std::size_t i = 0; i < std::size(world); ++i) {
        EXPECT_EQ(WORLD_MUSIC_CATEGORIES[i].first, world[i].first);
        EXPECT_EQ(WORLD_MUSIC_CATEGORIES[i].second.size(), world[i].second);
        for (const auto& name : WORLD_MUSIC_CATEGORIES[i].second) {
            EXPECT_TRUE(find_world_temperament(name)) << name;
            EXPECT_TRUE(seen.insert(name).second) << name;
        }
    }
    EXPECT_EQ(seen.size(), WORLD_TEMPERAMENTS.size());
    EXPECT_EQ(WORLD_MUSIC_CATEGORIES[0].second[0], "Slendro (indonesisk, 5-tonar)");
}

TEST(CustomTargets, EqualOffsetsGiveEqualTemperamentForAnyTonic) {
    for (const double offset : {0.0, -14.0, 7.25}) {
        Offsets offsets;
        for (const auto name : note_names)
            offsets[std::string(name)] = offset;
        for (const auto tonic : note_names)
            EXPECT_EQ(build_custom_targets_from_offsets(offsets, tonic), EQUAL_TARGETS)
                << "tonic " << tonic << ", offset " << offset;
    }
}

TEST(CustomTargets, OffsetsAreTakenRelativeToTheTonic) {
    Offsets offsets;
    for (const auto name : note_names)
        offsets[std::string(name)] = 0.0;
    offsets["D"] = -14.0;
    offsets["E"] = -10.0;
    const auto t = build_custom_targets_from_offsets(offsets, "D");
    EXPECT_EQ(t[0], 0.0);
    EXPECT_DOUBLE_EQ(t[2], 204.0);   // E above D
    EXPECT_DOUBLE_EQ(t[1], 114.0);   // D#
    EXPECT_DOUBLE_EQ(t[10], 1014.0); // C, wrapping past B

    // A library row taken as offsets gives back its targets when C is the tonic and it is
    // re-centred on any other tonic.
    Offsets kirnberger;
    const auto* row = row_named("Kirnberger III (1779)");
    ASSERT_NE(row, nullptr);
    for (std::size_t i = 0; i < 12; ++i)
        kirnberger[std::string(note_names[i])] = row->deviations[i];
    const auto from_c = build_custom_targets_from_offsets(kirnberger, "C");
    const auto lib = *find_temperament("Kirnberger III (1779)");
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_NEAR(from_c[i], lib[i] - lib[0], 1e-9);
    const auto from_g = build_custom_targets_from_offsets(kirnberger, "G");
    EXPECT_NEAR(from_g[5], 500.0 + row->deviations[0] - row->deviations[7], 1e-9);
}

TEST(CustomTargets, BadInputFailsWithoutAResult) {
    Offsets full;
    for (const auto name : note_names)
        full[std::string(name)] = 1.0;
    for (const char* tonic : {"H", "Db", "c", "", "C#4"})
        EXPECT_THROW(build_custom_targets_from_offsets(full, tonic), std::invalid_argument)
            << tonic;
    Offsets missing = full;
    missing.erase("A#");
    EXPECT_THROW(build_custom_targets_from_offsets(missing, "C"), std::invalid_argument);
    EXPECT_THROW(build_custom_targets_from_offsets({}, "C"), std::invalid_argument);
}

TEST(TemperamentTable, ParsesRowsAndSkipsCommentsAndBlankLines) {
    const auto rows =
        parse_temperament_table("# a comment\n"
                                "\n"
                                "One\tCat\t1\t2\t3\t4\t5\t6\t7\t8\t9\t0\t-1.5\t2.125\tnote\r\n"
                                "Two\tCat\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t-0.001");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0],
              (TemperamentRow{"One", "Cat", {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, -1.5, 2.125}, "note"}));
    EXPECT_EQ(rows[1].name, "Two");
    EXPECT_EQ(rows[1].description, "");
    EXPECT_EQ(rows[1].deviations[11], -0.001);
}

TEST(TemperamentTable, MalformedRowsAreRejectedWithTheirLine) {
    const std::string ok = "Row\tCat\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0";
    const char* bad[] = {
        "Row\tCat\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0",          // eleven values
        "Row\tCat\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\tn\tx", // sixteen fields
        "Row\tCat\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t1,5",     // comma decimal
        "Row\tCat\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t",        // empty value
        "Row\tCat\t0\t0\t0\t0\t0\t0\t0x\t0\t0\t0\t0\t0",      // trailing junk
        "\tCat\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0",          // no name
    };
    for (const char* line : bad) {
        try {
            parse_temperament_table(ok + "\n" + line);
            ADD_FAILURE() << "accepted: " << line;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(parse_temperament_table(ok + "\n" + ok), std::invalid_argument);
}

class CategoryCheck : public ::testing::Test {
protected:
    void SetUp() override {
        LogOptions options;
        options.folder = dir_.path();
        ASSERT_TRUE(log_setup(options));
    }
    void TearDown() override { test::restore_test_log(); }

    std::string logged() {
        log_shutdown();
        return test::read_text_file(dir_.path() / "orlune.log");
    }

    test::TempDir dir_;
};

TEST_F(CategoryCheck, RowsOutsideTheMenuAreNamedInOneWarning) {
    const auto rows =
        parse_temperament_table("Kept\tLiktemperert\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"
                                "Stray A\tLiktempert\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"
                                "Stray B\tNowhere\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n");
    const auto categories = western_categories_of(rows);
    EXPECT_EQ(uncategorized_temperaments(rows, categories),
              (std::vector<std::string>{"Stray A", "Stray B"}));

    ::testing::internal::CaptureStderr();
    check_temperament_categories(rows, categories);
    ::testing::internal::GetCapturedStderr();
    const auto log = logged();
    EXPECT_NE(log.find("| WARNING | [TuningData] Uncategorized temperaments: Stray A, Stray B"),
              std::string::npos)
        << log;
}

TEST_F(CategoryCheck, TheBuiltInLibraryPassesSilently) {
    check_temperament_categories();
    check_temperament_categories(TEMPERAMENT_DEVIATIONS, WESTERN_TEMPERAMENT_CATEGORIES);
    EXPECT_EQ(logged().find("Uncategorized"), std::string::npos);
}

} // namespace
} // namespace orlune
