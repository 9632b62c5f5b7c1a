/*
 * These tests cover how a MIDI message becomes a binding key of the form
 * device|type:channel:number, with an optional edge and then a value. They also cover how
 * MidiBindings picks the bound action for a message from a device, and how it saves, loads,
 * exports, imports and retargets its JSON map. Lookup tries the device before the wildcard "*",
 * and the more specific key before the plain one; a plain note_on key answers every press and
 * release of that note. Each BindingsTest gets its own temporary folder whose current.json is the
 * file the bindings object writes. A seeded random test checks every lookup against a reference
 * built from candidate_keys over the whole map.
 */
#include "midi/midi_bindings.hpp"

#include "support/allocation_counter.hpp"
#include "core/isolated_home.hpp"
#include "core/log.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace orlune {
namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;
using test::TempDir;

// A raw message as a port would deliver it, for types without a factory.
MidiMessage raw(std::initializer_list<int> bytes) {
    // The bytes are written in the order given, so the status byte comes first, and size ends up
    // equal to the count of bytes passed: raw({0xF8}) has size 1.
    MidiMessage m;
    for (int b : bytes)
        m.bytes[m.size++] = static_cast<std::uint8_t>(b);
    return m;
}

// Channels come back 1-based as given to the factories. A note_on with velocity 0 reports the OFF
// edge, like a note_off. Pressure and pitch wheel messages report number 0, and a message without
// a channel, such as clock, falls to type "other" on channel 1.
TEST(MsgToKeyParts, FollowsTheKeyTable) {
    struct Case {
        const char* what;
        MidiMessage msg;
        std::string type;
        int channel;
        int number;
        std::optional<std::string> edge;
        std::optional<int> value;
    };
    const std::vector<Case> cases = {
        {"note on", MidiMessage::note_on(3, 60, 100), "note_on", 3, 60, "ON", 100},
        {"note on vel 0", MidiMessage::note_on(1, 61, 0), "note_on", 1, 61, "OFF", 0},
        {"note off", MidiMessage::note_off(16, 62, 40), "note_off", 16, 62, "OFF", 40},
        {"controller", MidiMessage::control_change(2, 7, 99), "control_change", 2, 7, {}, {}},
        {"program", MidiMessage::program_change(5, 42), "program_change", 5, 42, {}, {}},
        {"poly pressure", MidiMessage::poly_pressure(4, 64, 33), "polytouch", 4, 64, {}, 33},
        {"channel pressure", MidiMessage::channel_pressure(9, 77), "aftertouch", 9, 0, {}, 77},
        {"pitch wheel", MidiMessage::pitch_bend_wire(6, 12000), "pitchwheel", 6, 0, {}, {}},
        {"clock (no channel)", raw({0xF8}), "other", 1, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const KeyParts p = msg_to_key_parts(c.msg);
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.channel, c.channel);
        EXPECT_EQ(p.number, c.number);
        // The edge is copied into a std::optional<std::string> so that both sides of the
        // comparison have the same type.
        EXPECT_EQ(p.edge ? std::optional<std::string>(*p.edge) : std::nullopt, c.edge);
        EXPECT_EQ(p.value, c.value);
    }
}

// An empty device is written as "*". The edge follows the number, and the value follows only an
// edge. Device text, including non-ASCII, is kept as given: ("Pads", "note_on", 2, 60, "OFF", 0)
// gives "Pads|note_on:2:60:OFF:0".
TEST(BuildKey, DeviceEdgeAndValueRules) {
    EXPECT_EQ(build_key("Pads", "control_change", 1, 7), "Pads|control_change:1:7");
    EXPECT_EQ(build_key("", "note_on", 2, 60), "*|note_on:2:60");
    EXPECT_EQ(build_key("Pads", "note_on", 2, 60, "ON"), "Pads|note_on:2:60:ON");
    EXPECT_EQ(build_key("Pads", "note_on", 2, 60, "OFF", 0), "Pads|note_on:2:60:OFF:0");
    // A value without an edge is never written.
    EXPECT_EQ(build_key("Pads", "polytouch", 1, 60, std::nullopt, 33), "Pads|polytouch:1:60");
    EXPECT_EQ(build_key("Sjå «kbd»", "pitchwheel", 16, 0), "Sjå «kbd»|pitchwheel:16:0");
}

