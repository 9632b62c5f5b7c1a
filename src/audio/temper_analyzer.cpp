#include "audio/temper_analyzer.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>
#include <vector>

#include "audio/pitch_estimator.hpp"
#include "tuning/temperament_library.hpp"
#include "tuning/tuning_tables.hpp"

namespace orlune {

namespace {

constexpr double ANALYSIS_YIN_THRESHOLD = 0.1;
constexpr double REFERENCE_A4_HZ = 440.0;
constexpr std::size_t A_CLASS = 9;
// A sets the reference when it holds at least this share of the voiced frames (a quarter of an
// even share among twelve classes), so that a few stray frames cannot.
constexpr std::size_t A_SHARE_DIVISOR = 48;
// Below this many frames per worker, starting threads costs more than it saves.
constexpr std::size_t MIN_FRAMES_PER_WORKER = 256;

double median_of_sorted(const std::vector<double>& v) {
    const std::size_t n = v.size();
    if (n == 0) return 0.0;
    if (n % 2 == 1) return v[n / 2];
    return 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return median_of_sorted(v);
}

} // namespace

int analysis_note_for(double freq_hz) {
    const double x = 69.0 + 12.0 * std::log2(freq_hz / REFERENCE_A4_HZ);
    const int base = static_cast<int>(std::trunc(x));
    int above = -1; // smallest deviation in (0, 60]
    double above_c = std::numeric_limits<double>::infinity();
    int nearest = -1; // smallest |deviation|
    double nearest_c = std::numeric_limits<double>::infinity();
    // Ascending with strict comparisons: ties go to the lower note.
    for (int note = std::max(0, base - 2); note <= base + 2; ++note) {
        const double c = cents_between(freq_hz, midi_to_equal_freq(note, REFERENCE_A4_HZ));
        if (std::abs(c) > 80.0) continue;
        if (c > 0.0 && c <= 60.0 && c < above_c) {
            above = note;
            above_c = c;
        }
        if (std::abs(c) < nearest_c) {
            nearest = note;
            nearest_c = std::abs(c);
        }
    }
    if (above >= 0) return above;
    if (nearest >= 0) return nearest;
    return static_cast<int>(std::ceil(x - 0.5));
}

AudioTemperAnalyzer::AudioTemperAnalyzer(double sr, std::size_t frame, std::size_t hop, double fmin,
                                         double fmax, double level_db)
    : sr_(sr), frame_(frame), hop_(hop), fmin_(fmin), fmax_(fmax), level_db_(level_db) {
    if (!(sr > 0.0) || frame < 8 || hop == 0)
        throw std::invalid_argument("AudioTemperAnalyzer: bad sample rate, frame or hop");
}

AudioSamples AudioTemperAnalyzer::load_audio(const std::filesystem::path& path,
                                             AudioDecodeReport* report) const {
    return decode_audio_file(path, static_cast<int>(std::lround(sr_)), report);
}

TemperamentProfile AudioTemperAnalyzer::analyze_file(const std::filesystem::path& path,
                                                     std::optional<std::string> tonic) const {
    // A bad tonic is the caller's mistake; say so before a long decode.
    if (tonic && !pitch_class_from_name(*tonic))
        throw std::invalid_argument("Not a pitch-class name: '" + *tonic + "'");
    AudioDecodeReport report;
    const AudioSamples samples = load_audio(path, &report);
    TemperamentProfile profile = analyze_samples(samples, std::move(tonic));
    profile.decode = report;
    return profile;
}

TemperamentProfile AudioTemperAnalyzer::analyze_samples(std::span<const float> samples,
                                                        std::optional<std::string> tonic) const {
    if (tonic && !pitch_class_from_name(*tonic))
        throw std::invalid_argument("Not a pitch-class name: '" + *tonic + "'");
    if (samples.empty()) throw AnalysisError(ANALYSIS_EMPTY_FILE);

    const std::size_t n = samples.size();
    const std::size_t frames = n >= frame_ ? (n - frame_) / hop_ + 1 : 0;

    // Each frame on its own: the frames are split in contiguous ranges over the workers
    // and every result lands in its frame's slot, so the outcome is that of one thread.
    std::vector<FrameEstimate> results(frames); // freq 0: not recorded
    const PitchParams params{sr_, fmin_, fmax_, ANALYSIS_YIN_THRESHOLD};
    auto work = [&](std::size_t first, std::size_t last) {
        PitchEstimator estimator(frame_, params);
        for (std::size_t i = first; i < last; ++i) {
            const auto frame = samples.subspan(i * hop_, frame_);
            const double level = rms_db(frame);
            if (level < level_db_) continue;
            const double f0 = estimator.yin_pitch(frame);
            if (f0 > 0.0) results[i] = {f0, level};
        }
    };
    // An explicit count is taken as asked (the tests compare counts); the default leaves
    // short signals on the caller's thread.
    std::size_t workers = threads_;
    if (workers == 0)
        workers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()),
                                        frames / MIN_FRAMES_PER_WORKER);
    workers = std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(frames, 1));
    if (workers <= 1) {
        work(0, frames);
    } else {
        std::vector<std::thread> pool;
        std::vector<std::exception_ptr> errors(workers);
        for (std::size_t w = 0; w < workers; ++w) {
            const std::size_t first = frames * w / workers;
            const std::size_t last = frames * (w + 1) / workers;
            pool.emplace_back([&, w, first, last] {
                try {
                    work(first, last);
                } catch (...) {
                    errors[w] = std::current_exception();
                }
            });
        }
        for (auto& t : pool)
            t.join();
        for (auto& e : errors)
            if (e) std::rethrow_exception(e);
    }

    std::vector<FrameEstimate> voiced;
    for (const FrameEstimate& r : results)
        if (r.freq_hz > 0.0) voiced.push_back(r);
    results = {};
    const long long span = static_cast<long long>(n) - static_cast<long long>(frame_);
    const long long hop = static_cast<long long>(hop_);
    const long long floor_div = span >= 0 ? span / hop : -((-span + hop - 1) / hop);
    const int frames_total = static_cast<int>(std::max(1LL, floor_div + 1));
    return profile_from_frames(voiced, frames_total, tonic);
}

