// An analysed recording's tuning put in force: A4, targets relative to the tonic, modes off,
// nothing written to disk.
#include "engine_fixture.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>

#include "../audio/audio_signals.hpp"
#include "tuning/temperament_library.hpp"

using namespace orlune;
using namespace orlune::test;

namespace {

// Offsets C..B with D at +4 and F# at -6 cents.
std::array<double, 12> sample_offsets() {
    // Value-initialised, so every class other than D and F# has a 0-cent offset, C included.
    std::array<double, 12> o{};
    o[2] = 4.0;
    o[6] = -6.0;
    return o;
}

// A mono 16-bit WAV file at 44.1 kHz.
void write_wav(const std::filesystem::path& path, const std::vector<float>& samples) {
    // The lambdas write each field's raw bytes in host byte order; the header follows the 44-byte
    // PCM layout, with one 2-byte sample per frame.
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out << "RIFF";
    // The RIFF size counts everything after its own 8-byte preamble: the 36 header bytes that
    // follow, plus the sample data.
    u32(36 + bytes);
    out << "WAVEfmt ";
    // fmt chunk: 16-byte body, format 1 (PCM), 1 channel, 44100 Hz, byte rate 44100 × 2 (one
    // channel of 2 bytes), block align 2, 16 bits per sample.
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(44100 * 2);
    u16(2);
    u16(16);
    out << "data";
    u32(bytes);
    // Samples are expected in [-1, 1]; scaling by 32767 and rounding then gives a value that fits
    // int16, stored through uint16 as two's complement.
    for (float v : samples)
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0f))));
}

// Queues the UI-thread work, as the window does, so the test decides when it runs.
class QueueingSink : public RecordingSink {
public:
    // Work is stored, not run, so nothing posted for the UI thread takes effect until the test
    // takes it and calls it.
    void run_on_ui(std::function<void()> fn) override {
        std::lock_guard lk(m_);
        queued_.push_back(std::move(fn));
    }
    // Hands back everything queued so far under the lock, by moving the vector out.
    std::vector<std::function<void()>> take() {
        std::lock_guard lk(m_);
        return std::move(queued_);
    }

private:
    // Guards queued_, since run_on_ui can be called from the analysis thread while the test calls
    // take.
    std::mutex m_;
    std::vector<std::function<void()>> queued_;
};

class AnalysisModeTest : public EngineTest {};

TEST_F(AnalysisModeTest, TargetsFollowTheTonicInForce) {
    struct Case {
        std::optional<int> tonic;
        int expected_tonic;
        std::array<double, 12> expected;
    };
    // Relative to D, every class keeps only its equal-tempered distance minus D's +4. F# sits 4
    // steps above D at -6 - 4 = -10 cents, hence 390.
    auto rel_d = EQUAL_TARGETS; // relative to D (+4): F# is 4 steps up, -10 from D
    for (auto& v : rel_d)
        v -= 4.0;
    rel_d[0] = 0.0;
    rel_d[4] = 400.0 - 10.0;
    // With C as the reference the offsets apply unchanged: D is 200 + 4 = 204, and F# is 600 - 6 =
    // 594.
    auto rel_c = EQUAL_TARGETS;
    rel_c[2] = 204.0;
    rel_c[6] = 594.0;
    // With no tonic set, the engine is expected to fall back to C (0).
    const Case cases[] = {{std::nullopt, 0, rel_c}, {2, 2, rel_d}};
    for (const auto& c : cases) {
        // A fresh engine per case, destroyed and with the sink cleared at the end of the loop, so
        // no tonic, tuning or UI message carries over between cases.
        make_engine();
        engine->set_current_tonic(c.tonic);
        engine->apply_analyzed_tuning(440.0, sample_offsets(), "take1.flac", &sink);
        ASSERT_EQ(engine->get_current_tonic(), c.expected_tonic);
        const auto targets = engine->tuning()->custom_targets;
        for (std::size_t i = 0; i < 12; ++i)
            EXPECT_NEAR(targets[i], c.expected[i], 1e-9) << "step " << i;
        // Whatever the tonic, step 0 is the tonic itself and must be exactly zero.
        EXPECT_EQ(targets[0], 0.0);
        EXPECT_TRUE(engine->tuning()->analyzed_active);
        EXPECT_EQ(engine->tuning()->mode, TuningMode::fixed);
        EXPECT_EQ(engine->tuning()->analyzed_filename, "take1.flac");
        EXPECT_EQ(engine->last_analyzed_file(), "take1.flac");
        EXPECT_FALSE(sink.of<UiTonic>().empty());
        engine.reset();
        sink.clear();
    }
}

