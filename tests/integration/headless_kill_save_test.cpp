// SIGKILL at random moments while the real program rewrites its files. Two keyboards on JACK
// play controllers bound to temperaments (one with a non-ASCII name), automatic modes, tonic
// changes, and to "midi_inputs" actions that move the program from one keyboard to the other,
// so that the binding map is retargeted to the new input and written again. Every round starts
// the program on the other keyboard (and now and then with another A4 in last_tuning.json),
// kills it at a random moment, and checks that last_tuning.json and the bindings file are each
// byte for byte either what they held before the round or a content the program produces.
//
// The contents the program produces come from a calibration with the same binary: every mode
// and tonic the rounds can reach, under every A4 they use, is set through the bindings and the
// file read once it settled; the bindings file is read after each input took over. A content
// outside that set means a torn or mixed write, or a state the rounds reach that calibration
// missed (the message shows the file, so either can be told).
//
// ORLUNE_KILL_ROUNDS (default 30) and ORLUNE_KILL_SEED set the run; scripts/bench.sh runs 200.
// The figures (kills, files checked, failures, kills that left a temporary file behind) are
// printed and recorded as test properties.
#include "integration/headless_fixture.hpp"
#include "integration/jack_timed_peer.hpp"

#include <cstdio>
#include <random>
#include <set>

using namespace orlune;
using namespace orlune::test;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

const std::string GAMELAN = "Gamelan hybrid (Pelog på kvit, Slendro på svart)";

// Controller number on channel 1 -> action, and the mode name it leaves in last_tuning.json.
struct TemperCc {
    int cc;
    const char* temper;
    std::string mode;
};
const std::vector<TemperCc> TEMPER_CCS = {
    {20, "Werckmeister III", "Werckmeister III"},
    {21, "Pythagorean", "Pythagorean"},
    {22, nullptr, GAMELAN},
    {23, "Tavren", "Tavren"},
    {24, "Mild Konsonans", "Mild Konsonans"},
    {25, "Streng Konsonans", "Streng Konsonans"},
};
constexpr int CC_TONIC_D = 26;
constexpr int CC_NO_TONIC = 27;
constexpr int CC_TO_B = 30; // heard from keyboard A
constexpr int CC_TO_A = 31; // heard from keyboard B
const std::array<double, 3> A4_VALUES = {440.0, 442.0, 431.5};

std::vector<std::uint8_t> cc_event(int cc) {
    return {0xB0, static_cast<std::uint8_t>(cc), 127};
}

std::size_t env_number(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? static_cast<std::size_t>(std::stoull(text)) : fallback;
}

