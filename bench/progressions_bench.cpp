// How pure the adaptive modes play real progressions, from the bends they send: a comma pump
// (C Am Dm G, three times round, back to C), the circle of fifths twice round, and an
// eight-chord chorale phrase played twice, each through the Tavren mode without and with the
// tonic C and both consonance modes, on the in-memory MIDI system with a manual clock (the
// relay and glide timers stepped every 10 ms), so every figure is the same on every run.
//
// Per chord, once it has been held: the worst fifth or fourth and the worst third or sixth
// against 3/2, 5/4 and 6/5 (cents, signed, the largest in size), the drift of a chord that
// returns (each pitch class against the chord's first appearance, the largest), and the largest
// jump of a note held across the change (every bend sent to its channel against where it was).
// Legato keeps the common tones down and strikes the others together; detached releases every
// key 50 ms before the next chord. Then Google Benchmark times one pass of each progression.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_temp_folder.hpp"
#include "core/clock.hpp"
#include "engine/engine.hpp"
#include "midi/memory_backend.hpp"
#include "tuning/tavren_tables.hpp"

using namespace orlune;

namespace {

const double PURE_FIFTH = 1200.0 * std::log2(3.0 / 2.0);
const double PURE_MAJOR_THIRD = 1200.0 * std::log2(5.0 / 4.0);
const double PURE_MINOR_THIRD = 1200.0 * std::log2(6.0 / 5.0);
constexpr double STEP_S = 0.01; // the relay timing thread and the glide ticker
constexpr double DETACHED_GAP_S = 0.05;

struct Chord {
    std::string name;
    std::vector<int> keys; // bass first, the order in which they are struck
};

struct Progression {
    std::string name;
    std::vector<Chord> chords; // as played, repeats included
};

std::vector<Chord> repeat(const std::vector<Chord>& chords, int times,
                          const Chord* last = nullptr) {
    std::vector<Chord> out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), chords.begin(), chords.end());
    if (last) out.push_back(*last);
    return out;
}

// Four voices; a key that two neighbouring chords share is a held common tone when played legato.
std::vector<Progression> progressions() {
    const Chord c{"C", {48, 64, 67, 72}};
    const std::vector<Chord> pump = {
        c, {"Am", {45, 64, 69, 72}}, {"Dm", {50, 65, 69, 74}}, {"G", {43, 67, 71, 74}}};
    // Down by fifths through all twelve major keys, the upper voices keeping a common tone.
    const std::vector<Chord> circle = {
        {"C", {48, 64, 67, 72}},  {"F", {41, 65, 69, 72}},  {"Bb", {46, 65, 70, 74}},
        {"Eb", {51, 63, 67, 70}}, {"Ab", {44, 63, 68, 72}}, {"Db", {49, 61, 65, 68}},
        {"Gb", {42, 61, 66, 70}}, {"B", {47, 59, 63, 66}},  {"E", {52, 59, 64, 68}},
        {"A", {45, 57, 61, 64}},  {"D", {50, 57, 62, 66}},  {"G", {43, 55, 59, 62}},
    };
    const Chord c_low{"C", {48, 55, 60, 64}};
    // I vi IV V iii ii V7 I.
    const std::vector<Chord> chorale = {
        {"C", {48, 64, 67, 72}},  {"Am", {45, 64, 69, 72}}, {"F", {41, 65, 69, 72}},
        {"G", {43, 62, 67, 71}},  {"Em", {40, 64, 67, 71}}, {"Dm", {38, 65, 69, 74}},
        {"G7", {43, 65, 71, 74}}, {"C", {48, 64, 67, 72}},
    };
    return {{"Comma pump C Am Dm G, three times round, back to C", repeat(pump, 3, &c)},
            {"Circle of fifths, twice round, back to C", repeat(circle, 2, &c_low)},
            {"Chorale phrase C Am F G Em Dm G7 C, twice", repeat(chorale, 2)}};
}

constexpr std::array<const char*, 3> PROGRESSION_NAMES = {"comma pump", "circle", "chorale"};

enum class Mode { tavren, tavren_tonic_c, mild, strict };
constexpr std::array<Mode, 4> MODES = {Mode::tavren, Mode::tavren_tonic_c, Mode::mild,
                                       Mode::strict};

const char* mode_label(Mode mode) {
    switch (mode) {
    case Mode::tavren: return "Tavren";
    case Mode::tavren_tonic_c: return "Tavren, tonic C";
    case Mode::mild: return "Mild Konsonans";
    case Mode::strict: return "Streng Konsonans";
    }
    return "";
}

