/*
 * Tests Prefs, which reads and writes midi_ports.json and last_tuning.json in the data folder it
 * is given. A damaged file or member falls back to defaults and logs one warning from the Orlune
 * component, and the fixture counts these warnings in a log file of its own. A failed MIDI save
 * logs only one debug line, while a failed tuning save warns and returns false. The last tuning
 * record is also cached in the Prefs object: saves fill the cache, loads refill or empty it, and
 * settings left out of a save come from the cache before the defaults. Threaded and deferred saves
 * must never leave a mixed or out-of-order record.
 */
#include "core/prefs.hpp"

#include "core/json_file.hpp"
#include "core/log.hpp"

#include "isolated_home.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orlune {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log goes to dir_/logs, so the tests can count warnings by reading that file.
        LogOptions options;
        options.folder = dir_.path() / "logs";
        ASSERT_TRUE(log_setup(options));
    }
    void TearDown() override { test::restore_test_log(); }

    std::string log_text() const { return test::read_text_file(dir_.path() / "logs/orlune.log"); }

    // Counts the lines that contain needle, for example " | WARNING | [Orlune] " when counting
    // warnings.
    std::size_t lines_with(const std::string& needle) const {
        std::istringstream in(log_text());
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find(needle) != std::string::npos) ++n;
        return n;
    }
    std::size_t warnings() const { return lines_with(" | WARNING | [Orlune] "); }

    // Creates the data folder first, because these hand-written files can come before any save
    // that would create it.
    void write_file(const std::string& name, const std::string& text) const {
        fs::create_directories(data_);
        test::write_text_file(data_ / name, text);
    }

    // A file that does not parse adds a failure to the calling test, and an empty value is
    // returned.
    Json file_json(const std::string& name) const {
        auto r = read_json_file(data_ / name);
        EXPECT_EQ(r.status, JsonReadStatus::ok) << r.error;
        return r.value;
    }

    TempDir dir_;
    // Initialised after dir_, because members are built in declaration order, so dir_.path() is
    // already valid here.
    fs::path data_ = dir_.path() / "data";
};

// ---- midi_ports.json ----

struct MidiCase {
    std::string name;
    std::optional<std::string> file; // nullopt: no file
    // Written in the order in, out, active_inputs, active_outputs and virtual_ports, the last of
    // which defaults to off when left out.
    MidiPrefs expected;
    // Whether loading must add at least one Orlune warning.
    bool warns;
};

