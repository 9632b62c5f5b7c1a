// How a recording is tuned: its pitch followed frame by frame, every voiced frame attributed to a
// note, and from these the overall offset from A4 = 440 Hz, the typical deviation of each pitch
// class, and twelve interval targets relative to a tonic.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "audio/audio_decoder.hpp"

namespace orlune {

// A class c was recorded global_offset_cents + offsets_by_class[c] away from its equal-tempered
// pitch at A4 = 440 Hz.
struct TemperamentProfile {
    // The recording's A: 440 Hz moved by the global offset.
    double a4_hz_est = 440.0;
    // The A class's median deviation from 12-TET at 440 Hz when A holds enough frames to be
    // measured, else the median deviation of all voiced frames.
    double global_offset_cents = 0.0;
    // Each class's median deviation once the global offset is removed (0 for A when A set the
    // reference). All twelve pitch-class names "C" .. "B" are present, 0.0 for a class without
    // frames.
    std::map<std::string, double, std::less<>> offsets_by_class;
    std::map<std::string, int, std::less<>> counts_by_class;
    double coverage = 0.0;
    int frames_used = 0;
    int frames_total = 1;
    std::string most_used_tone = "C";
    // Cents above targets_tonic, by step; target 0 is 0.
    std::optional<std::array<double, 12>> custom_targets;
    std::string targets_tonic = "C";
    // How completely the file decoded: a truncated or damaged file is analysed as far as it
    // could be decoded. Complete for samples given directly.
    AudioDecodeReport decode;
};

// The analysis found nothing to work with: an empty file or no voiced frame.
class AnalysisError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* ANALYSIS_EMPTY_FILE = "Tom/ugyldig lydfil";
inline constexpr const char* ANALYSIS_NO_PITCH =
    "Fann ingen pålitelege f0 i lydfila (for lågt nivå eller for polyfon lyd?)";

// A voiced frame: its pitch estimate and its level.
struct FrameEstimate {
    double freq_hz = 0.0;
    double level_db = 0.0;
};

// One analysis; holds only its parameters, so any thread may use its own copy.
class AudioTemperAnalyzer {
public:
    explicit AudioTemperAnalyzer(double sr = 44100.0, std::size_t frame = 4096,
                                 std::size_t hop = 512, double fmin = 40.0, double fmax = 2000.0,
                                 double level_db = -45.0);

    // Worker threads for the frame loop; 0 (the default) uses every core. The result does not
    // depend on it.
    void set_threads(unsigned threads) { threads_ = threads; }

    // Decodes and analyses the file on the caller's thread. `tonic` is a pitch-class name; when
    // absent the most used class is the tonic. Throws AudioDecodeError when the file cannot be
    // decoded, AnalysisError (ANALYSIS_EMPTY_FILE, ANALYSIS_NO_PITCH) when there is nothing to
    // analyse, std::invalid_argument for a tonic that is not a pitch-class name.
    TemperamentProfile analyze_file(const std::filesystem::path& path,
                                    std::optional<std::string> tonic = std::nullopt) const;
    // The same on samples already at sr().
    TemperamentProfile analyze_samples(std::span<const float> samples,
                                       std::optional<std::string> tonic = std::nullopt) const;
    // Mono samples of the file at sr(); `report` says what was missing or damaged.
    AudioSamples load_audio(const std::filesystem::path& path,
                            AudioDecodeReport* report = nullptr) const;

    double sr() const { return sr_; }
    std::size_t frame() const { return frame_; }
    std::size_t hop() const { return hop_; }

private:
    double sr_;
    std::size_t frame_;
    std::size_t hop_;
    double fmin_;
    double fmax_;
    double level_db_;
    unsigned threads_ = 0;
};

// The profile from the voiced frames in frame order, out of `frames_total` analysed: note
// assignment, global offset, weighted per-class offsets, tonic and targets. Throws AnalysisError
// (ANALYSIS_NO_PITCH) when there is no voiced frame, std::invalid_argument for a bad tonic.
TemperamentProfile profile_from_frames(std::span<const FrameEstimate> voiced, int frames_total,
                                       const std::optional<std::string>& tonic);

// The A4 at which twelve targets built above `tonic` from the profile's offsets (target 0 = 0)
// sound every analysed class at its recorded pitch: the recording's A4 moved by the tonic's own
// offset. A tonic that is not a pitch-class name counts as one without an offset.
double a4_for_targets(const TemperamentProfile& profile, std::string_view tonic);

// The note a frequency is attributed to at A4 = 440 Hz: up to 60 cents above a note still counts
// as that note, so the boundary between two notes lies 60 cents above the lower one.
int analysis_note_for(double freq_hz);

// Every field; offsets and counts keyed by pitch-class name in C .. B order, the targets as an
// array with their tonic and a4_for_targets of it (all three null when the targets are absent),
// then "truncated" and "damaged_packets" from the decode report.
nlohmann::ordered_json to_json(const TemperamentProfile& profile);

} // namespace orlune