struct Playing {
    bool legato;
    double hold_s;
    std::string label() const {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s, %.1f s", legato ? "legato" : "detached", hold_s);
        return buf;
    }
};

struct ChordFigures {
    std::string chord;
    int field = 0; // the Tavren field (RF number) at the end of the chord; 0 in other modes
    std::optional<double> fifth, third, drift, jump;
};

const ActiveNote* find_note(const ActiveNotesSnapshot& snapshot, int key) {
    for (const NoteEntry& e : snapshot)
        if (e.note == key) return &e.record;
    return nullptr;
}

// The value of the largest size, sign kept.
void keep_worst(std::optional<double>& worst, double value) {
    if (!worst || std::abs(value) > std::abs(*worst)) worst = value;
}

// The relay system's diagnostic lines (standard output) and the gate's warnings (standard
// error) belong to a live run; while the stage plays they go nowhere.
class Quiet {
public:
    Quiet() : old_cout_(std::cout.rdbuf(sink_.rdbuf())) {
        std::fflush(stderr);
        saved_stderr_ = ::dup(2);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            ::dup2(null_fd, 2);
            ::close(null_fd);
        }
    }
    ~Quiet() {
        std::cout.rdbuf(old_cout_);
        std::fflush(stderr);
        if (saved_stderr_ >= 0) {
            ::dup2(saved_stderr_, 2);
            ::close(saved_stderr_);
        }
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    std::ostringstream sink_;
    std::streambuf* old_cout_;
    int saved_stderr_ = -1;
};

class Stage {
public:
    explicit Stage(Mode mode) : folder_("progressions"), mode_(mode) {
        backend_->add_output("synth");
        EngineConfig config;
        config.data_dir = folder_.path;
        config.backend = backend_;
        config.clock = &clock_;
        config.start_glide_ticker = false; // stepped below, with the relay
        engine_ = std::make_unique<Engine>(config);
        engine_->create_relay_system();
        engine_->restore_last_mode(nullptr);
        engine_->create_glide_manager();
        engine_->ports().connect_output("synth");
        switch (mode) {
        case Mode::tavren: engine_->activate_tavren_auto(nullptr, false, true); break;
        case Mode::tavren_tonic_c:
            engine_->activate_tavren_auto(nullptr, false, true);
            engine_->set_current_tonic(0);
            engine_->on_tonic_changed_with_pitch_field_update("C", nullptr);
            break;
        case Mode::mild: engine_->activate_mild_consonance(nullptr, true); break;
        case Mode::strict: engine_->activate_strict_consonance(nullptr, true); break;
        }
        backend_->clear_all_sent();
    }
    ~Stage() { engine_.reset(); }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    double glide_time_s() const { return engine_->glide_manager()->glide_time_s(); }

    std::vector<ChordFigures> play(const Progression& progression, const Playing& playing) {
        std::vector<ChordFigures> rows;
        std::map<std::string, std::array<std::optional<double>, 12>> first_offsets;
        const std::vector<int>* previous = nullptr;
        for (const Chord& chord : progression.chords) {
            ChordFigures row;
            row.chord = chord.name;
            change_to(chord.keys, previous, playing);
            run(playing.hold_s);
            row.jump = held_jump_;
            if (mode_ == Mode::tavren || mode_ == Mode::tavren_tonic_c)
                if (auto field = engine_->relay_system()->get_active_field())
                    row.field = pitch_field_number(*field);
            measure(chord.keys, row);
            // Drift: each pitch class (its lowest key) against the chord's first appearance.
            std::array<std::optional<double>, 12> offsets{};
            for (int key : chord.keys) {
                auto& slot = offsets[static_cast<std::size_t>(key % 12)];
                if (!slot) slot = pitch(key) - 100.0 * key;
            }
            auto [it, first] = first_offsets.emplace(chord.name, offsets);
            if (!first)
                for (std::size_t pc = 0; pc < 12; ++pc)
                    if (offsets[pc] && it->second[pc])
                        keep_worst(row.drift, *offsets[pc] - *it->second[pc]);
            rows.push_back(row);
            previous = &chord.keys;
        }
        for (int key : *previous)
            off(key);
        run(0.3);
        return rows;
    }

private:
    void on(int key) { engine_->handle_message(MidiMessage::note_on(1, key, 90), "kbd", 1); }
    void off(int key) { engine_->handle_message(MidiMessage::note_off(1, key, 0), "kbd", 1); }