// For the given device and then for "*", the order runs from edge plus value, to edge alone, to
// the plain key. A value without an edge adds no key of its own, so (nullopt, 90) yields only the
// two plain keys.
TEST(CandidateKeys, MostSpecificDeviceKeysFirstThenWildcard) {
    struct Case {
        std::optional<std::string_view> edge;
        std::optional<int> value;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"ON",
         90,
         {"D|note_on:1:60:ON:90", "D|note_on:1:60:ON", "D|note_on:1:60", "*|note_on:1:60:ON:90",
          "*|note_on:1:60:ON", "*|note_on:1:60"}},
        {"ON",
         std::nullopt,
         {"D|note_on:1:60:ON", "D|note_on:1:60", "*|note_on:1:60:ON", "*|note_on:1:60"}},
        {std::nullopt, 90, {"D|note_on:1:60", "*|note_on:1:60"}},
        {std::nullopt, std::nullopt, {"D|note_on:1:60", "*|note_on:1:60"}},
    };
    // Each row uses device "D", note_on, channel 1 and number 60, so only the edge and value vary.
    for (const auto& c : cases)
        EXPECT_EQ(candidate_keys("D", "note_on", 1, 60, c.edge, c.value), c.expected);
    // With an empty device both halves of the list are wildcard keys, so the same key appears
    // twice.
    EXPECT_EQ(candidate_keys("", "control_change", 1, 7, std::nullopt, std::nullopt),
              (std::vector<std::string>{"*|control_change:1:7", "*|control_change:1:7"}));
}

// Members are initialised in declaration order, and each one uses the one before it. The folder
// must exist before current.json is named, and bindings needs that path.
class BindingsTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path current = dir / "current.json";
    MidiBindings bindings{current};

    // Only the key is returned, but the action that came with it is first compared with the map
    // entry for that key. Every key check therefore also checks the action.
    std::optional<std::string> key_for(std::string_view device, const MidiMessage& m) const {
        const auto hit = bindings.lookup_binding(device, m);
        if (!hit) return std::nullopt;
        EXPECT_EQ(hit->second, bindings.get_map()[hit->first]);
        return hit->first;
    }
};

// The map mixes device keys and wildcard keys, and edge keys and plain keys. The cases below show
// that a device key beats "*", and that an empty device uses the wildcard keys. An edge key
// answers only its own edge: velocity 0 misses "*|note_on:1:40:ON". Channel and number must match
// exactly.
TEST_F(BindingsTest, LookupPrefersDeviceOverWildcardAndSpecificOverPlain) {
    bindings.set_map(OJson::parse(R"({
        "*|control_change:1:7": {"temper": "wild"},
        "Pads|control_change:1:7": {"temper": "dev"},
        "*|program_change:2:5": {"tonic": "D"},
        "*|note_on:1:40:ON": {"temper": "edge"},
        "Pads|note_on:1:41:OFF:0": {"temper": "edge+value"},
        "*|note_on:1:41:OFF": {"temper": "wild edge"},
        "*|polytouch:1:60": {"temper": "poly"},
        "Other|aftertouch:3:0": {"temper": "pressure"}
    })"));
    struct Case {
        const char* device;
        MidiMessage msg;
        std::optional<std::string> key;
    };
    const std::vector<Case> cases = {
        {"Pads", MidiMessage::control_change(1, 7, 3), "Pads|control_change:1:7"},
        {"Keys", MidiMessage::control_change(1, 7, 3), "*|control_change:1:7"},
        {"", MidiMessage::control_change(1, 7, 3), "*|control_change:1:7"},
        {"Pads", MidiMessage::control_change(2, 7, 3), std::nullopt},
        {"Pads", MidiMessage::program_change(2, 5), "*|program_change:2:5"},
        {"Pads", MidiMessage::program_change(2, 6), std::nullopt},
        {"Pads", MidiMessage::note_on(1, 40, 64), "*|note_on:1:40:ON"},
        {"Pads", MidiMessage::note_on(1, 40, 0), std::nullopt},
        {"Pads", MidiMessage::note_off(1, 40), std::nullopt},
        {"Pads", MidiMessage::note_on(1, 41, 0), "Pads|note_on:1:41:OFF:0"},
        {"Keys", MidiMessage::note_on(1, 41, 0), "*|note_on:1:41:OFF"},
        // A note-off is its own type; only plain note_on keys cover both edges.
        {"Pads", MidiMessage::note_off(1, 41, 0), std::nullopt},
        {"Keys", MidiMessage::poly_pressure(1, 60, 10), "*|polytouch:1:60"},
        {"Other", MidiMessage::channel_pressure(3, 10), "Other|aftertouch:3:0"},
        {"Keys", MidiMessage::channel_pressure(3, 10), std::nullopt},
        {"Pads", MidiMessage::pitch_bend_wire(1, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        // The trace shows the device and the three raw bytes, so a failing row can be told apart.
        SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.msg.bytes[0]) + " " +
                     std::to_string(c.msg.bytes[1]) + " " + std::to_string(c.msg.bytes[2]));
        EXPECT_EQ(key_for(c.device, c.msg), c.key);
    }
}