class KillDuringSave : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data_dir() / "midi_binding_presets");
        nlohmann::ordered_json map = nlohmann::ordered_json::object();
        for (const auto& t : TEMPER_CCS)
            map["*|control_change:1:" + std::to_string(t.cc)] = {
                {"temper", t.temper ? std::string(t.temper) : t.mode}};
        map["*|control_change:1:" + std::to_string(CC_TONIC_D)] = {{"tonic", "D"}};
        map["*|control_change:1:" + std::to_string(CC_NO_TONIC)] = {{"tonic", "-"}};
        map["*|control_change:1:" + std::to_string(CC_TO_B)] = {{"midi_inputs", {kbd_b.name()}}};
        map["*|control_change:1:" + std::to_string(CC_TO_A)] = {{"midi_inputs", {kbd_a.name()}}};
        write_text_file(bindings_path(), map.dump(2) + "\n");
    }

    fs::path data_dir() const { return home.path() / "data"; }
    fs::path bindings_path() const { return data_dir() / "midi_binding_presets" / "current.json"; }
    fs::path tuning_path() const { return data_dir() / "last_tuning.json"; }

    void start_on(const std::string& input) {
        write_text_file(data_dir() / "midi_ports.json",
                        nlohmann::json{{"in", input},
                                       {"out", nullptr},
                                       {"active_inputs", {input}},
                                       {"active_outputs", nlohmann::json::array()}}
                                .dump(2) +
                            "\n");
        orlune = std::make_unique<ChildProcess>(
            orlune_binary(), std::vector<std::string>{"--headless"},
            std::map<std::string, std::string>{{"HOME", home.path().string()},
                                               {"ORLUNE_HOME", data_dir().string()},
                                               {"ORLUNE_MIDI_API", "jack"},
                                               {"ORLUNE_DEBUG", "0"}},
            home.path() / "orlune.out");
    }

    // A4 as the file gives it; the record is otherwise left to the program. Returns the text.
    std::string write_tuning_with_a4(double a4) {
        auto record = nlohmann::json::parse(read_text_file(tuning_path()), nullptr, false);
        if (!record.is_object()) record = {{"mode", "Werckmeister III"}, {"flux_enabled", true}};
        record["a4_hz"] = a4;
        const std::string text = record.dump(2) + "\n";
        write_text_file(tuning_path(), text);
        return text;
    }

    static void play(JackTimedKeyboard& kbd, const MidiEventList& events) {
        ASSERT_TRUE(wait_until([&] { return kbd.done(); }, 10s));
        ASSERT_TRUE(kbd.play(&events, 2));
        ASSERT_TRUE(wait_until([&] { return kbd.done(); }, 10s));
    }

    // Waits until the file holds a content the predicate accepts and it stays so for a few
    // periods (the deferred writer may still have a newer record); returns that content.
    std::string settle(const fs::path& file, const std::function<bool(const nlohmann::json&)>& ok) {
        std::string text;
        const bool settled = wait_until(
            [&] {
                text = read_text_file(file);
                const auto j = nlohmann::json::parse(text, nullptr, false);
                if (j.is_discarded() || !ok(j)) return false;
                std::this_thread::sleep_for(80ms);
                return read_text_file(file) == text;
            },
            10s);
        EXPECT_TRUE(settled) << file << " holds:\n" << text << "\n" << orlune->output();
        return settled ? text : std::string();
    }

    // Every content the rounds can make the program write.
    void calibrate() {
        for (const double a4 : A4_VALUES) {
            const std::string written = write_tuning_with_a4(a4);
            start_on(kbd_a.name());
            // Controllers count only once the input is open.
            ASSERT_TRUE(wait_until(
                [&] { return orlune->output().find("IN: " + kbd_a.name()) != std::string::npos; },
                10s))
                << orlune->output();
            binding_contents.insert(settle(bindings_path(), [&](const nlohmann::json& j) {
                return j.contains(kbd_a.name() + "|control_change:1:20");
            }));
            // The restore writes the record again (a named temperament gains its intervals).
            const std::string restored = settle(tuning_path(), [&](const nlohmann::json& j) {
                return j.contains("custom_intervals") && j["custom_intervals"].is_array();
            });
            if (restored != written) tuning_contents.insert(restored);
            // Each step changes the state, so each settled content is a new write.
            for (const int tonic_cc : {CC_NO_TONIC, CC_TONIC_D}) {
                for (std::size_t k = 1; k <= TEMPER_CCS.size(); ++k) {
                    const TemperCc& t = TEMPER_CCS[k % TEMPER_CCS.size()];
                    MidiEventList step;
                    step.add(cc_event(tonic_cc));
                    step.add(cc_event(t.cc));
                    play(kbd_a, step);
                    // The automatic modes start without a tonic.
                    const bool fixed = t.cc <= 22;
                    const nlohmann::json tonic =
                        tonic_cc == CC_TONIC_D && fixed ? nlohmann::json("D") : nullptr;
                    tuning_contents.insert(settle(tuning_path(), [&](const nlohmann::json& j) {
                        return j.value("mode", "") == t.mode && j["tonic"] == tonic &&
                               j.value("a4_hz", 0.0) == a4;
                    }));
                    if (HasFailure()) return;
                }
            }
            for (int hop = 0; hop < 2; ++hop) {
                JackTimedKeyboard& from = hop == 0 ? kbd_a : kbd_b;
                const std::string to = hop == 0 ? kbd_b.name() : kbd_a.name();
                MidiEventList step;
                step.add(cc_event(hop == 0 ? CC_TO_B : CC_TO_A));
                play(from, step);
                binding_contents.insert(settle(bindings_path(), [&](const nlohmann::json& j) {
                    return j.contains(to + "|control_change:1:20");
                }));
            }
            orlune->signal(SIGTERM);
            ASSERT_EQ(orlune->wait(10s), 0) << orlune->output();
            if (HasFailure()) return;
        }
    }

    TempDir home;
    // What the keyboards play while a round runs. Declared before them: the keyboards stop
    // (their destructors deactivate the clients) before the lists they may still read go.
    MidiEventList from_a, from_b;
    JackTimedKeyboard kbd_a{"orlkillA", "out"};
    JackTimedKeyboard kbd_b{"orlkillB", "out"};
    std::unique_ptr<ChildProcess> orlune;
    std::set<std::string> tuning_contents;
    std::set<std::string> binding_contents;
};

