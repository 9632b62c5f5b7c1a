// Tuning preset files: a file is either valid as a whole or refused with its reason.
#include "tuning/tuning_preset.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/json_file.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "support/test_support.hpp"

namespace orlune {
namespace {

using test::failure_message;
using test::TempDir;
using test::write_text_file;

// The parser's refusal messages: the tests compare each one exactly against the text that
// failure_message catches, so any change to the parser's wording must be made here as well.
const char* const NO_TARGETS = "Fila inneheld ikkje 'targets_cents'.";
const char* const NOT_TWELVE = "Forventa ei liste med 12 cent-verdiar.";
const char* const CENTS_OUT_OF_RANGE = "Cent-verdiane må liggje mellom -10000 og 10000.";
const char* const A4_OUT_OF_RANGE = "'a4_hz' må liggje mellom 300 og 500 Hz.";
const char* const NAME_TOO_LONG = "'mode_name' er for lang.";

// Builds a document with exactly twelve targets, where only the last one (index 11) is given as
// raw JSON text; twelve_with("true"), for example, ends the list with a boolean. The result begins
// with '{', so insert(1, ...) puts extra members in front of targets_cents, and each one needs its
// own trailing ", ".
std::string twelve_with(const std::string& eleventh) {
    std::string list = "[0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, " + eleventh + "]";
    return R"({"targets_cents": )" + list + "}";
}

TEST(TuningPreset, ReadsTargetsAndTheOptionalMembers) {
    const auto p = parse_tuning_preset(nlohmann::json::parse(
        R"({"type": "custom_intervals", "version": 2, "tonic": null,
            "targets_cents": [0, 90.2, 203.9, 294.1, 407.8, 498, 588.3, 702, 792.2, 905.9, 996.1, 1109.8],
            "a4_hz": 415.3, "mode_name": "Pythagoreisk"})"));
    EXPECT_DOUBLE_EQ(p.targets_cents[1], 90.2);
    EXPECT_DOUBLE_EQ(p.targets_cents[11], 1109.8);
    EXPECT_EQ(p.a4_hz, 415.3);
    EXPECT_EQ(p.mode_name, "Pythagoreisk");

    // Optional members of the wrong type, or an empty name, count as absent.
    const auto bare = parse_tuning_preset(nlohmann::json::parse(
        twelve_with("1100").insert(1, R"("a4_hz": "440", "mode_name": "", )")));
    EXPECT_FALSE(bare.a4_hz);
    EXPECT_FALSE(bare.mode_name);
}

TEST(TuningPreset, RefusesEveryMalformedShapeWithItsReason) {
    struct Case {
        const char* what;
        std::string json;
        const char* message;
    };
    // Each case fails at one check. A top level that is not an object, or a missing member, gives
    // NO_TARGETS. A list that is not an array, has the wrong count or has a non-number element
    // gives NOT_TWELVE. Only a finite number outside a bound reaches a range message: "1e308"
    // parses as a finite double and so is refused as out of range, not as malformed.
    const Case cases[] = {
        {"array at the top", "[0, 100]", NO_TARGETS},
        {"string at the top", R"("targets_cents")", NO_TARGETS},
        {"member missing", R"({"targets": []})", NO_TARGETS},
        {"not a list", R"({"targets_cents": {"0": 0}})", NOT_TWELVE},
        {"eleven values", R"({"targets_cents": [0,1,2,3,4,5,6,7,8,9,10]})", NOT_TWELVE},
        {"thirteen values", R"({"targets_cents": [0,1,2,3,4,5,6,7,8,9,10,11,12]})", NOT_TWELVE},
        {"a string value", twelve_with(R"("1100")"), NOT_TWELVE},
        {"a boolean value", twelve_with("true"), NOT_TWELVE},
        {"a null value", twelve_with("null"), NOT_TWELVE},
        {"a nested list", twelve_with("[1100]"), NOT_TWELVE},
        {"an absurd magnitude", twelve_with("1e308"), CENTS_OUT_OF_RANGE},
        {"just beyond the bound", twelve_with("-10000.5"), CENTS_OUT_OF_RANGE},
        {"A4 far too high", twelve_with("1100").insert(1, R"("a4_hz": 4400, )"), A4_OUT_OF_RANGE},
        {"A4 just too low", twelve_with("1100").insert(1, R"("a4_hz": 299.9, )"), A4_OUT_OF_RANGE},
        {"a name of a whole page",
         twelve_with("1100").insert(1, "\"mode_name\": \"" + std::string(201, 'x') + "\", "),
         NAME_TOO_LONG},
    };
    for (const auto& c : cases) {
        const auto value = nlohmann::json::parse(c.json);
        // The case's label is printed on failure, because one loop checks every row.
        EXPECT_EQ(failure_message([&] { parse_tuning_preset(value); }), c.message) << c.what;
    }
    // The bounds themselves are accepted.
    const auto edge = parse_tuning_preset(nlohmann::json::parse(twelve_with("10000").insert(
        1, R"("a4_hz": 500, "mode_name": ")" + std::string(200, 'x') + "\", ")));
    EXPECT_EQ(edge.targets_cents[11], 10000.0);
    EXPECT_EQ(edge.a4_hz, 500.0);
    EXPECT_EQ(edge.mode_name->size(), 200u);
    // Values made in code can be non-finite even though JSON text cannot say so.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto value = nlohmann::json::parse(twelve_with("1100"));
        // NaN or infinity placed in the list after parsing is reported as NOT_TWELVE, not as out
        // of range, so the parser rejects non-finite values together with wrong element types.
        value["targets_cents"][5] = bad;
        EXPECT_EQ(failure_message([&] { parse_tuning_preset(value); }), NOT_TWELVE) << bad;
    }
}