// A plain note_on key answers a note_on with velocity, a note_off and a velocity-0 note_on alike.
// The action may also be a JSON array of several actions.
TEST_F(BindingsTest, NoteBindingAnswersPressReleaseAndVelocityZero) {
    bindings.bind("*|note_on:1:60", OJson{{"tonic", "C"}});
    bindings.bind("Keys|note_on:2:62", OJson::array({{{"tonic", "D"}}, {{"temper", "12tet"}}}));
    // A plain note key beats a more specific edge key of the same note.
    bindings.bind("Keys|note_on:2:62:ON:100", OJson{{"tonic", "E"}});
    // On channel 1, note 60 only the wildcard plain key is bound, so device "Keys" falls back to
    // it for all three messages.
    for (const auto& m : {MidiMessage::note_on(1, 60, 100), MidiMessage::note_off(1, 60),
                          MidiMessage::note_on(1, 60, 0)})
        EXPECT_EQ(key_for("Keys", m), "*|note_on:1:60");
    for (const auto& m : {MidiMessage::note_on(2, 62, 100), MidiMessage::note_off(2, 62),
                          MidiMessage::note_on(2, 62, 0)})
        EXPECT_EQ(key_for("Keys", m), "Keys|note_on:2:62");
    // A device key binds only that device: "Pads" gets nothing, and neither does another note or
    // another channel.
    EXPECT_EQ(key_for("Pads", MidiMessage::note_on(2, 62, 100)), std::nullopt);
    EXPECT_EQ(key_for("Keys", MidiMessage::note_on(1, 61, 100)), std::nullopt);
    EXPECT_EQ(key_for("Keys", MidiMessage::note_on(3, 60, 100)), std::nullopt);
    // The array action comes back unchanged for a release, not split or reduced to its first
    // element.
    EXPECT_EQ(bindings.lookup_binding("Keys", MidiMessage::note_off(2, 62))->second,
              OJson::array({{{"tonic", "D"}}, {{"temper", "12tet"}}}));
}