// Temporary files of the atomic writer in a folder; they are removed once counted.
std::size_t take_temporaries(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 1 && name[0] == '.' && name.find(".tmp-") != std::string::npos) {
            ++count;
            fs::remove(entry.path());
        }
    }
    return count;
}

bool has_damaged_copy(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().find(".damaged-") != std::string::npos) return true;
    return false;
}

std::string excerpt(const std::string& text) {
    return text.size() > 400 ? text.substr(0, 400) + "..." : text;
}

TEST_F(KillDuringSave, EveryFileIsTheOldOrANewContentAfterEveryKill) {
    calibrate();
    if (HasFailure()) return;

    const std::size_t rounds = env_number("ORLUNE_KILL_ROUNDS", 30);
    const std::size_t seed = env_number("ORLUNE_KILL_SEED", 20240611);
    std::mt19937_64 rng(seed);
    std::size_t files_checked = 0, failures = 0, rewritten = 0, inside_write = 0, temporaries = 0;
    for (std::size_t round = 0; round < rounds; ++round) {
        if (round % 5 == 4) write_tuning_with_a4(A4_VALUES[(round / 5) % A4_VALUES.size()]);
        const std::string old_tuning = read_text_file(tuning_path());
        const std::string old_bindings = read_text_file(bindings_path());

        // A bound controller every period from each keyboard; a fifth of them move the input.
        ASSERT_TRUE(wait_until([&] { return kbd_a.done() && kbd_b.done(); }, 10s));
        from_a = MidiEventList();
        from_b = MidiEventList();
        for (int i = 0; i < 40; ++i) {
            const auto pick = [&](int to_other) {
                const auto r = rng() % 10;
                if (r < 2) return to_other;
                if (r < 4) return r == 2 ? CC_TONIC_D : CC_NO_TONIC;
                return TEMPER_CCS[rng() % TEMPER_CCS.size()].cc;
            };
            from_a.add(cc_event(pick(CC_TO_B)));
            from_b.add(cc_event(pick(CC_TO_A)));
        }
        kbd_a.play(&from_a, 1);
        kbd_b.play(&from_b, 1);
        start_on(round % 2 == 0 ? kbd_a.name() : kbd_b.name());
        // Start-up (restore, connecting the input, retargeting) and the stream both write.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 900));
        orlune->signal(SIGKILL);
        ASSERT_TRUE(wait_until([&] { return !orlune->running(); }, 10s));

        const std::size_t left =
            take_temporaries(data_dir()) + take_temporaries(data_dir() / "midi_binding_presets");
        temporaries += left;
        if (left > 0) ++inside_write;
        struct Check {
            fs::path path;
            const std::string& old;
            const std::set<std::string>& produced;
        };
        for (const Check& c : {Check{tuning_path(), old_tuning, tuning_contents},
                               Check{bindings_path(), old_bindings, binding_contents}}) {
            ++files_checked;
            const std::string now = read_text_file(c.path);
            if (now != c.old) ++rewritten;
            if (now != c.old && !c.produced.contains(now)) {
                ++failures;
                ADD_FAILURE() << "round " << round << ": " << c.path.filename()
                              << " is neither its old content nor one the program writes:\n"
                              << excerpt(now);
            }
        }
        // The ports file is the program's own after a start; it must still be JSON.
        ++files_checked;
        const auto ports =
            nlohmann::json::parse(read_text_file(data_dir() / "midi_ports.json"), nullptr, false);
        if (!ports.is_object()) {
            ++failures;
            ADD_FAILURE() << "round " << round << ": midi_ports.json is damaged";
        }
        if (has_damaged_copy(data_dir())) {
            ++failures;
            ADD_FAILURE() << "round " << round << ": a start found a damaged file";
        }
    }
    std::printf("kills %zu, files checked %zu, failures %zu, rewritten %zu, kills inside a write "
                "%zu (temporary files left: %zu), seed %zu\n",
                rounds, files_checked, failures, rewritten, inside_write, temporaries, seed);
    RecordProperty("kills", static_cast<int>(rounds));
    RecordProperty("files_checked", static_cast<int>(files_checked));
    RecordProperty("kills_inside_a_write", static_cast<int>(inside_write));
    EXPECT_EQ(failures, 0u);
    // The rounds did make the program write (a test that kills only idle programs proves little).
    EXPECT_GT(rewritten, 0u);
}

} // namespace