std::vector<MidiCase> midi_cases() {
    // The active_inputs list of this file has 50000 names, and only the first 256 are expected
    // after loading.
    std::string many = "{\"in\": \"K\", \"active_inputs\": [";
    std::vector<std::string> first_256;
    // Far more names than are used, within the 1 MiB a preference file may have.
    for (int i = 0; i < 50000; ++i) {
        const std::string name = "Port " + std::to_string(i);
        // A comma goes before every name except the first, so the array stays valid JSON.
        many += (i ? ", \"" : "\"") + name + "\"";
        if (i < 256) first_256.push_back(name);
    }
    many += "]}";

    // A missing file gives empty prefs and no warning. An empty name counts as none. An absent or
    // empty list falls back to the primary port alone. A damaged file gives empty prefs, and a
    // damaged member falls back by itself with a warning, with non-strings skipped from lists.
    return {
        {"missing", std::nullopt, {}, false},
        {"in_only_out_null",
         R"({"in": "Keys", "out": null})",
         {"Keys", std::nullopt, {"Keys"}, {}},
         false},
        {"empty_in_is_none",
         R"({"in": "", "out": "Synth"})",
         {std::nullopt, "Synth", {}, {"Synth"}},
         false},
        {"empty_list_takes_primary",
         R"({"in": "K", "out": "S", "active_inputs": []})",
         {"K", "S", {"K"}, {"S"}},
         false},
        {"lists_as_written",
         R"({"in": "K", "out": "S", "active_inputs": ["A", "K"], "active_outputs": ["S", "T"]})",
         {"K", "S", {"A", "K"}, {"S", "T"}},
         false},
        {"utf8_names",
         R"({"in": "Klaviatur på loftet"})",
         {"Klaviatur på loftet", std::nullopt, {"Klaviatur på loftet"}, {}},
         false},
        {"not_json", R"({"in": "K", )", {}, true},
        {"empty_file", "", {}, true},
        {"json_array", R"(["K", "S"])", {}, true},
        {"json_string", R"("K")", {}, true},
        {"invalid_utf8", "{\"in\": \"K\xff\"}", {}, true},
        {"wrong_type_names",
         R"({"in": 5, "out": ["S"], "active_outputs": ["S"]})",
         {std::nullopt, std::nullopt, {}, {"S"}},
         true},
        {"list_not_array",
         R"({"in": "K", "active_inputs": "K2"})",
         {"K", std::nullopt, {"K"}, {}},
         true},
        {"non_strings_skipped",
         R"({"active_inputs": [1, "A", null, {"x": 1}, ["B"], "C", true]})",
         {std::nullopt, std::nullopt, {"A", "C"}, {}},
         true},
        {"huge_list_cut_to_256", many, {"K", std::nullopt, first_256, {}}, true},
        // The own ports' setting: off in files from before it existed, off when damaged.
        {"virtual_ports_on",
         R"({"in": "K", "active_inputs": ["K"], "virtual_ports": true})",
         {"K", std::nullopt, {"K"}, {}, true},
         false},
        {"virtual_ports_off",
         R"({"virtual_ports": false})",
         {std::nullopt, std::nullopt, {}, {}, false},
         false},
        {"virtual_ports_not_a_boolean",
         R"({"out": "S", "virtual_ports": "yes"})",
         {std::nullopt, "S", {}, {"S"}, false},
         true},
    };
}

TEST_F(PrefsTest, MidiPrefsFromFilesGoodAndDamaged) {
    for (const auto& c : midi_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Each case gets its own folder, and a case without file text leaves it empty.
        if (c.file) test::write_text_file(dir / "midi_ports.json", *c.file);
        // Warnings are compared before and after, because the fixture log keeps growing across the
        // cases.
        const std::size_t warnings_before = warnings();

        Prefs prefs(dir.path());
        const MidiPrefs got = prefs.load_midi_prefs();

        EXPECT_EQ(got.in, c.expected.in);
        EXPECT_EQ(got.out, c.expected.out);
        EXPECT_EQ(got.active_inputs, c.expected.active_inputs);
        EXPECT_EQ(got.active_outputs, c.expected.active_outputs);
        EXPECT_EQ(got.virtual_ports, c.expected.virtual_ports);
        EXPECT_EQ(warnings() > warnings_before, c.warns);
    }
}

TEST_F(PrefsTest, MidiPrefsSaveCreatesTheFolderAndReadsBack) {
    Prefs prefs(data_);
    // Constructing Prefs does not create the folder. Saving does.
    ASSERT_FALSE(fs::exists(data_));
    prefs.save_midi_prefs("Keys", "Synth på loftet", std::vector<std::string>{"Keys", "Pad"},
                          std::vector<std::string>{"Synth på loftet"});

    // The keys exactly as saved, with no virtual_ports key because the call did not pass one.
    const Json expected = {{"in", "Keys"},
                           {"out", "Synth på loftet"},
                           {"active_inputs", {"Keys", "Pad"}},
                           {"active_outputs", {"Synth på loftet"}}};
    EXPECT_EQ(file_json("midi_ports.json"), expected);
    // Indented two spaces, with the name written as raw UTF-8.
    EXPECT_NE(
        test::read_text_file(data_ / "midi_ports.json").find("\n  \"out\": \"Synth på loftet\""),
        std::string::npos);

    const MidiPrefs back = Prefs(data_).load_midi_prefs();
    EXPECT_EQ(back.in, "Keys");
    EXPECT_EQ(back.out, "Synth på loftet");
    EXPECT_EQ(back.active_inputs, (std::vector<std::string>{"Keys", "Pad"}));
    EXPECT_EQ(back.active_outputs, (std::vector<std::string>{"Synth på loftet"}));
}

