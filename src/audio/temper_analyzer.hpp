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

#include <nlohmann/json.hpp>

#include "audio/audio_decoder.hpp"

namespace orlune {

struct TemperamentProfile {
    double a4_hz_est = 440.0;
    double global_offset_cents = 0.0;
    // All twelve pitch-class names "C" .. "B" are present.
    std::map<std::string, double, std::less<>> offsets_by_class;
    std::map<std::string, int, std::less<>> counts_by_class;
    double coverage = 0.0;
    int frames_used = 0;
    int frames_total = 1;
    std::string most_used_tone = "C";
    // Cents above the analysis tonic, by step; target 0 is 0.
    std::optional<std::array<double, 12>> custom_targets;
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
    // Mono samples of the file at sr().
    AudioSamples load_audio(const std::filesystem::path& path) const;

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

// The note a frequency is attributed to at A4 = 440 Hz: up to 60 cents above a note still counts
// as that note, so the boundary between two notes lies 60 cents above the lower one.
int analysis_note_for(double freq_hz);

// Every field; offsets and counts keyed by pitch-class name in C .. B order, the targets as an
// array (null when absent).
nlohmann::ordered_json to_json(const TemperamentProfile& profile);

} // namespace orlune