TEST(TuningPreset, FileThatIsNotJsonOrTooLargeIsRefused) {
    TempDir dir;
    // read_tuning_preset refuses the text token NaN and an overflowing literal with a
    // runtime_error. A truncated document, cut after 40 characters, and a missing file are refused
    // the same way.
    write_text_file(dir / "nan.json", twelve_with("NaN"));
    EXPECT_THROW(read_tuning_preset(dir / "nan.json"), std::runtime_error);
    write_text_file(dir / "overflow.json", twelve_with("1e999"));
    EXPECT_THROW(read_tuning_preset(dir / "overflow.json"), std::runtime_error);
    write_text_file(dir / "cut.json", twelve_with("1100").substr(0, 40));
    EXPECT_THROW(read_tuning_preset(dir / "cut.json"), std::runtime_error);
    EXPECT_THROW(read_tuning_preset(dir / "absent.json"), std::runtime_error);
    write_text_file(dir / "empty.json", "");
    // An empty file gets its own message, which ends with the full path.
    EXPECT_EQ(failure_message([&] { read_tuning_preset(dir / "empty.json"); }),
              "Fila er tom: " + (dir / "empty.json").string());

    // Valid JSON, but padded far beyond any preset.
    std::string padded = twelve_with("1100");
    // Adding MAX_TUNING_PRESET_BYTES spaces just after '{' keeps the JSON valid, yet the file
    // exceeds the limit by the length of the real text. It is therefore refused on size alone.
    padded.insert(1, std::string(MAX_TUNING_PRESET_BYTES, ' '));
    write_text_file(dir / "padded.json", padded);
    EXPECT_THROW(read_tuning_preset(dir / "padded.json"), std::runtime_error);

    // This valid file reads back its fractional value, which shows the earlier refusals come from
    // content and not from the folder.
    write_text_file(dir / "good.json", twelve_with("1100.5"));
    EXPECT_DOUBLE_EQ(read_tuning_preset(dir / "good.json").targets_cents[11], 1100.5);
}

TEST(TuningPreset, AFileThatFailedToLoadIsMovedAsideBeforeASaveReplacesIt) {
    TempDir dir;
    const auto path = dir / "mine.json";
    write_text_file(path, twelve_with("1100").substr(0, 40));
    EXPECT_THROW(read_tuning_preset(path), std::runtime_error);
    // Saving a tuning under the same name keeps the damaged one beside it.
    write_ordered_json_file_atomic(path, nlohmann::ordered_json::parse(twelve_with("1100")));
    EXPECT_DOUBLE_EQ(read_tuning_preset(path).targets_cents[11], 1100.0);
    const auto kept = test::kept_damaged_copies(path);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::read_text_file(kept[0]), twelve_with("1100").substr(0, 40));
}

TEST(TuningPreset, AFifoInTheFolderIsRefusedWithoutWaiting) {
    TempDir dir;
    // A plain open for reading on a FIFO blocks until a writer appears, so this test would hang if
    // reading or listing opened it like a normal file. Listing also skips the FIFO and keeps only
    // good.json.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0644), 0);
    write_text_file(dir / "good.json", twelve_with("1100"));
    EXPECT_THROW(read_tuning_preset(dir / "fifo.json"), std::runtime_error);
    const auto listed = list_user_tunings(dir.path());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "good");
}

TEST(TuningPreset, ListingKeepsOnlyValidFilesInsideTheFolder) {
    TempDir dir;
    const auto folder = dir / "tunings";
    // A folder that does not exist yields an empty list, not an exception.
    EXPECT_TRUE(list_user_tunings(folder).empty()); // no folder yet

    // Each entry is excluded for one reason: sub.json is a directory, notes.txt has the wrong
    // extension, short.json has invalid content, and link.json is a symlink whose target lies
    // outside the folder.
    std::filesystem::create_directories(folder / "sub.json");
    write_text_file(folder / "zeta.json", twelve_with("1100"));
    write_text_file(folder / "Alpha.json", twelve_with("1100"));
    write_text_file(folder / "notes.txt", twelve_with("1100"));
    write_text_file(folder / "short.json", R"({"targets_cents": [0, 100]})");
    write_text_file(dir / "outside.json", twelve_with("1100"));
    std::filesystem::create_symlink(dir / "outside.json", folder / "link.json");

    const auto list = list_user_tunings(folder);
    ASSERT_EQ(list.size(), 2u);
    // The name is the file name without ".json". The order compares code points, so 'A' (0x41)
    // sorts before 'z' (0x7A).
    EXPECT_EQ(list[0].name, "Alpha"); // by code point: upper case first
    EXPECT_EQ(list[1].name, "zeta");
    EXPECT_EQ(list[1].path.filename(), "zeta.json");
}

} // namespace
} // namespace orlune