    // Lets go of the previous chord (all of it, or its keys the next one does not share) and
    // strikes the new keys together. The common tones kept down are watched until the next
    // change.
    void change_to(const std::vector<int>& keys, const std::vector<int>* previous,
                   const Playing& playing) {
        drain();
        watched_.clear();
        held_jump_.reset();
        const std::set<int> next(keys.begin(), keys.end());
        if (previous) {
            for (int key : *previous)
                if (!playing.legato || !next.count(key)) off(key);
            if (!playing.legato) run(DETACHED_GAP_S);
        }
        for (const auto& e : engine_->active_notes_snapshot())
            watched_[e.record.channel] = bend_[e.record.channel];
        if (!watched_.empty()) held_jump_ = 0.0; // until a bend moves one
        for (int key : keys)
            if (!find_note(engine_->active_notes_snapshot(), key)) on(key);
        drain();
    }

    // The two 10 ms timers, in step with the clock.
    void run(double seconds) {
        const long steps = std::lround(seconds / STEP_S);
        for (long i = 0; i < steps; ++i) {
            clock_.advance(STEP_S);
            engine_->relay_system()->update(clock_.now());
            engine_->glide_manager()->tick();
            drain();
        }
    }

    // Reads what was sent since the last call: the bend of each channel, and how far a watched
    // channel has moved from where it was before the change.
    void drain() {
        const auto sent = backend_->sent("synth");
        backend_->clear_sent("synth");
        for (const MidiMessage& m : sent) {
            if (m.type() != MidiType::pitchwheel) continue;
            const double cents = m.pitch() * MIDI_PB_RANGE_SEMITONES * 100.0 / 8191.0;
            bend_[m.channel()] = cents;
            if (auto w = watched_.find(m.channel()); w != watched_.end())
                keep_worst(held_jump_, cents - w->second);
        }
    }

    double pitch(int key) const {
        const auto snapshot = engine_->active_notes_snapshot();
        const ActiveNote* note = find_note(snapshot, key);
        return note ? 100.0 * note->out_note + bend_.at(note->channel) : std::nan("");
    }

    void measure(const std::vector<int>& keys, ChordFigures& row) const {
        for (std::size_t i = 0; i < keys.size(); ++i)
            for (std::size_t j = 0; j < keys.size(); ++j) {
                const int low = keys[i], high = keys[j];
                if (high <= low) continue;
                const int octaves = (high - low) / 12;
                const double interval = pitch(high) - pitch(low) - 1200.0 * octaves;
                switch ((high - low) % 12) {
                case 7: keep_worst(row.fifth, interval - PURE_FIFTH); break;
                case 5: keep_worst(row.fifth, interval - (1200.0 - PURE_FIFTH)); break;
                case 4: keep_worst(row.third, interval - PURE_MAJOR_THIRD); break;
                case 8: keep_worst(row.third, interval - (1200.0 - PURE_MAJOR_THIRD)); break;
                case 3: keep_worst(row.third, interval - PURE_MINOR_THIRD); break;
                case 9: keep_worst(row.third, interval - (1200.0 - PURE_MINOR_THIRD)); break;
                default: break; // seconds, sevenths, tritones and octaves are not scored
                }
            }
    }

    bench::TempFolder folder_;
    Mode mode_;
    ManualClock clock_;
    std::shared_ptr<MemoryMidiBackend> backend_ = std::make_shared<MemoryMidiBackend>();
    std::unique_ptr<Engine> engine_;
    std::map<int, double> bend_;    // channel -> cents of the last bend sent
    std::map<int, double> watched_; // channel of a held note -> its cents before the change
    std::optional<double> held_jump_;
};

std::vector<ChordFigures> play(Mode mode, const Progression& progression, const Playing& playing) {
    Quiet quiet;
    Stage stage(mode);
    return stage.play(progression, playing);
}

std::string cell(const std::optional<double>& value) {
    if (!value) return "      -";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+7.2f", std::abs(*value) < 0.005 ? 0.0 : *value);
    return buf;
}

void print_line(std::string line) {
    line.erase(line.find_last_not_of(' ') + 1);
    std::printf("%s\n", line.c_str());
}