// The map includes "plain key", which has no device|type shape, and lookups of messages that match
// none of the entries must not allocate. The hit at the end shows the counter is live, so a zero
// count means something.
TEST_F(BindingsTest, LookupOfUnboundMessagesAllocatesNothing) {
    bindings.set_map(OJson::parse(R"({
        "Pads|control_change:1:7": {"temper": "tavren"},
        "*|note_on:1:60": {"tonic": "C"},
        "*|program_change:2:5": {"tonic": "D"},
        "plain key": 1
    })"));
    const std::vector<MidiMessage> unbound = {
        MidiMessage::control_change(1, 8, 1), MidiMessage::control_change(2, 7, 1),
        MidiMessage::note_on(1, 61, 100),     MidiMessage::note_off(2, 60),
        MidiMessage::program_change(2, 6),    MidiMessage::pitch_bend_wire(1, 9000),
        MidiMessage::channel_pressure(1, 5),  raw({0xF8}),
    };
    const long before = test::allocation_count();
    bool any = false;
    // The short-circuit would skip the lookups after a hit, but with every message unbound all 800
    // lookups (100 rounds of 8 messages) run.
    for (int round = 0; round < 100; ++round)
        for (const auto& m : unbound)
            any = any || bindings.lookup_binding("Pads", m).has_value();
    EXPECT_EQ(test::allocation_count() - before, 0);
    EXPECT_FALSE(any);
    // The counter does see the allocations of a lookup that finds a binding.
    const long before_hit = test::allocation_count();
    EXPECT_TRUE(bindings.lookup_binding("Pads", MidiMessage::control_change(1, 7, 1)));
    EXPECT_GT(test::allocation_count() - before_hit, 0);
}

// Each way of changing the map takes effect on the very next lookup: bind, clear_all, set_map and
// load_from_disk.
TEST_F(BindingsTest, ChangesReachTheNextLookup) {
    const auto cc = MidiMessage::control_change(1, 20, 1);
    EXPECT_FALSE(bindings.lookup_binding("Pads", cc));
    bindings.bind("Pads|control_change:1:20", OJson{{"temper", "tavren"}});
    EXPECT_EQ(key_for("Pads", cc), "Pads|control_change:1:20");
    bindings.clear_all();
    EXPECT_TRUE(bindings.empty());
    EXPECT_FALSE(bindings.lookup_binding("Pads", cc));
    bindings.set_map(OJson{{"*|control_change:1:20", 5}});
    EXPECT_EQ(key_for("Pads", cc), "*|control_change:1:20");
    // Loading from a path that does not exist replaces the map with an empty one rather than
    // keeping the old entries.
    bindings.load_from_disk(dir / "absent.json");
    EXPECT_FALSE(bindings.lookup_binding("Pads", cc));
}

// Everything before the first "|" is replaced, whether it was a name, "*" or empty. Keys without
// "|" are left alone. "Old|…" and "*|…" both become "New|control_change:1:7", so the entries
// collide. The result keeps the first entry's position but takes the later value, "second". The
// map is then saved.
TEST_F(BindingsTest, RetargetRewritesEveryDevicePartLaterKeyWinsAndSaves) {
    bindings.set_map(OJson::parse(R"({
        "Old|control_change:1:7": "first",
        "plain key": "untouched",
        "*|control_change:1:7": "second",
        "A|B|note_on:1:60": "bar in name",
        "|program_change:1:3": "empty device"
    })"));
    bindings.retarget_to_device("New");
    const auto expected = OJson::parse(R"({
        "New|control_change:1:7": "second",
        "plain key": "untouched",
        "New|B|note_on:1:60": "bar in name",
        "New|program_change:1:3": "empty device"
    })");
    EXPECT_EQ(bindings.get_map().dump(), expected.dump());
    // The saved file is dump_ordered_json of the map followed by one newline.
    EXPECT_EQ(test::read_text_file(current), dump_ordered_json(expected) + "\n");
    EXPECT_EQ(key_for("New", MidiMessage::program_change(1, 3)), "New|program_change:1:3");

    // An empty device name leaves every key as it was.
    bindings.retarget_to_device("");
    EXPECT_EQ(bindings.get_map().dump(), expected.dump());
}