TEST_F(AnalysisModeTest, ShiftsSoundingNotesByTheNewA4AndTurnsModesOff) {
    make_engine();
    // Strict consonance and glide are switched on first, so the test can check that applying the
    // analysis turns both off again; glide_box mirrors the UI checkbox in the sink.
    engine->activate_strict_consonance(&sink);
    sink.glide_box = true;
    engine->set_glide_enabled(true);
    press(69);
    int bend_before = 0;
    // The last pitch-wheel message before the apply is the bend the held A was sounding with.
    for (const auto& m : sent())
        if (m.type() == MidiType::pitchwheel) bend_before = m.pitch();
    // Cleared so that only messages caused by apply_analyzed_tuning remain to be inspected.
    backend->clear_all_sent();
    const double before = engine->get_global_offset_cents();
    engine->apply_analyzed_tuning(442.0, sample_offsets(), "a.wav", &sink);
    // The expected offset is 1200 · log2(442/440), about +7.85 cents.
    const double offset = 1200.0 * std::log2(442.0 / 440.0);
    EXPECT_NEAR(engine->get_a4(), 442.0, 1e-9);
    EXPECT_NEAR(engine->get_global_offset_cents(), offset, 1e-9);
    EXPECT_NEAR(before, 0.0, 1e-9);
    EXPECT_NEAR(sink.shown_a4.load(), 442.0, 1e-9);
    EXPECT_EQ(engine->tuning()->mode, TuningMode::fixed);
    EXPECT_FALSE(engine->glide_enabled());
    EXPECT_FALSE(sink.glide_box);
    // The sounding A moved by the change of offset, and only by that.
    const auto out = sent();
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back().type(), MidiType::pitchwheel);
    // One pitch-bend step in cents: the bend range in cents divided by the 8192 steps on each side
    // of centre. The tolerance of one step allows for rounding of the sent bend.
    const double cents_per_step = MIDI_PB_RANGE_SEMITONES * 100.0 / 8192.0;
    EXPECT_NEAR((out.back().pitch() - bend_before) * cents_per_step, offset, cents_per_step);
    // The strategy manager answers with the analysed tuning at the new A4.
    EXPECT_NEAR(engine->ref_freq_for_midi(62), 442.0 * std::pow(2.0, (-700.0 + 4.0) / 1200.0),
                1e-6);
}

TEST_F(AnalysisModeTest, WritesNothingToDisk) {
    make_engine();
    // Flushing before and after the apply means any difference in the file could only come from
    // the analysed tuning.
    engine->prefs().flush_last_tuning();
    const auto file = dir.path() / "last_tuning.json";
    const bool existed = std::filesystem::exists(file);
    // If the file did not exist yet, only its continued absence is checked.
    const std::string before = existed ? read_text_file(file) : "";
    engine->apply_analyzed_tuning(445.0, sample_offsets(), "b.wav", &sink);
    engine->prefs().flush_last_tuning();
    ASSERT_EQ(std::filesystem::exists(file), existed);
    if (existed) {
        EXPECT_EQ(read_text_file(file), before);
    }
}

TEST_F(AnalysisModeTest, NonFiniteOffsetsChangeNothing) {
    make_engine();
    auto offsets = sample_offsets();
    // A single NaN must reject the whole set; the targets are captured beforehand to compare
    // against.
    offsets[3] = NAN;
    const auto targets = engine->tuning()->custom_targets;
    engine->apply_analyzed_tuning(442.0, offsets, "c.wav", &sink);
    EXPECT_EQ(engine->tuning()->custom_targets, targets);
    // A4 stays at the default of 440 Hz.
    EXPECT_NEAR(engine->get_a4(), 440.0, 1e-9);
    EXPECT_FALSE(engine->tuning()->analyzed_active);
}