TEST_F(PrefsTest, MidiPrefsWriteNullForNoNameAndLeaveAbsentListsOut) {
    Prefs prefs(data_);
    // An empty string counts as no name and is written as null, like nullopt. Lists given as
    // nullopt are left out of the file.
    prefs.save_midi_prefs(std::string(), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(file_json("midi_ports.json"), (Json{{"in", nullptr}, {"out", nullptr}}));

    // An empty list, unlike nullopt, is written as an empty array.
    prefs.save_midi_prefs("K", std::nullopt, std::vector<std::string>{}, std::nullopt);
    EXPECT_EQ(file_json("midi_ports.json"),
              (Json{{"in", "K"}, {"out", nullptr}, {"active_inputs", Json::array()}}));

    // The own ports' setting is one more key; the others keep their names and shape, so an
    // older program reads the same ports from the file.
    prefs.save_midi_prefs("K", "S", std::vector<std::string>{"K"}, std::vector<std::string>{"S"},
                          true);
    EXPECT_EQ(file_json("midi_ports.json"), (Json{{"in", "K"},
                                                  {"out", "S"},
                                                  {"active_inputs", {"K"}},
                                                  {"active_outputs", {"S"}},
                                                  {"virtual_ports", true}}));
    EXPECT_TRUE(Prefs(data_).load_midi_prefs().virtual_ports);
}

TEST_F(PrefsTest, MidiPrefsWriteFailureIsSilent) {
    // blocker is a regular file, so the data folder below it cannot be created and the save fails.
    test::write_text_file(dir_ / "blocker", "x");
    Prefs prefs(dir_.path() / "blocker" / "data");
    ::testing::internal::CaptureStderr();
    prefs.save_midi_prefs("K", "S", std::nullopt, std::nullopt);
    // The save adds nothing to stderr and no warnings. The failure shows only as one debug line in
    // the file.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(warnings(), 0u);
    EXPECT_EQ(lines_with(" | DEBUG   | [Orlune] "), 1u);
}

// ---- last_tuning.json ----

std::array<double, 12> steps(double offset = 0.0) {
    // steps(o) gives twelve values 100*i + o, so steps(-3.5) is -3.5, 96.5 and so on up to 1096.5.
    std::array<double, 12> a{};
    for (int i = 0; i < 12; ++i)
        a[i] = 100.0 * i + offset;
    return a;
}

// Compares member by member, so a failure names the member that differs.
void expect_same(const LastTuning& got, const LastTuning& expected) {
    EXPECT_EQ(got.mode, expected.mode);
    EXPECT_EQ(got.tonic, expected.tonic);
    EXPECT_EQ(got.custom_intervals, expected.custom_intervals);
    EXPECT_EQ(got.custom_intervals_invalid, expected.custom_intervals_invalid);
    EXPECT_EQ(got.a4_hz, expected.a4_hz);
    EXPECT_EQ(got.preset_name, expected.preset_name);
    EXPECT_EQ(got.glide_enabled, expected.glide_enabled);
    EXPECT_EQ(got.glide_time, expected.glide_time);
    EXPECT_EQ(got.lock_lowest_bass, expected.lock_lowest_bass);
    EXPECT_EQ(got.snap_back_enabled, expected.snap_back_enabled);
}

// A complete, valid record; the damaged-file cases spoil one member of it.
Json base_file() {
    // The file keys flux_enabled and flux_time hold what LastTuning calls glide_enabled and
    // glide_time.
    return {{"mode", "Tavren"},
            {"tonic", "D"},
            {"custom_intervals", steps(-3.5)},
            {"a4_hz", 442.0},
            {"preset_name", "Mitt"},
            {"flux_enabled", false},
            {"flux_time", 1.5},
            {"lock_lowest_bass", true},
            {"snap_back_enabled", true}};
}

// The LastTuning that loading base_file must produce.
LastTuning base_record() {
    LastTuning t;
    t.mode = "Tavren";
    t.tonic = "D";
    t.custom_intervals = steps(-3.5);
    t.a4_hz = 442.0;
    t.preset_name = "Mitt";
    t.glide_enabled = false;
    t.glide_time = 1.5;
    t.lock_lowest_bass = true;
    t.snap_back_enabled = true;
    return t;
}

// The base file with one member's value replaced by raw text (which may be text that a JSON
// writer could never produce, such as NaN or 1e400).
std::string base_with(const std::string& key, const std::string& raw) {
    Json j = base_file();
    // The placeholder is dumped as "@RAW@" in quotes, seven characters, which replace then swaps
    // for the raw text.
    j[key] = "@RAW@";
    std::string text = j.dump(2);
    text.replace(text.find("\"@RAW@\""), 7, raw);
    return text;
}

TEST_F(PrefsTest, LastTuningRoundTripsAllNineKeys) {
    Prefs prefs(data_);
    LastTuningSave save;
    save.mode = "Werckmeister III";
    save.tonic = "F#";
    save.custom_intervals = steps(1.25);
    save.a4_hz = 415.3;
    save.preset_name = "Stemming på Sjå";
    save.glide_enabled = false;
    save.glide_time = 2.25;
    save.lock_lowest_bass = true;
    save.snap_back_enabled = true;
    ASSERT_TRUE(prefs.save_last_tuning(save));

    const Json file = file_json("last_tuning.json");
    std::set<std::string> keys;
    for (const auto& [k, v] : file.items())
        keys.insert(k);
    // The file holds all nine keys, with the glide settings under their flux_ names.
    EXPECT_EQ(keys, (std::set<std::string>{"mode", "tonic", "custom_intervals", "a4_hz",
                                           "preset_name", "flux_enabled", "flux_time",
                                           "lock_lowest_bass", "snap_back_enabled"}));
    EXPECT_NE(test::read_text_file(data_ / "last_tuning.json")
                  .find("\n  \"preset_name\": \"Stemming på Sjå\""),
              std::string::npos);

    LastTuning expected;
    expected.mode = save.mode;
    expected.tonic = save.tonic;
    expected.custom_intervals = save.custom_intervals;
    expected.a4_hz = save.a4_hz;
    expected.preset_name = save.preset_name;
    expected.glide_enabled = save.glide_enabled;
    expected.glide_time = save.glide_time;
    expected.lock_lowest_bass = save.lock_lowest_bass;
    expected.snap_back_enabled = save.snap_back_enabled;

    // A successful save fills the cache with the same record.
    const auto cached = prefs.get_cached_last_tuning();
    ASSERT_TRUE(cached);
    expect_same(*cached, expected);

    Prefs next_run(data_);
    // A fresh Prefs starts with an empty cache, and only load_last_tuning fills it.
    EXPECT_FALSE(next_run.get_cached_last_tuning());
    const auto loaded = next_run.load_last_tuning();
    ASSERT_TRUE(loaded);
    expect_same(*loaded, expected);
    ASSERT_TRUE(next_run.get_cached_last_tuning());
    expect_same(*next_run.get_cached_last_tuning(), expected);
    EXPECT_EQ(warnings(), 0u);
}

TEST_F(PrefsTest, FirstRunHasNoRecordAndNoWarning) {
    Prefs prefs(data_);
    // A missing file counts as a first run: no record and no warning.
    EXPECT_FALSE(prefs.load_last_tuning());
    EXPECT_FALSE(prefs.get_cached_last_tuning());
    EXPECT_EQ(warnings(), 0u);
}

TEST_F(PrefsTest, OmittedTonicIntervalsAndPresetAreWrittenAsNullDespiteTheCache) {
    Prefs prefs(data_);
    LastTuningSave full;
    full.mode = "Eigendefinert";
    full.tonic = "D";
    full.custom_intervals = steps();
    full.a4_hz = 443.0;
    full.preset_name = "P";
    // This first save fills the cache with a tonic, intervals and a preset.
    ASSERT_TRUE(prefs.save_last_tuning(full));

    LastTuningSave bare;
    // A save with only the mode set. Tonic, custom_intervals and preset_name are written as null
    // and a4_hz as 440, not taken from the cache.
    bare.mode = "Mild Konsonans";
    ASSERT_TRUE(prefs.save_last_tuning(bare));

    const Json file = file_json("last_tuning.json");
    EXPECT_TRUE(file.at("tonic").is_null());
    EXPECT_TRUE(file.at("custom_intervals").is_null());
    EXPECT_TRUE(file.at("preset_name").is_null());
    EXPECT_EQ(file.at("a4_hz"), 440.0);
    EXPECT_EQ(file.at("mode"), "Mild Konsonans");
    const auto cached = prefs.get_cached_last_tuning();
    ASSERT_TRUE(cached);
    EXPECT_FALSE(cached->tonic);
    EXPECT_FALSE(cached->custom_intervals);
}

TEST_F(PrefsTest, SettingsComeFromTheCallerThenTheCacheThenDefaults) {
    Prefs prefs(data_);
    // Reads the four settings back from the file as (flux_enabled, flux_time, lock_lowest_bass,
    // snap_back_enabled).
    auto settings_in_file = [&] {
        const Json f = file_json("last_tuning.json");
        return std::make_tuple(f.at("flux_enabled").get<bool>(), f.at("flux_time").get<double>(),
                               f.at("lock_lowest_bass").get<bool>(),
                               f.at("snap_back_enabled").get<bool>());
    };
    LastTuningSave bare;
    bare.mode = "Eigendefinert";

    // No cached record: the defaults.
    ASSERT_TRUE(prefs.save_last_tuning(bare));
    // The defaults: glide on, 0.8, lock off and snap-back off.
    EXPECT_EQ(settings_in_file(), std::make_tuple(true, 0.8, false, false));

    LastTuningSave all = bare;
    all.glide_enabled = false;
    all.glide_time = 2.5;
    all.lock_lowest_bass = true;
    all.snap_back_enabled = true;
    // Fills the cache with all four settings given.
    ASSERT_TRUE(prefs.save_last_tuning(all));

    // Nothing given: all four from the cache.
    ASSERT_TRUE(prefs.save_last_tuning(bare));
    EXPECT_EQ(settings_in_file(), std::make_tuple(false, 2.5, true, true));

    // One given: that one changes, the rest stay cached.
    LastTuningSave one = bare;
    one.glide_time = 3.0;
    ASSERT_TRUE(prefs.save_last_tuning(one));
    EXPECT_EQ(settings_in_file(), std::make_tuple(false, 3.0, true, true));

    // A cached record that lacks the settings falls back to the defaults.
    write_file("last_tuning.json", R"({"mode": "Tavren", "tonic": null})");
    // The file was replaced by one without settings, so the new Prefs loads a record whose four
    // settings are empty.
    Prefs next_run(data_);
    const auto loaded = next_run.load_last_tuning();
    ASSERT_TRUE(loaded);
    // glide_enabled is an empty optional here, and the _or_default accessors supply the defaults.
    EXPECT_FALSE(loaded->glide_enabled);
    EXPECT_EQ(loaded->glide_enabled_or_default(), true);
    EXPECT_EQ(loaded->glide_time_or_default(), 0.8);
    EXPECT_EQ(loaded->lock_lowest_bass_or_default(), false);
    EXPECT_EQ(loaded->snap_back_or_default(), false);
    // A save with nothing given, over a cached record that lacks the settings, writes the
    // defaults.
    ASSERT_TRUE(next_run.save_last_tuning(bare));
    EXPECT_EQ(settings_in_file(), std::make_tuple(true, 0.8, false, false));
    // Missing settings are not damage, so there is no warning.
    EXPECT_EQ(warnings(), 0u);
}

TEST_F(PrefsTest, FileThatIsNotJsonMeansFirstRunAndEmptiesTheCache) {
    Prefs prefs(data_);
    LastTuningSave save;
    save.mode = "Tavren";
    ASSERT_TRUE(prefs.save_last_tuning(save));
    ASSERT_TRUE(prefs.get_cached_last_tuning());

    write_file("last_tuning.json", "{\"mode\": \"Tavren\", ");
    // Loading a file that no longer parses clears the earlier cached record and warns once.
    EXPECT_FALSE(prefs.load_last_tuning());
    EXPECT_FALSE(prefs.get_cached_last_tuning());
    EXPECT_EQ(warnings(), 1u);
}

TEST_F(PrefsTest, FailedSaveKeepsTheCacheAndWarns) {
    Prefs prefs(data_);
    LastTuningSave first;
    first.mode = "Tavren";
    first.tonic = "A";
    ASSERT_TRUE(prefs.save_last_tuning(first));

    // A folder in the file's place makes the final rename fail.
    fs::remove(data_ / "last_tuning.json");
    fs::create_directories(data_ / "last_tuning.json" / "inside");

    LastTuningSave second;
    second.mode = "Streng Konsonans";
    // The save returns false, and the cache keeps the previous record instead of the failed one.
    EXPECT_FALSE(prefs.save_last_tuning(second));

    const auto cached = prefs.get_cached_last_tuning();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->mode, "Tavren");
    EXPECT_EQ(cached->tonic, "A");
    EXPECT_EQ(lines_with(" | WARNING | [Orlune] Kunne ikkje lagre tuning-prefs: "), 1u)
        << log_text();
    // The folder in the file's way is left as it was.
    EXPECT_TRUE(fs::is_directory(data_ / "last_tuning.json" / "inside"));

    // Without a usable folder at all the first save fails the same way.
    test::write_text_file(dir_ / "blocker", "x");
    Prefs nowhere(dir_.path() / "blocker" / "data");
    EXPECT_FALSE(nowhere.save_last_tuning(second));
    // A Prefs whose saves never succeeded keeps an empty cache.
    EXPECT_FALSE(nowhere.get_cached_last_tuning());
}

