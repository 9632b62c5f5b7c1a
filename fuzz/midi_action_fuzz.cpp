// Bound MIDI actions as a bindings file may hold them (objects, arrays, any member and value),
// applied by the engine on the in-memory MIDI system while keys and the pedal are down. After
// every action the keys and the pedal are let go: no note may stay sounding in the engine or at
// a synthesiser, and the engine must still play a note.
//
// The input is either raw JSON text (first byte even) or a description of an action built
// from the members an action knows and values they are likely to meet.
#include <algorithm>
#include <map>
#include <set>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/i18n.hpp"
#include "engine/engine.hpp"
#include "fuzz_support.hpp"
#include "midi/memory_backend.hpp"
#include "midi/midi_thru.hpp"
#include "tuning/tavren_tables.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_preset.hpp"
#include "tuning/tuning_tables.hpp"

using namespace orlune;
using OJson = nlohmann::ordered_json;

namespace {

// The window as the engine sees it: events are dropped, a tuning preset is read and applied as
// the main window does.
class FuzzWindow final : public UiSink {
public:
    void post(UiEvent) override {}
    // Reads the preset, applies its targets, and sets A4 only when the preset names one.
    void load_tuning_preset(const std::filesystem::path& path) override {
        const TuningPreset preset = read_tuning_preset(path);
        engine->apply_custom_intervals(preset.targets_cents, this);
        if (preset.a4_hz) engine->set_a4_and_shift(*preset.a4_hz, this);
    }
    // Stays null until World fills it in, right after attaching this window to the engine.
    Engine* engine = nullptr;
};

// Built once per process. It holds the MIDI system, clock, engine and window that every input
// shares.
struct World {
    std::shared_ptr<MemoryMidiBackend> backend = std::make_shared<MemoryMidiBackend>();
    // Handed to the engine as its clock. Nothing here advances it.
    ManualClock clock;
    FuzzWindow window;
    std::unique_ptr<Engine> engine;
    // The engine's temperament names, kept so make_value can give "temper" real values.
    std::vector<std::string> temperament_names;
    std::vector<std::string> world_names;

    World() {
        auto& folder = fuzz::fuzz_folder();
        // The language is set before the engine starts. Several of the mode names offered below
        // are in this language.
        set_language("nn");
        for (const char* name : {"kbd", "kbd 2"})
            backend->add_input(name);
        for (const char* name : {"synth", "synth 2"})
            backend->add_output(name);

        // The engine's data folder lives inside the fuzz folder. Its tunings subfolder holds the
        // files the "temper_local", "scala" and "kbm" values point at, including ones that are
        // damaged or out of range.
        const auto data = folder.root() / "data";
        std::filesystem::create_directories(data / "tunings");
        write_text(data / "tunings" / "pure.json",
                   R"({"targets_cents": [0, 112, 204, 316, 386, 498, 590, 702, 814, 884, 1018,)"
                   R"( 1088], "a4_hz": 442.0, "mode_name": "Rein"})");
        write_text(data / "tunings" / "damaged.json", R"({"targets_cents": [0, 100,)");
        // Targets of -9000 and 9000 cents and an A4 of 300 Hz.
        write_text(data / "tunings" / "far.json",
                   R"({"targets_cents": [0, -9000, 9000, 300, 400, 500, 600, 700, 800, 900,)"
                   R"( 1000, 1100], "a4_hz": 300})");
        // Scala files: a tritave scale with a gap in its mapping, a twelve-note one, a far one
        // whose keys leave the bend range, and a damaged one.
        write_text(data / "tunings" / "tritave.scl", "Tritave\n3\n9/7\n5/3\n3/1\n");
        write_text(data / "tunings" / "gap.kbm", "4\n0\n127\n60\n60\n261.6\n3\n0\n1\nx\n2\n");
        write_text(data / "tunings" / "just.scl",
                   "Just\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n45/32\n3/2\n8/5\n5/3\n9/5\n15/8\n2/1\n");
        write_text(data / "tunings" / "far.scl", "Far\n1\n5000.0\n");
        write_text(data / "tunings" / "damaged.scl", "Damaged\n3\n100.0\n");

        EngineConfig config;
        config.data_dir = data;
        config.backend = backend;
        config.clock = &clock;
        config.start_glide_ticker = false;
        engine = std::make_unique<Engine>(config);
        engine->set_thru_enabled(false);
        engine->apply_saved_settings();
        engine->load_midi_bindings();
        engine->create_relay_system();
        engine->create_glide_manager();
        // The last mode is restored with no window, since the window is attached only on the next
        // line.
        engine->restore_last_mode(nullptr);
        engine->attach_window(&window);
        window.engine = engine.get();

        for (const auto& [name, targets] : TEMPERAMENTS)
            temperament_names.push_back(name);
        for (const auto& [name, targets] : WORLD_TEMPERAMENTS)
            world_names.push_back(name);
    }