TemperamentProfile profile_from_frames(std::span<const FrameEstimate> voiced, int frames_total,
                                       const std::optional<std::string>& tonic) {
    if (tonic && !pitch_class_from_name(*tonic))
        throw std::invalid_argument("Not a pitch-class name: '" + *tonic + "'");
    if (voiced.empty()) throw AnalysisError(ANALYSIS_NO_PITCH);

    // Weights relative to this file's quietest and loudest voiced frames.
    double lo = voiced.front().level_db, hi = voiced.front().level_db;
    for (const FrameEstimate& r : voiced) {
        lo = std::min(lo, r.level_db);
        hi = std::max(hi, r.level_db);
    }
    // Note and deviation from 12-TET at 440 Hz of every frame.
    std::vector<int> classes(voiced.size());
    std::vector<double> cents(voiced.size());
    for (std::size_t i = 0; i < voiced.size(); ++i) {
        const int note = analysis_note_for(voiced[i].freq_hz);
        classes[i] = pitch_class_of(note);
        cents[i] = cents_between(voiced[i].freq_hz, midi_to_equal_freq(note, REFERENCE_A4_HZ));
    }

    // Per class, a median in which louder frames are entered more often.
    std::array<std::vector<double>, 12> entries;
    std::array<int, 12> counts{};
    for (std::size_t i = 0; i < voiced.size(); ++i) {
        const double w = std::clamp((voiced[i].level_db - lo) / (hi - lo + 1e-9), 0.2, 1.0);
        const int reps = std::max(1, static_cast<int>(std::floor(4.0 * w)));
        const auto k = static_cast<std::size_t>(classes[i]);
        ++counts[k];
        entries[k].insert(entries[k].end(), static_cast<std::size_t>(reps), cents[i]);
    }
    std::array<double, 12> class_cents{};
    for (std::size_t k = 0; k < 12; ++k)
        if (!entries[k].empty()) class_cents[k] = median(std::move(entries[k]));

    // The global offset is the recording's own A whenever A sounds long enough to be measured:
    // A4 is then the A that was played, and every offset a deviation from equal temperament at
    // that A, as in the library's rows. The median of all frames would land on whichever class
    // happens to sit in the middle of the mix and jump with it.
    const bool a_measured =
        static_cast<std::size_t>(counts[A_CLASS]) * A_SHARE_DIVISOR >= voiced.size();
    const double global = a_measured ? class_cents[A_CLASS] : median(cents);

    TemperamentProfile profile;
    std::size_t most = 0;
    for (std::size_t k = 0; k < 12; ++k) {
        const std::string name(note_names[k]);
        profile.offsets_by_class[name] = counts[k] > 0 ? class_cents[k] - global : 0.0;
        profile.counts_by_class[name] = counts[k];
        if (counts[k] > counts[most]) most = k;
    }
    profile.most_used_tone = std::string(note_names[most]);
    profile.global_offset_cents = global;
    profile.a4_hz_est = REFERENCE_A4_HZ * std::pow(2.0, global / 1200.0);
    profile.frames_used = static_cast<int>(voiced.size());
    profile.frames_total = std::max(1, frames_total);
    profile.coverage = static_cast<double>(profile.frames_used) / profile.frames_total;
    profile.targets_tonic = tonic ? *tonic : profile.most_used_tone;
    profile.custom_targets =
        build_custom_targets_from_offsets(profile.offsets_by_class, profile.targets_tonic);
    return profile;
}