TEST_F(PrefsTest, DamagedFileGivesNoRecordAndOneWarning) {
    // Whole-file damage: text that is not JSON, JSON that is not an object, NaN, an out-of-range
    // number, invalid UTF-8 and raw bytes. Each must give no record.
    const std::pair<const char*, std::string> cases[] = {
        {"not_json", "{\"mode\": \"Tavren\""},
        {"empty", ""},
        {"array", "[\"Tavren\", \"D\"]"},
        {"string", "\"Tavren\""},
        {"number", "42"},
        {"null", "null"},
        {"nan_a4", base_with("a4_hz", "NaN")},
        {"number_overflow", base_with("a4_hz", "1e400")},
        {"invalid_utf8", "{\"mode\": \"Tav\xc3\x28ren\"}"},
        {"binary", std::string("\x00\x01\x02\xfe", 4)},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        test::write_text_file(dir / "last_tuning.json", text);
        const auto before = warnings();
        Prefs prefs(dir.path());
        EXPECT_FALSE(prefs.load_last_tuning());
        EXPECT_FALSE(prefs.get_cached_last_tuning());
        // Exactly one warning for the file, not one per member.
        EXPECT_EQ(warnings() - before, 1u);
    }
}

// One damaged member: its key, the raw text that replaces its value, and how the expected record
// changes.
struct MemberCase {
    const char* name;
    const char* key;
    std::string raw;
    void (*to_default)(LastTuning&);
};