TEST_F(AnalysisModeTest, AnalysisRunsInTheBackgroundAndIsAppliedOnTheUiThread) {
    make_engine();
    // A4 = 442 Hz and E 10 cents flat of that, a few seconds of each.
    std::vector<float> samples;
    // Three repetitions of A at 442 Hz (1.0 s) and E 10 cents flat of 442-based equal temperament
    // (0.6 s).
    for (int i = 0; i < 3; ++i) {
        orlune::test::append_tone(samples, orlune::test::note_hz(69, 442.0), 1.0);
        orlune::test::append_tone(samples, orlune::test::note_hz(64, 442.0, -10.0), 0.6);
    }
    const auto wav = dir.path() / "take.wav";
    write_wav(wav, samples);

    QueueingSink ui;
    // Filled by the completion callback; get() below blocks until that callback has set a value.
    std::promise<TemperamentProfile> done;
    engine->analyze_file_async(wav, &ui,
                               [&](const TemperamentProfile& p, const std::filesystem::path& path) {
                                   EXPECT_EQ(path, wav);
                                   done.set_value(p);
                               });
    // Waits for the background analysis to finish, so everything it posts is in the queue before
    // it is inspected.
    engine->join_analyses();
    // Nothing is applied before the UI thread runs the hand-over.
    EXPECT_FALSE(engine->tuning()->analyzed_active);
    // The file name is recorded before the hand-over runs, and without its directory.
    EXPECT_EQ(engine->last_analyzed_file(), "take.wav");
    auto work = ui.take();
    // The whole result must arrive as exactly one piece of UI work.
    ASSERT_EQ(work.size(), 1u);
    work.front()();
    const auto profile = done.get_future().get();
    // The estimate must land within 0.3 Hz of the synthesised 442 Hz.
    EXPECT_NEAR(profile.a4_hz_est, 442.0, 0.3);
    EXPECT_TRUE(engine->tuning()->analyzed_active);
    EXPECT_NEAR(engine->get_a4(), profile.a4_hz_est, 1e-9);
    EXPECT_EQ(engine->tuning()->analyzed_filename, "take.wav");
    // Tonic C (none was set): E sits 10 cents low against C's equal-tempered value.
    EXPECT_NEAR(engine->tuning()->custom_targets[4], 390.0, 1.0);
}