double a4_for_targets(const TemperamentProfile& profile, std::string_view tonic) {
    const auto it = profile.offsets_by_class.find(tonic);
    const double tonic_offset = it == profile.offsets_by_class.end() ? 0.0 : it->second;
    return REFERENCE_A4_HZ * std::pow(2.0, (profile.global_offset_cents + tonic_offset) / 1200.0);
}

nlohmann::ordered_json to_json(const TemperamentProfile& profile) {
    nlohmann::ordered_json j;
    j["a4_hz_est"] = profile.a4_hz_est;
    j["global_offset_cents"] = profile.global_offset_cents;
    nlohmann::ordered_json offsets = nlohmann::ordered_json::object();
    nlohmann::ordered_json counts = nlohmann::ordered_json::object();
    for (std::string_view name : note_names) {
        const auto o = profile.offsets_by_class.find(name);
        offsets[std::string(name)] = o != profile.offsets_by_class.end() ? o->second : 0.0;
        const auto c = profile.counts_by_class.find(name);
        counts[std::string(name)] = c != profile.counts_by_class.end() ? c->second : 0;
    }
    j["offsets_by_class"] = std::move(offsets);
    j["counts_by_class"] = std::move(counts);
    j["coverage"] = profile.coverage;
    j["frames_used"] = profile.frames_used;
    j["frames_total"] = profile.frames_total;
    j["most_used_tone"] = profile.most_used_tone;
    if (profile.custom_targets) {
        j["custom_targets"] = *profile.custom_targets;
        j["custom_targets_tonic"] = profile.targets_tonic;
        j["custom_targets_a4_hz"] = a4_for_targets(profile, profile.targets_tonic);
    } else {
        j["custom_targets"] = nullptr;
        j["custom_targets_tonic"] = nullptr;
        j["custom_targets_a4_hz"] = nullptr;
    }
    j["truncated"] = profile.decode.truncated;
    j["damaged_packets"] = profile.decode.damaged_packets;
    return j;
}

} // namespace orlune