// The file is written with two-space indentation and one trailing newline. Entries keep their
// insertion order, and non-ASCII text is written as raw UTF-8 rather than escaped.
TEST_F(BindingsTest, SavedFileIsIndentedUtf8AndLoadsBackInOrder) {
    bindings.bind("Tangentar «Sjå»|note_on:1:60", OJson{{"temper", "Eigendefinert"}});
    bindings.bind("*|control_change:1:7",
                  OJson::array({{{"tonic", "F#"}}, {{"midi_inputs", {"Å", "B"}}}}));
    bindings.bind("A|program_change:1:0", OJson{{"temper_local", "mi.json"}});
    bindings.save_to_disk();
    EXPECT_EQ(test::read_text_file(current), "{\n"
                                             "  \"Tangentar «Sjå»|note_on:1:60\": {\n"
                                             "    \"temper\": \"Eigendefinert\"\n"
                                             "  },\n"
                                             "  \"*|control_change:1:7\": [\n"
                                             "    {\n"
                                             "      \"tonic\": \"F#\"\n"
                                             "    },\n"
                                             "    {\n"
                                             "      \"midi_inputs\": [\n"
                                             "        \"Å\",\n"
                                             "        \"B\"\n"
                                             "      ]\n"
                                             "    }\n"
                                             "  ],\n"
                                             "  \"A|program_change:1:0\": {\n"
                                             "    \"temper_local\": \"mi.json\"\n"
                                             "  }\n"
                                             "}\n");

    // A second object reading the same file gets an identical map. A note_off from the non-ASCII
    // device still finds the plain note_on key.
    MidiBindings again(current);
    again.load_from_disk();
    EXPECT_EQ(again.get_map().dump(), bindings.get_map().dump());
    EXPECT_EQ(again.lookup_binding("Tangentar «Sjå»", MidiMessage::note_off(1, 60))->first,
              "Tangentar «Sjå»|note_on:1:60");

    // Export and import through a preset file of the user's choice.
    const fs::path preset = dir / "mine.json";
    bindings.save_bindings_to(preset);
    MidiBindings other(dir / "other_current.json");
    other.load_bindings_from(preset);
    EXPECT_EQ(other.get_map().dump(), bindings.get_map().dump());
    // Importing a preset also saves it as the importer's own current file, byte for byte the same
    // as the preset.
    EXPECT_EQ(test::read_text_file(dir / "other_current.json"), test::read_text_file(preset));
}

// Each text is damaged: empty, cut off, not an object, a syntax error, or bad bytes before the
// object. The map is filled before every load, so its emptiness afterwards shows the load replaced
// it. A missing file or a folder at the path also gives an empty map, without throwing.
TEST_F(BindingsTest, DamagedOrAbsentCurrentJsonGivesEmptyMap) {
    const std::vector<std::string> contents = {
        "", "{", "[1, 2]", "\"text\"", "42", "null", "{\"a|note_on:1:1\": }", "\xff\xfe{}",
    };
    for (const auto& text : contents) {
        SCOPED_TRACE(text);
        bindings.set_map(OJson{{"*|control_change:1:1", 1}});
        test::write_text_file(current, text);
        bindings.load_from_disk();
        EXPECT_TRUE(bindings.empty());
    }
    bindings.set_map(OJson{{"*|control_change:1:1", 1}});
    fs::remove(current);
    bindings.load_from_disk();
    EXPECT_TRUE(bindings.empty());
    fs::create_directory(current); // a folder where the file should be
    bindings.load_from_disk();
    EXPECT_TRUE(bindings.empty());
}

// The damaged text is not overwritten blindly. When the retarget saves the empty map, exactly one
// copy holding the original text is kept beside current.json, which then holds an empty object.
TEST_F(BindingsTest, DamagedCurrentJsonIsKeptBeforeTheRetargetSavesTheEmptyMap) {
    // One trailing comma in a hand-edited file: the first input that opens saves the map.
    const std::string text =
        "{\n  \"*|control_change:1:20\": {\"temper\": \"Werckmeister III\"},\n}\n";
    test::write_text_file(current, text);
    bindings.load_from_disk();
    EXPECT_TRUE(bindings.empty());
    bindings.retarget_to_device("Keys");

    const auto kept = test::kept_damaged_copies(current);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::read_text_file(kept[0]), text);
    EXPECT_EQ(OJson::parse(test::read_text_file(current)), OJson::object());
}