void mode_default(LastTuning& t) {
    t.mode = "Eigendefinert";
}
void tonic_default(LastTuning& t) {
    t.tonic.reset();
}
// Damaged intervals are dropped and flagged invalid, while a null is only dropped.
void intervals_invalid(LastTuning& t) {
    t.custom_intervals.reset();
    t.custom_intervals_invalid = true;
}
// A damaged a4_hz falls back to 440.
void a4_default(LastTuning& t) {
    t.a4_hz = 440.0;
}
void preset_default(LastTuning& t) {
    t.preset_name.reset();
}
void glide_enabled_default(LastTuning& t) {
    t.glide_enabled.reset();
}
void glide_time_default(LastTuning& t) {
    t.glide_time.reset();
}
void lock_default(LastTuning& t) {
    t.lock_lowest_bass.reset();
}
void snap_default(LastTuning& t) {
    t.snap_back_enabled.reset();
}

// twelve("true") gives an array of twelve entries: true followed by eleven 100s.
std::string twelve(const std::string& first, const std::string& rest = "100") {
    std::string s = "[" + first;
    for (int i = 1; i < 12; ++i)
        s += ", " + rest;
    return s + "]";
}

TEST_F(PrefsTest, DamagedMemberFallsBackAloneWithOneWarning) {
    // Each case spoils one member. Rejected here: a tonic of "H", lower case or "Bb"; interval
    // lists without exactly twelve numbers or with 100000 in them; A4 as text, 1e308, 250 or below
    // zero; a flux time of -1 or 61. The null test below accepts an A4 of 300.
    const MemberCase cases[] = {
        {"mode_number", "mode", "5", mode_default},
        {"mode_null", "mode", "null", mode_default},
        {"mode_list", "mode", "[\"Tavren\"]", mode_default},
        {"tonic_unknown_name", "tonic", "\"H\"", tonic_default},
        {"tonic_lower_case", "tonic", "\"d\"", tonic_default},
        {"tonic_flat_name", "tonic", "\"Bb\"", tonic_default},
        {"tonic_number", "tonic", "2", tonic_default},
        {"intervals_eleven", "custom_intervals", "[0,100,200,300,400,500,600,700,800,900,1000]",
         intervals_invalid},
        {"intervals_thirteen", "custom_intervals",
         "[0,100,200,300,400,500,600,700,800,900,1000,1100,1200]", intervals_invalid},
        {"intervals_strings", "custom_intervals", twelve("\"0\"", "\"100\""), intervals_invalid},
        {"intervals_nested_garbage", "custom_intervals",
         "[[0], {\"a\": [1, {\"b\": null}]}, null, true, [], [[[]]], 0, 0, 0, 0, 0, 0]",
         intervals_invalid},
        {"intervals_absurd_value", "custom_intervals", twelve("100000"), intervals_invalid},
        {"intervals_boolean", "custom_intervals", twelve("true"), intervals_invalid},
        {"intervals_text", "custom_intervals", "\"0,100,200\"", intervals_invalid},
        {"intervals_object", "custom_intervals", "{}", intervals_invalid},
        {"a4_text", "a4_hz", "\"440\"", a4_default},
        {"a4_huge", "a4_hz", "1e308", a4_default},
        {"a4_too_low", "a4_hz", "250", a4_default},
        {"a4_negative", "a4_hz", "-442", a4_default},
        {"a4_boolean", "a4_hz", "true", a4_default},
        {"a4_null", "a4_hz", "null", a4_default},
        {"preset_number", "preset_name", "7", preset_default},
        {"preset_list", "preset_name", "[\"x\"]", preset_default},
        {"flux_enabled_text", "flux_enabled", "\"yes\"", glide_enabled_default},
        {"flux_enabled_number", "flux_enabled", "1", glide_enabled_default},
        {"flux_time_negative", "flux_time", "-1", glide_time_default},
        {"flux_time_too_long", "flux_time", "61", glide_time_default},
        {"flux_time_text", "flux_time", "\"0.8\"", glide_time_default},
        {"lock_text", "lock_lowest_bass", "\"true\"", lock_default},
        {"snap_number", "snap_back_enabled", "0", snap_default},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Everything except the one key is the valid base file.
        test::write_text_file(dir / "last_tuning.json", base_with(c.key, c.raw));
        const auto before = warnings();

        Prefs prefs(dir.path());
        const auto got = prefs.load_last_tuning();
        ASSERT_TRUE(got);
        LastTuning expected = base_record();
        // Applies this case's fallback to the base record.
        c.to_default(expected);
        expect_same(*got, expected);
        // One warning for the one damaged member.
        EXPECT_EQ(warnings() - before, 1u);
    }
}