    static void write_text(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path) << text;
    }

    // The same start for every input: equal temperament, no tonic, A4 440, one output open.
    void reset() {
        // Undoes port changes the last action made. Every input is closed, every output except
        // "synth" is closed, and "synth" is opened, so each input starts with one output.
        for (const auto& name : engine->get_active_midi_inputs())
            engine->disconnect_in(name);
        for (const auto& name : engine->get_active_midi_outputs())
            if (name != "synth") engine->disconnect_out(name);
        engine->ports().connect_output("synth");
        engine->set_current_tonic(std::nullopt);
        engine->temper_intervals_12tet(&window);
        engine->set_a4_and_shift(440.0, &window);
        engine->clear_consonance_memory();
        engine->reset_variant_cache();
        // Clears the sent streams, so still_sounding later sees only this input's messages.
        backend->clear_all_sent();
    }
};

// The word list must not be empty. With size 0 the upper bound wraps to the largest size_t.
std::string pick(FuzzedDataProvider& in, const std::vector<std::string>& words) {
    return words[in.ConsumeIntegralInRange<std::size_t>(0, words.size() - 1)];
}

// Builds a value for a member. From depth 3 on, the draw is limited to 0 to 5, so no more arrays
// or objects are made, which bounds the nesting.
OJson make_value(FuzzedDataProvider& in, const World& w, const std::string& member, int depth) {
    static const std::vector<std::string> modes = {
        "Tavren",       " tavren auto ", "Mild Konsonans", "STRENG KONSONANS", "absolutt", "12TET",
        "tilbakestill", "custom",        "Eigendefinert",  "flytande",         ""};
    static const std::vector<std::string> tonics = {"C", "C#", "D", "Db", "H", "-", "c", "", "A#"};
    static const std::vector<std::string> ports = {"kbd",  "kbd 2", "synth",  "synth 2",
                                                   "gone", "",      "synth\n"};
    // Besides real files, there are names that climb out of the folder, an absolute path and an
    // embedded NUL. That last string is 11 characters: "pure.json", a NUL and "x".
    static const std::vector<std::string> files = {"pure.json",
                                                   "damaged.json",
                                                   "far.json",
                                                   "missing.json",
                                                   "../last_tuning.json",
                                                   "..",
                                                   ".",
                                                   "/etc/passwd",
                                                   "tunings/pure.json",
                                                   std::string("pure.json\0x", 11)};
    static const std::vector<std::string> scales = {"tritave.scl", "just.scl",     "far.scl",
                                                    "damaged.scl", "missing.scl",  "../x.scl",
                                                    "gap.kbm",     "/etc/passwd"};
    static const std::vector<std::string> mappings = {"gap.kbm", "missing.kbm", "tritave.scl",
                                                      "../gap.kbm"};
    // Case 0 gives a value suited to the member. The others give any JSON type whatever the
    // member.
    switch (in.ConsumeIntegralInRange(0, depth > 2 ? 5 : 7)) {
    case 0:
        if (member == "temper") {
            switch (in.ConsumeIntegralInRange(0, 2)) {
            case 0: return pick(in, modes);
            case 1: return pick(in, w.temperament_names);
            default: return pick(in, w.world_names);
            }
        }
        if (member == "tonic") return pick(in, tonics);
        if (member == "temper_local") return pick(in, files);
        if (member == "scala") return pick(in, scales);
        if (member == "kbm") return pick(in, mappings);
        if (member == "out_bus") return pick(in, ports);
        if (member == "panic") return in.ConsumeBool();
        // A member with no list of its own, such as "a4" or "mode", gets a short random string
        // here.
        return in.ConsumeRandomLengthString(16);
    case 1: return in.ConsumeRandomLengthString(24);
    case 2: return in.ConsumeIntegral<std::int64_t>();
    case 3: return in.ConsumeFloatingPoint<double>();
    case 4: return in.ConsumeBool();
    case 5: return nullptr;
    case 6: {
        // An array of 0 to 4 elements, each either a port name or a value nested one level deeper.
        OJson list = OJson::array();
        for (int i = 0, n = in.ConsumeIntegralInRange(0, 4); i < n; ++i)
            list.push_back(in.ConsumeBool() ? OJson(pick(in, ports))
                                            : make_value(in, w, member, depth + 1));
        return list;
    }
    default: {
        OJson object = OJson::object();
        // An object with one member, whose name is a random string of up to 8 characters.
        object[in.ConsumeRandomLengthString(8)] = make_value(in, w, member, depth + 1);
        return object;
    }
    }
}