// An import that is refused changes nothing: the map and the text of current.json stay as they
// were. failure_message gives the thrown message, or "(no failure)" when the call succeeds, so
// EXPECT_NE asserts that the call failed.
TEST_F(BindingsTest, PresetThatIsNotAnObjectIsRefusedAndMapKept) {
    const OJson before{{"*|control_change:1:7", {{"temper", "tavren"}}}};
    bindings.set_map(before);
    const std::string saved = test::read_text_file(current);
    const fs::path preset = dir / "array.json";
    test::write_text_file(preset, R"([{"*|control_change:1:7": {"temper": "12tet"}}])");
    EXPECT_EQ(test::failure_message([&] { bindings.load_bindings_from(preset); }),
              "Ugyldig preset-fil (venta JSON-objekt).");
    EXPECT_EQ(bindings.get_map(), before);
    EXPECT_EQ(test::read_text_file(current), saved);
    // Read failures reach the caller too, and leave the map alone.
    EXPECT_NE(test::failure_message([&] { bindings.load_bindings_from(dir / "nope.json"); }),
              "(no failure)");
    test::write_text_file(preset, "{ broken");
    EXPECT_NE(test::failure_message([&] { bindings.load_bindings_from(preset); }), "(no failure)");
    EXPECT_EQ(bindings.get_map(), before);
}

// null, an array, a string and a number each empty the map, and each writes "{}\n" to
// current.json.
TEST_F(BindingsTest, SetMapWithNonObjectEmptiesAndSaves) {
    for (const OJson& value : {OJson(), OJson::array({1, 2}), OJson("x"), OJson(3.5)}) {
        bindings.set_map(OJson{{"*|control_change:1:7", 1}});
        bindings.set_map(value);
        EXPECT_TRUE(bindings.empty());
        EXPECT_EQ(test::read_text_file(current), "{}\n");
    }
}

// The log goes to its own temporary folder. Logging is shut down before the file is read, and
// restore_test_log puts the test logging back for the later tests.
TEST_F(BindingsTest, SaveFailuresAreLoggedOrThrown) {
    TempDir logs;
    LogOptions options;
    options.folder = logs.path();
    ASSERT_TRUE(log_setup(options));
    bindings.bind("*|control_change:1:7", 1);
    const fs::path log_path = log_file_path();
    const fs::path unwritable = dir / "missing_folder" / "current.json";
    // save_to_disk reports a write failure through the log only, while save_bindings_to throws it
    // to the caller.
    bindings.save_to_disk(unwritable); // logged, not thrown
    EXPECT_NE(test::failure_message([&] { bindings.save_bindings_to(unwritable); }),
              "(no failure)");
    log_shutdown();
    const std::string log = test::read_text_file(log_path);
    EXPECT_NE(log.find("[Orlune] Klarte ikkje lagre MIDI-bindingar: "), std::string::npos) << log;
    test::restore_test_log();
}

// A value nested 100000 arrays deep is refused on every path. load_from_disk empties the map,
// load_bindings_from fails, bind fails and keeps the old map, and set_map empties the map and
// saves "{}\n".
TEST_F(BindingsTest, NestingTooDeepToWriteIsRefusedWithoutCrash) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    test::write_text_file(current, "{\"*|control_change:1:7\": " + deep + "}");
    bindings.load_from_disk();
    EXPECT_TRUE(bindings.empty());
    EXPECT_NE(test::failure_message([&] { bindings.load_bindings_from(current); }), "(no failure)");

    // Built in place and only ever moved: copying such a value would itself exhaust the stack.
    const auto deep_value = [] {
        OJson value = OJson::array();
        // Each pass moves the current value into a new outer array, so the depth grows by one
        // without recursion and without a copy.
        for (int i = 0; i < 100000; ++i) {
            OJson outer = OJson::array();
            outer.push_back(std::move(value));
            value = std::move(outer);
        }
        return value;
    };
    bindings.bind("*|control_change:1:7", 1);
    EXPECT_NE(test::failure_message([&] { bindings.bind("*|control_change:1:8", deep_value()); }),
              "(no failure)");
    EXPECT_EQ(bindings.get_map(), (OJson{{"*|control_change:1:7", 1}}));
    OJson map = OJson::object();
    map["*|control_change:1:7"] = deep_value();
    bindings.set_map(std::move(map));
    EXPECT_TRUE(bindings.empty());
    EXPECT_EQ(test::read_text_file(current), "{}\n");
}

