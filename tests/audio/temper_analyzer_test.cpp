#include "audio/temper_analyzer.hpp"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_signals.hpp"
#include "support/test_support.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

using namespace orlune;
using orlune::test::append_tone;
using orlune::test::failure_message;
using orlune::test::note_hz;
using orlune::test::tone;

namespace {

double cents_of(double f, double g) {
    return 1200.0 * std::log2(f / g);
}

} // namespace

// A single sustained A at 442 Hz: the whole offset is global, every class offset is 0 and the
// targets relative to A are exactly equal-tempered.
TEST(TemperAnalyzer, SustainedA442) {
    const auto samples = tone(442.0, 2.0);
    const TemperamentProfile p = AudioTemperAnalyzer().analyze_samples(samples);
    EXPECT_NEAR(p.global_offset_cents, cents_of(442.0, 440.0), 0.1); // about +7.9
    EXPECT_NEAR(p.a4_hz_est, 442.0, 0.05);
    EXPECT_EQ(p.most_used_tone, "A");
    EXPECT_EQ(p.frames_total, static_cast<int>((samples.size() - 4096) / 512 + 1));
    EXPECT_EQ(p.counts_by_class.at("A"), p.frames_used);
    EXPECT_GT(p.coverage, 0.95);
    EXPECT_NEAR(p.offsets_by_class.at("A"), 0.0, 0.01);
    for (std::string_view name : note_names) {
        if (name == "A") continue;
        EXPECT_EQ(p.offsets_by_class.at(std::string(name)), 0.0) << name;
        EXPECT_EQ(p.counts_by_class.at(std::string(name)), 0) << name;
    }
    ASSERT_TRUE(p.custom_targets);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR((*p.custom_targets)[i], 100.0 * i, 0.01) << i;
}

// Up to 60 cents above a note is still that note; ties and the ±80-cent window as described.
TEST(TemperAnalyzer, NoteBoundaryLiesSixtyCentsAboveTheLowerNote) {
    struct Case {
        double cents_from_c4;
        int note;
    };
    for (const Case c :
         {Case{0.0, 60}, Case{55.0, 60}, Case{59.9, 60}, Case{60.1, 61}, Case{-10.0, 60},
          Case{-45.0, 59}, Case{-41.0, 59}, Case{99.0, 61}, Case{-1200.0, 48}, Case{-2700.0, 33}})
        EXPECT_EQ(analysis_note_for(note_hz(60, 440.0, c.cents_from_c4)), c.note)
            << c.cents_from_c4 << " cents from C4";
}

TEST(TemperAnalyzer, ToneFiftyFiveCentsAboveCCountsAsC) {
    const TemperamentProfile p =
        AudioTemperAnalyzer().analyze_samples(tone(note_hz(60, 440.0, 55.0), 1.0));
    EXPECT_EQ(p.most_used_tone, "C");
    EXPECT_EQ(p.counts_by_class.at("C"), p.frames_used);
    EXPECT_EQ(p.counts_by_class.at("C#"), 0);
    EXPECT_NEAR(p.global_offset_cents, 55.0, 0.2);
}

TEST(TemperAnalyzer, NothingToAnalyse) {
    const AudioTemperAnalyzer analyzer;
    EXPECT_EQ(failure_message([&] { analyzer.analyze_samples({}); }), ANALYSIS_EMPTY_FILE);
    // Shorter than one frame: no frame is analysed at all.
    const auto short_tone = tone(440.0, 4095.0 / 44100.0);
    ASSERT_EQ(short_tone.size(), 4095u);
    EXPECT_EQ(failure_message([&] { analyzer.analyze_samples(short_tone); }), ANALYSIS_NO_PITCH);
    // Below the level gate (-45 dBFS), and digital silence.
    EXPECT_EQ(failure_message([&] { analyzer.analyze_samples(tone(440.0, 1.0, 5, 0.005)); }),
              ANALYSIS_NO_PITCH);
    EXPECT_EQ(failure_message([&] { analyzer.analyze_samples(std::vector<float>(44100)); }),
              ANALYSIS_NO_PITCH);
    EXPECT_EQ(failure_message([&] { profile_from_frames({}, 1, std::nullopt); }),
              ANALYSIS_NO_PITCH);
}

TEST(TemperAnalyzer, FramesTotalOfShortSignalsIsOne) {
    // Exactly one frame: 4096 samples. frames_total counts it once.
    const auto samples = tone(440.0, 4096.0 / 44100.0);
    ASSERT_EQ(samples.size(), 4096u);
    const TemperamentProfile p = AudioTemperAnalyzer().analyze_samples(samples);
    EXPECT_EQ(p.frames_total, 1);
    EXPECT_EQ(p.frames_used, 1);
    EXPECT_DOUBLE_EQ(p.coverage, 1.0);
}