// A chromatic scale of harmonic tones in quarter-comma meantone at A4 = 442 Hz, analysed and
// applied through the engine: every key then sounds its class's recorded pitch, whatever the
// tonic in force (one without frames in the recording included).
TEST_F(AnalysisModeTest, AnAppliedRecordingSoundsAtItsOwnPitches) {
    // The row holds each class's pitch in cents above C; subtracting 100 · pc leaves its deviation
    // from equal temperament.
    const auto row = find_temperament("Meantone (-1/4) (LargeThird)");
    ASSERT_TRUE(row);
    std::array<double, 12> recorded_hz{}; // C4 .. B4 as recorded
    std::vector<float> samples;
    for (int pc = 0; pc < 12; ++pc) {
        // G# is left out so that tonic 8 below is a class with no frames in the recording.
        if (pc == 8) continue; // no G#: a class the recording never plays
        const double deviation = (*row)[static_cast<std::size_t>(pc)] - 100.0 * pc;
        // Each class is recorded as its C4–B4 key at A4 = 442 Hz, shifted by its meantone
        // deviation.
        recorded_hz[static_cast<std::size_t>(pc)] = note_hz(60 + pc, 442.0, deviation);
        append_tone(samples, recorded_hz[static_cast<std::size_t>(pc)], 0.8, 7);
    }
    const auto wav = dir.path() / "meantone442.wav";
    write_wav(wav, samples);

    make_engine();
    QueueingSink ui;
    std::optional<TemperamentProfile> profile;
    engine->analyze_file_async(
        wav, &ui, [&](const TemperamentProfile& p, const std::filesystem::path&) { profile = p; });
    engine->join_analyses();
    // Runs every queued hand-over, which applies the profile and triggers the callback that fills
    // profile.
    for (auto& work : ui.take())
        work();
    ASSERT_TRUE(profile);
    std::printf("a4_hz_est %.3f Hz, global offset %+.3f cents\n", profile->a4_hz_est,
                profile->global_offset_cents);
    // The estimated A4 must be within half a cent of 442 Hz.
    EXPECT_NEAR(1200.0 * std::log2(profile->a4_hz_est / 442.0), 0.0, 0.5);

    const double bend_step = MIDI_PB_RANGE_SEMITONES * 100.0 / 8192.0;
    // Three tonics: none, D, and the unrecorded G#.
    for (std::optional<int> tonic :
         {std::optional<int>{}, std::optional<int>{2}, std::optional<int>{8}}) {
        const std::string name = tonic ? std::string(note_names[*tonic]) : "none";
        // The first pass uses the tuning applied by the hand-over. For a set tonic, the profile is
        // applied again, so the targets are rebuilt relative to that tonic.
        if (tonic) {
            engine->set_current_tonic(tonic);
            engine->apply_temper_profile_to_runtime(*profile, &ui, "meantone442.wav");
        }
        for (int pc = 0; pc < 12; ++pc) {
            if (pc == 8) continue;
            const int key = 60 + pc;
            // Cleared per key so that out[0] is the first message this press sends.
            backend->clear_all_sent();
            press(key);
            const auto snapshot = engine->active_notes_snapshot();
            // Each key is released at the end of its iteration, so exactly one note is active.
            ASSERT_EQ(snapshot.size(), 1u);
            const ActiveNote& r = snapshot.begin()->record;
            // The engine's own value, and the bend as sent.
            const double cents = r.cents + engine->get_global_offset_cents();
            const double hz = note_hz(key, 440.0, cents);
            const auto out = sent();
            ASSERT_GE(out.size(), 2u);
            ASSERT_EQ(out[0].type(), MidiType::pitchwheel);
            // The sent pitch comes from the output note and the bend, so it is checked separately
            // from the engine's own value.
            const double sent_hz = note_hz(r.out_note, 440.0, out[0].pitch() * bend_step);
            const double recorded = recorded_hz[static_cast<std::size_t>(pc)];
            std::printf("tonic %-4s %-2s recorded %8.3f Hz, plays %8.3f Hz (%+.2f cents)\n",
                        name.c_str(), note_names[pc].data(), recorded, hz,
                        1200.0 * std::log2(hz / recorded));
            EXPECT_NEAR(1200.0 * std::log2(hz / recorded), 0.0, 1.0)
                << "tonic " << name << ", " << note_names[pc];
            // The sent pitch gets an extra half bend step of tolerance for bend quantisation.
            EXPECT_NEAR(1200.0 * std::log2(sent_hz / recorded), 0.0, 1.0 + bend_step / 2)
                << "tonic " << name << ", " << note_names[pc];
            release(key);
        }
    }
}

TEST_F(AnalysisModeTest, AFailedAnalysisIsReportedAndChangesNothing) {
    make_engine();
    const auto targets = engine->tuning()->custom_targets;
    const auto bad = dir.path() / "notes.wav";
    write_text_file(bad, "these are not samples");
    const auto empty = dir.path() / "empty.wav";
    write_text_file(empty, "");
    // Three failing inputs: text that is not audio, an empty file, and a path that does not exist.
    for (const auto& path : {bad, empty, dir.path() / "missing.flac"}) {
        // A fresh sink per input, so each run's reports are counted on their own.
        QueueingSink ui;
        bool called = false;
        engine->analyze_file_async(path, &ui, [&](auto&&...) { called = true; });
        engine->join_analyses();
        // A failure queues no UI work and never calls the callback. It only posts a single report.
        EXPECT_TRUE(ui.take().empty());
        EXPECT_FALSE(called);
        const auto reports = ui.of<UiAnalysisDone>();
        ASSERT_EQ(reports.size(), 1u) << path;
        // rfind with position 0 equals 0 only when the text starts with the prefix.
        EXPECT_EQ(reports[0].text.rfind("Analyse feila: ", 0), 0u) << reports[0].text;
        EXPECT_EQ(engine->tuning()->custom_targets, targets);
        EXPECT_FALSE(engine->tuning()->analyzed_active);
    }
}

} // namespace