TEST_F(PrefsTest, NullWhereTheWriterPutsNullIsNotDamage) {
    TempDir dir;
    test::write_text_file(dir / "last_tuning.json",
                          R"({"mode": "Eigendefinert", "tonic": null, "custom_intervals": null,
                              "a4_hz": 300, "preset_name": null, "flux_time": 0})");
    Prefs prefs(dir.path());
    const auto got = prefs.load_last_tuning();
    ASSERT_TRUE(got);
    // Nulls are read as empty members, and the intervals are not flagged invalid.
    EXPECT_FALSE(got->tonic);
    EXPECT_FALSE(got->custom_intervals);
    EXPECT_FALSE(got->custom_intervals_invalid);
    // An A4 of 300 and a flux_time of 0 are both accepted without a warning.
    EXPECT_EQ(got->a4_hz, 300.0);
    EXPECT_EQ(got->glide_time, 0.0);
    EXPECT_EQ(warnings(), 0u);
}

TEST_F(PrefsTest, ConcurrentSavesLeaveAWholeRecordInCacheAndFile) {
    Prefs prefs(data_);
    constexpr int writers = 4;
    constexpr int saves_each = 25;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};

    // Polls the cache the whole time the writers run, so a mixed record would be caught while it
    // is cached.
    std::thread reader([&] {
        while (!stop) {
            if (const auto t = prefs.get_cached_last_tuning()) {
                // Each writer pairs its mode with its own A4 and tonic.
                const int w = t->mode.back() - '0';
                // w is the digit at the end of "Writer N", and "CDEF"[w] is that writer's tonic,
                // so writer 2 pairs A4 402 with E. Any other pairing counts as torn.
                if (t->a4_hz != 400.0 + w || t->tonic != std::string(1, "CDEF"[w])) ++torn;
            }
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < saves_each; ++i) {
                LastTuningSave s;
                s.mode = "Writer " + std::to_string(w);
                s.a4_hz = 400.0 + w;
                s.tonic = std::string(1, "CDEF"[w]);
                // glide_time changes with every save, so successive records from one writer
                // differ.
                s.glide_time = 0.1 * i;
                EXPECT_TRUE(prefs.save_last_tuning(s));
            }
        });
    for (auto& t : threads)
        t.join();
    stop = true;
    reader.join();

    EXPECT_EQ(torn, 0);
    const auto cached = prefs.get_cached_last_tuning();
    ASSERT_TRUE(cached);
    Prefs next_run(data_);
    const auto in_file = next_run.load_last_tuning();
    ASSERT_TRUE(in_file);
    // The cache and the file end with the same record, so the cache updates and the file writes
    // kept one order.
    expect_same(*in_file, *cached);
}