// Louder frames weigh more in a class's median; frames at one level all weigh 0.2 (entered
// once), so the class median is the plain median. (E, so that the global offset is the median
// of all frames: A would set it itself.)
TEST(TemperAnalyzer, LevelWeightsInTheClassMedian) {
    const double e = note_hz(64), e_plus_10 = note_hz(64, 440.0, 10.0);
    // Same level: global = 5, deviations -5 and +5, plain median 0.
    const FrameEstimate same[] = {{e, -20.0}, {e_plus_10, -20.0}};
    EXPECT_NEAR(profile_from_frames(same, 2, std::nullopt).offsets_by_class.at("E"), 0.0, 1e-9);
    // The louder one (weight just under 1) is entered three times: {-5, +5, +5, +5} -> +5.
    const FrameEstimate louder[] = {{e, -30.0}, {e_plus_10, -20.0}};
    EXPECT_NEAR(profile_from_frames(louder, 2, std::nullopt).offsets_by_class.at("E"), 5.0, 1e-9);
    // Weight 0.6 enters twice. Global median of {0, 10, 25} is 10, so the class holds
    // {-10 x1 (0.2), 0 x2 (0.6), +15 x3 (just under 1)}: median of {-10, 0, 0, 15, 15, 15}.
    const FrameEstimate three[] = {
        {e, -40.0}, {e_plus_10, -34.0}, {note_hz(64, 440.0, 25.0), -30.0}};
    const TemperamentProfile p = profile_from_frames(three, 3, std::nullopt);
    EXPECT_NEAR(p.global_offset_cents, 10.0, 1e-9);
    EXPECT_NEAR(p.offsets_by_class.at("E"), 7.5, 1e-9);
}

// A4 is the A the recording plays, once A holds a quarter of an even share of the frames
// (1/48); fewer A frames are no measure of it, and the median of all frames stands in. Either
// way, global offset plus a class's offset is where that class was recorded, and the targets'
// A4 puts the tonic there.
TEST(TemperAnalyzer, GlobalOffsetIsTheRecordedA) {
    struct Case {
        int a_frames;
        double global;
    };
    // D at 0 (47 frames) and E at +12 cents (46 frames), A at -4 cents.
    for (const Case c : {Case{2, -4.0}, Case{1, 0.0}, Case{0, 0.0}}) {
        SCOPED_TRACE(std::to_string(c.a_frames) + " A frames");
        std::vector<FrameEstimate> frames = {{note_hz(62), -20.0}};
        for (int i = 0; i < 46; ++i) {
            frames.push_back({note_hz(62), -20.0});
            frames.push_back({note_hz(64, 440.0, 12.0), -20.0});
        }
        for (int i = 0; i < c.a_frames; ++i)
            frames.push_back({note_hz(69, 440.0, -4.0), -20.0});
        const TemperamentProfile p = profile_from_frames(frames, 100, std::string("D"));
        EXPECT_NEAR(p.global_offset_cents, c.global, 1e-9);
        EXPECT_NEAR(p.a4_hz_est, 440.0 * std::exp2(c.global / 1200.0), 1e-9);
        EXPECT_NEAR(p.global_offset_cents + p.offsets_by_class.at("D"), 0.0, 1e-9);
        EXPECT_NEAR(p.global_offset_cents + p.offsets_by_class.at("E"), 12.0, 1e-9);
        if (c.a_frames > 0) {
            EXPECT_NEAR(p.global_offset_cents + p.offsets_by_class.at("A"), -4.0, 1e-9);
        }
        EXPECT_EQ(p.targets_tonic, "D");
        EXPECT_NEAR(a4_for_targets(p, "D"), 440.0, 1e-9);
        EXPECT_NEAR(a4_for_targets(p, "E"), 440.0 * std::exp2(12.0 / 1200.0), 1e-9);
    }
}