// Random binding files and messages: nothing throws, and every lookup answers exactly as the
// candidate order over the whole map says (the index must never hide a bound key).
class RandomBindings {
public:
    // The generator is seeded, so the same seed gives the same files and messages on every run and
    // a failing round can be replayed.
    explicit RandomBindings(unsigned seed) : rng_(seed) {}

    // Both bounds are inclusive.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // Joins zero to three pieces taken from the pool, so the result may be empty. It may hold
    // separators, non-ASCII text, numbers with leading zeros or a newline.
    std::string text() {
        static const std::vector<std::string> pool = {
            "", "*", "|", ":", "note_on", "Pads", "Å", "A|B", "ON", "OFF", "-1", "007", "\n"};
        std::string s;
        for (int i = pick(0, 3); i > 0; --i)
            s += pool[pick(0, static_cast<int>(pool.size()) - 1)];
        return s;
    }

    // One key in ten is free text. Otherwise the channel is 1 or 2 half the time, else anywhere
    // from -1 to 17. The number is 0 or 1 half the time, else -2 to 130. An edge is added one time
    // in three and a value one time in four, so a value can appear without an edge. One key in
    // sixteen gets a number too large for an int.
    std::string key() {
        static const std::vector<std::string> types = {
            "note_on",    "note_off",   "control_change", "program_change", "polytouch",
            "aftertouch", "pitchwheel", "other",          "clock",          ""};
        static const std::vector<std::string> devices = {"*", "Pads", "Keys", "", "A|B"};
        if (pick(0, 9) == 0) return text();
        // Mostly small channels and numbers, so random messages often find them.
        const int channel = pick(0, 1) ? pick(1, 2) : pick(-1, 17);
        const int number = pick(0, 1) ? pick(0, 1) : pick(-2, 130);
        std::string k = devices[pick(0, 4)] + "|" + types[pick(0, 9)] + ":" +
                        std::to_string(channel) + ":" + std::to_string(number);
        if (pick(0, 2) == 0) k += pick(0, 1) ? ":ON" : ":OFF";
        if (pick(0, 3) == 0) k += ":" + std::to_string(pick(0, 127));
        if (pick(0, 15) == 0) k += ":99999999999999999999";
        return k;
    }

    OJson value(int depth) {
        // Past depth 6 only cases 0 to 4 can be picked, which are all scalars, so the recursion
        // always ends.
        switch (pick(0, depth > 6 ? 4 : 6)) {
        case 0: return nullptr;
        case 1: return pick(0, 1) == 1;
        case 2: return pick(-1000000, 1000000);
        case 3: return std::uniform_real_distribution<double>(-1e300, 1e300)(rng_);
        case 4: return text();
        case 5: {
            OJson a = OJson::array();
            // One array in ten is long and flat, with up to 2000 elements, which tests width
            // instead of depth.
            if (pick(0, 9) == 0) { // a long flat array
                for (int i = pick(0, 2000); i > 0; --i)
                    a.push_back(pick(0, 1) ? OJson(pick(-5, 5)) : OJson(text()));
                return a;
            }
            for (int i = pick(0, 4); i > 0; --i)
                a.push_back(value(depth + 1));
            return a;
        }
        default: {
            OJson o = OJson::object();
            for (int i = pick(0, 5); i > 0; --i)
                o[pick(0, 1) ? key() : text()] = value(depth + 1);
            return o;
        }
        }
    }

    // Holds up to 40 entries, fewer when generated keys repeat.
    OJson map() {
        OJson m = OJson::object();
        for (int i = pick(0, 40); i > 0; --i)
            m[key()] = value(0);
        return m;
    }