OJson make_action(FuzzedDataProvider& in, const World& w) {
    static const std::vector<std::string> members = {
        "temper", "tonic", "temper_local",     "a4",   "out_bus", "midi_inputs", "midi_outputs",
        "other",  "mode",  "custom_intervals", "panic",       "scala",        "kbm"};
    OJson action = OJson::object();
    // Draws 1 to 4 members. A member drawn twice overwrites its earlier value, so the action can
    // hold fewer members than were drawn.
    for (int i = 0, n = in.ConsumeIntegralInRange(1, 4); i < n; ++i) {
        const std::string member = pick(in, members);
        action[member] = make_value(in, w, member, 0);
    }
    return action;
}

// Plays an output stream as an MPE synthesiser does; the notes still sounding at its end.
std::size_t still_sounding(const std::vector<MidiMessage>& stream) {
    // A multiset per channel, so a note started twice on one channel needs two releases.
    std::map<int, std::multiset<int>> sounding;
    for (const auto& m : stream) {
        const int ch = m.channel();
        if (m.type() == MidiType::note_on && m.velocity() > 0) {
            sounding[ch].insert(m.note());
        } else if (m.type() == MidiType::note_off || m.type() == MidiType::note_on) {
            auto& notes = sounding[ch];
            // Only one start of the note is erased per release.
            if (auto it = notes.find(m.note()); it != notes.end()) notes.erase(it);
        } else if (m.type() == MidiType::control_change &&
                   (m.control() == 123 || m.control() == 120)) {
            sounding[ch].clear();
        }
    }
    std::size_t n = 0;
    for (const auto& [ch, notes] : sounding)
        n += notes.size();
    return n;
}

void check_silent(World& w, const char* when) {
    // Both outputs are checked, since an action may have opened "synth 2" and sent notes there.
    if (w.engine->active_notes_snapshot().count != 0) fuzz::fail(when);
    for (const char* out : {"synth", "synth 2"})
        if (still_sounding(w.backend->sent(out)) != 0) fuzz::fail(when);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Created with new and never deleted, so it lasts for the whole process. Building it costs too
    // much to repeat for every input.
    static World* world = new World();
    World& w = *world;
    w.reset();

    FuzzedDataProvider in(data, size);
    // Up to four keys from 0 to 127, and the same key may come more than once.
    std::vector<int> keys;
    for (int i = 0, n = in.ConsumeIntegralInRange(0, 4); i < n; ++i)
        keys.push_back(in.ConsumeIntegralInRange(0, 127));
    const bool pedal = in.ConsumeBool();
    OJson action;
    if (in.ConsumeBool()) {
        // The third argument turns off exceptions. Text that is not JSON gives a discarded value
        // instead.
        action = OJson::parse(in.ConsumeRemainingBytesAsString(), nullptr, false);
        if (action.is_discarded()) return -1; // not JSON: keep it out of the corpus
    } else {
        // A count of 0 gives one action object. A count of 1 to 3 gives an array whose elements
        // are mostly actions; a draw of 0 gives a bare value with no member name.
        const int count = in.ConsumeIntegralInRange(0, 3);
        action = count == 0 ? make_action(in, w) : OJson::array();
        for (int i = 0; i < count; ++i)
            action.push_back(in.ConsumeIntegralInRange(0, 7) ? make_action(in, w)
                                                             : make_value(in, w, "", 1));
    }

    // Every message arrives as if from the input "kbd".
    const auto send = [&](const MidiMessage& m) { w.engine->handle_message(m, "kbd", 1); };
    for (int key : keys)
        send(MidiMessage::note_on(1, key, 90));
    // Control 64 at 127 holds the sustain pedal down while the action runs.
    if (pedal) send(MidiMessage::control_change(1, 64, 127));

    try {
        w.engine->apply_midi_action(action, &w.window);
    } catch (const std::exception&) {
        // A failed step is reported to the worker, which logs it and goes on.
    }

    // Keys up, pedal up: everything that sounded has ended.
    for (int key : keys)
        send(MidiMessage::note_off(1, key, 0));
    // Pedal up. This comes after the keys are released, so notes held only by the pedal must end
    // here.
    if (pedal) send(MidiMessage::control_change(1, 64, 0));
    check_silent(w, "a note still sounds after every key and the pedal were let go");

    // Still playing.
    w.engine->ports().connect_output("synth");
    w.backend->clear_all_sent();
    send(MidiMessage::note_on(1, 60, 100));
    const auto sent = w.backend->sent("synth");
    // Looks for a note-on at velocity 100 on channel 2 or above, one of the member channels an MPE
    // synthesiser plays notes on.
    if (std::none_of(sent.begin(), sent.end(), [](const MidiMessage& m) {
            return m.type() == MidiType::note_on && m.velocity() == 100 && m.channel() >= 2;
        }))
        fuzz::fail("the engine no longer plays a note");
    // Releases the test note, then checks that nothing is left sounding in the engine or at either
    // output.
    send(MidiMessage::note_off(1, 60, 0));
    check_silent(w, "the test note still sounds after its release");
    return 0;
}