// The tonic: given, or the most used class (first in C .. B order on equal counts); target 0
// is 0 and classes without frames sit on the equal-tempered value relative to the tonic.
TEST(TemperAnalyzer, TonicAndTargets) {
    std::vector<FrameEstimate> frames;
    for (int i = 0; i < 3; ++i)
        frames.push_back({note_hz(62, 440.0, 0.0), -20.0}); // D at 0
    for (int i = 0; i < 3; ++i)
        frames.push_back({note_hz(64, 440.0, 12.0), -20.0}); // E at +12
    frames.push_back({note_hz(67, 440.0, -4.0), -20.0});     // G at -4
    const TemperamentProfile p = profile_from_frames(frames, 10, std::nullopt);
    EXPECT_EQ(p.most_used_tone, "D"); // D and E tie at 3: D comes first
    EXPECT_EQ(p.targets_tonic, "D");
    EXPECT_NEAR(p.global_offset_cents, 0.0, 1e-9);
    EXPECT_DOUBLE_EQ(p.coverage, 0.7);
    ASSERT_TRUE(p.custom_targets);
    const auto& by_d = *p.custom_targets;
    EXPECT_EQ(by_d[0], 0.0);
    EXPECT_NEAR(by_d[2], 212.0, 1e-9); // E
    EXPECT_NEAR(by_d[5], 496.0, 1e-9); // G
    EXPECT_NEAR(by_d[1], 100.0, 1e-9); // D#, no frames

    const TemperamentProfile by_e = profile_from_frames(frames, 10, std::string("E"));
    EXPECT_EQ(by_e.most_used_tone, "D");
    EXPECT_EQ(by_e.targets_tonic, "E");
    const auto& t = *by_e.custom_targets;
    EXPECT_EQ(t[0], 0.0);
    EXPECT_NEAR(t[10], 988.0, 1e-9); // D, ten steps above E
    EXPECT_NEAR(t[3], 284.0, 1e-9);  // G
    EXPECT_NEAR(t[1], 88.0, 1e-9);   // F, no frames: 100 minus E's offset

    EXPECT_NE(
        failure_message([&] { profile_from_frames(frames, 10, std::string("Bb")); }).find("Bb"),
        std::string::npos);
}

// A chromatic scale played in Werckmeister III at A4 = 442 Hz comes back within a cent for every
// class, and the frame loop gives the same profile on one thread as on several.
TEST(TemperAnalyzer, RecoversWerckmeisterIII) {
    const auto targets = find_temperament("Werckmeister III"); // cents above C
    ASSERT_TRUE(targets);
    std::array<double, 12> deviations{}; // from 12-TET, A = 0
    for (std::size_t k = 0; k < 12; ++k)
        deviations[k] = (*targets)[k] - 100.0 * k - ((*targets)[9] - 900.0);
    std::vector<float> samples;
    for (int k = 0; k < 12; ++k)
        append_tone(samples, note_hz(60 + k, 442.0, deviations[k]), 0.8);

    AudioTemperAnalyzer analyzer;
    analyzer.set_threads(1);
    const TemperamentProfile one = analyzer.analyze_samples(samples, std::string("C"));
    EXPECT_NEAR(one.a4_hz_est, 442.0, 0.3);
    for (std::size_t k = 0; k < 12; ++k) {
        const std::string name(note_names[k]);
        EXPECT_NEAR(one.offsets_by_class.at(name), deviations[k], 1.0) << name;
        EXPECT_GT(one.counts_by_class.at(name), 50) << name;
        EXPECT_NEAR((*one.custom_targets)[k], 100.0 * k + deviations[k] - deviations[0], 1.0)
            << name;
    }

    for (unsigned threads : {2u, 3u, 0u}) {
        analyzer.set_threads(threads);
        EXPECT_EQ(to_json(analyzer.analyze_samples(samples, std::string("C"))).dump(),
                  to_json(one).dump())
            << threads << " threads";
    }
}

TEST(TemperAnalyzer, JsonHasEveryFieldInOrder) {
    const TemperamentProfile p = AudioTemperAnalyzer().analyze_samples(tone(440.0, 0.5));
    const auto j = to_json(p);
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "a4_hz_est", "global_offset_cents", "offsets_by_class", "counts_by_class",
                  "coverage", "frames_used", "frames_total", "most_used_tone", "custom_targets",
                  "custom_targets_tonic", "custom_targets_a4_hz", "truncated", "damaged_packets"}));
    std::vector<std::string> classes;
    for (const auto& [key, value] : j["offsets_by_class"].items())
        classes.push_back(key);
    EXPECT_EQ(classes, std::vector<std::string>(note_names.begin(), note_names.end()));
    EXPECT_EQ(j["counts_by_class"]["A"], p.frames_used);
    EXPECT_EQ(j["custom_targets"].size(), 12u);
    EXPECT_EQ(j["most_used_tone"], "A");
    EXPECT_EQ(j["custom_targets_tonic"], "A");
    EXPECT_DOUBLE_EQ(j["custom_targets_a4_hz"].get<double>(), a4_for_targets(p, "A"));
    EXPECT_EQ(j["truncated"], false);
    EXPECT_EQ(j["damaged_packets"], 0);

    TemperamentProfile without = p;
    without.custom_targets.reset();
    for (const char* key : {"custom_targets", "custom_targets_tonic", "custom_targets_a4_hz"})
        EXPECT_TRUE(to_json(without)[key].is_null()) << key;
}