TEST_F(PrefsTest, DeferredSavesReachTheFileAndNeverOvertakeADirectSave) {
    {
        Prefs prefs(data_);
        LastTuningSave s;
        s.mode = "Eigendefinert";
        for (int i = 0; i < 200; ++i) {
            // a4_hz steps by 0.25, so the last of the 200 values is 400 + 199 * 0.25 = 449.75.
            s.a4_hz = 400.0 + i * 0.25;
            prefs.save_last_tuning_deferred(s);
            // The cache holds the newest record at once.
            ASSERT_EQ(prefs.get_cached_last_tuning()->a4_hz, 400.0 + i * 0.25);
        }
        // Returns only after the pending record is in the file.
        prefs.flush_last_tuning();
        EXPECT_EQ(file_json("last_tuning.json")["a4_hz"], 449.75);

        // A direct save after deferred ones: the file ends with the direct one.
        s.a4_hz = 420.0;
        // A deferred save is still pending when the direct save runs, and the flush after it must
        // not put the older deferred record back.
        prefs.save_last_tuning_deferred(s);
        s.mode = "Pythagorean";
        s.a4_hz = 415.0;
        ASSERT_TRUE(prefs.save_last_tuning(s));
        prefs.flush_last_tuning();
        EXPECT_EQ(file_json("last_tuning.json")["mode"], "Pythagorean");
        EXPECT_EQ(file_json("last_tuning.json")["a4_hz"], 415.0);

        // Pending at the end of the run: written before the preferences go away.
        s.a4_hz = 430.0;
        // Still pending when prefs leaves its scope, so the next run must find 430 in the file.
        prefs.save_last_tuning_deferred(s);
    }
    Prefs next_run(data_);
    const auto record = next_run.load_last_tuning();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->a4_hz, 430.0);
    EXPECT_EQ(warnings(), 0u);
}

} // namespace
} // namespace orlune