    // Three messages in four have 3 bytes; the rest have 0 to 2. Half the status bytes are any
    // type on the first two channels: pick(0x8, 0xF) << 4 | pick(0, 1) gives, for example, 0x90 or
    // 0x91. The other half are any byte from 0x80 to 0xFF. The second byte is mostly 0 or 1, to
    // meet the small numbers used in keys, and sometimes any byte up to 255.
    MidiMessage message() {
        MidiMessage m;
        m.size = static_cast<std::uint8_t>(pick(0, 3) ? 3 : pick(0, 2));
        const int status = pick(0, 1) ? (pick(0x8, 0xF) << 4) | pick(0, 1) : pick(0x80, 0xFF);
        m.bytes = {static_cast<std::uint8_t>(status),
                   static_cast<std::uint8_t>(pick(0, 3) ? pick(0, 1) : pick(0, 255)),
                   static_cast<std::uint8_t>(pick(0, 127))};
        return m;
    }

private:
    std::mt19937 rng_;
};

// The reference answer starts with the plain note_on keys for the device and for "*", for both
// note_on and note_off. The rest of the candidate_keys order follows, and the first key present in
// the map wins. A repeat of the same key is harmless because of that.
std::optional<std::string> expected_key(const OJson& map, std::string_view device,
                                        const MidiMessage& m) {
    const KeyParts p = msg_to_key_parts(m);
    std::vector<std::string> keys;
    if (m.type() == MidiType::note_on || m.type() == MidiType::note_off)
        keys = {build_key(device, "note_on", p.channel, p.number),
                build_key("*", "note_on", p.channel, p.number)};
    for (auto& k : candidate_keys(device, p.type, p.channel, p.number, p.edge, p.value))
        keys.push_back(std::move(k));
    for (const auto& k : keys)
        if (map.contains(k)) return k;
    return std::nullopt;
}

// Each of the 3000 rounds writes a random value, a map cut short or a whole map, then loads it.
// Some rounds also import, replace, bind or retarget. After each round the map must still be an
// object, and 40 random lookups must name the same key as the reference.
TEST_F(BindingsTest, RandomFilesAndMessagesNeverFailAndLookupMatchesCandidateOrder) {
    RandomBindings random(20240611);
    const fs::path file = dir / "random.json";
    const std::vector<std::string> devices = {"Pads", "Keys", "", "A|B", "*"};
    int hits = 0;
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        std::string text;
        switch (random.pick(0, 4)) {
        case 0: text = dump_ordered_json(random.value(0)); break; // anything, often not an object
        case 1:
            text = dump_ordered_json(random.map()).substr(0, random.pick(0, 200));
            break; // cut short
        default: text = dump_ordered_json(random.map()); break;
        }
        test::write_text_file(file, text);
        ASSERT_NO_THROW(bindings.load_from_disk(file));
        // Every 50th round also imports the file. A std::runtime_error is accepted there, since
        // many generated files are not objects or not JSON.
        if (round % 50 == 0) {
            try {
                bindings.load_bindings_from(file);
            } catch (const std::runtime_error&) {
                // not an object or not JSON: refused with a message, as it should be
            }
        }
        if (round % 7 == 0) {
            ASSERT_NO_THROW(bindings.set_map(random.value(0)));
        }
        if (round % 11 == 0) {
            ASSERT_NO_THROW(bindings.bind(random.key(), random.value(0)));
        }
        if (round % 13 == 0) {
            ASSERT_NO_THROW(bindings.retarget_to_device(random.text()));
        }

        // The copy is the exact map the lookups below search.
        const OJson map = bindings.get_map();
        ASSERT_TRUE(map.is_object());
        for (int i = 0; i < 40; ++i) {
            const MidiMessage m = random.message();
            const std::string& device = devices[random.pick(0, 4)];
            std::optional<std::pair<std::string, BindingAction>> hit;
            ASSERT_NO_THROW(hit = bindings.lookup_binding(device, m));
            // A lookup from an empty device is compared with the wildcard keys.
            const auto expected = expected_key(map, device.empty() ? "*" : device, m);
            ASSERT_EQ(hit ? std::optional<std::string>(hit->first) : std::nullopt, expected);
            if (hit) {
                ASSERT_EQ(hit->second, map[hit->first]);
                ++hits;
            }
        }
    }
    // The comparison above means little unless bound keys were actually found.
    EXPECT_GT(hits, 300);
}

} // namespace
} // namespace orlune