// One row per chord, the four modes side by side.
void print_chords(const Progression& progression, const Playing& playing) {
    std::vector<std::vector<ChordFigures>> by_mode;
    for (Mode mode : MODES)
        by_mode.push_back(play(mode, progression, playing));
    std::printf("\n%s (%s)\n", progression.name.c_str(), playing.label().c_str());
    std::string head = "         ", columns = " #  chord";
    for (Mode mode : MODES) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "| %-35s", mode_label(mode));
        head += buf;
        columns += mode == Mode::tavren || mode == Mode::tavren_tonic_c ? "|field" : "|     ";
        columns += "  fifth  third  drift   jump ";
    }
    print_line(head);
    print_line(columns);
    for (std::size_t i = 0; i < progression.chords.size(); ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%2zu  %-5s", i + 1, progression.chords[i].name.c_str());
        std::string line = buf;
        for (const auto& rows : by_mode) {
            const ChordFigures& r = rows[i];
            std::snprintf(buf, sizeof buf, r.field ? "| RF%-2d" : "|     ", r.field);
            line += buf + cell(r.fifth) + cell(r.third) + cell(r.drift) + cell(r.jump) + " ";
        }
        print_line(line);
    }
}

// The worst of each figure over a whole progression, for every way of playing it.
void print_summary(const std::vector<Progression>& all) {
    const Playing playings[] = {{true, 0.6}, {true, 2.5}, {false, 0.6}, {false, 2.5}};
    std::printf("\nWorst over each progression (cents; fields the Tavren mode used)\n");
    std::printf("%-12s %-16s %-17s %7s %7s %7s %7s  %s\n", "progression", "playing", "mode",
                "fifth", "third", "drift", "jump", "fields");
    for (std::size_t p = 0; p < all.size(); ++p)
        for (const Playing& playing : playings)
            for (Mode mode : MODES) {
                ChordFigures worst;
                std::set<int> fields;
                for (const ChordFigures& r : play(mode, all[p], playing)) {
                    if (r.fifth) keep_worst(worst.fifth, *r.fifth);
                    if (r.third) keep_worst(worst.third, *r.third);
                    if (r.drift) keep_worst(worst.drift, *r.drift);
                    if (r.jump) keep_worst(worst.jump, *r.jump);
                    if (r.field) fields.insert(r.field);
                }
                std::string used;
                for (int f : fields)
                    used += (used.empty() ? "RF" : " RF") + std::to_string(f);
                char line[160];
                std::snprintf(line, sizeof line, "%-12s %-16s %-17s %s %s %s %s  %s",
                              PROGRESSION_NAMES[p], playing.label().c_str(), mode_label(mode),
                              cell(worst.fifth).c_str(), cell(worst.third).c_str(),
                              cell(worst.drift).c_str(), cell(worst.jump).c_str(), used.c_str());
                print_line(line);
            }
}

// Engine time for one pass of a progression (legato, 0.6 s a chord, simulated time): every
// note event, relay update and glide tick of it.
void BM_PlayProgression(benchmark::State& state) {
    const auto all = progressions();
    const Mode mode = MODES[static_cast<std::size_t>(state.range(0))];
    const Progression& progression = all[static_cast<std::size_t>(state.range(1))];
    Quiet quiet;
    Stage stage(mode);
    for (auto _ : state)
        benchmark::DoNotOptimize(stage.play(progression, {true, 0.6}));
    state.SetItemsProcessed(state.iterations() *
                            static_cast<std::int64_t>(progression.chords.size()));
    state.SetLabel(std::string(mode_label(mode)) + ", " +
                   PROGRESSION_NAMES[static_cast<std::size_t>(state.range(1))]);
}
BENCHMARK(BM_PlayProgression)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    double glide_s = 0.0;
    {
        Quiet quiet;
        glide_s = Stage(Mode::strict).glide_time_s();
    }
    std::printf("Intonation of progressions in the adaptive modes, from the bends sent (cents "
                "from pure:\n3/2 for fifths and fourths, 5/4 and 6/5 for thirds and sixths; "
                "drift against the chord's\nfirst appearance; jump of a common tone held across "
                "the change; A4 = 440 Hz; glides on\nas each mode sets them, %.1f s, so a chord "
                "held 0.6 s in a consonance mode ends on its way)\n",
                glide_s);
    const auto all = progressions();
    for (const Progression& progression : all)
        print_chords(progression, {true, 2.5});
    print_summary(all);
    std::printf("\n");
    std::fflush(stdout);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
