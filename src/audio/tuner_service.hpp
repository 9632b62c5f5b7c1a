// The live tuner: listens to one channel of an audio input, estimates its pitch on every hop,
// relates it to the nearest note of the active tuning and reports to the tuner window.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_input.hpp"
#include "audio/block_queue.hpp"
#include "audio/pitch_estimator.hpp"
#include "core/clock.hpp"

namespace orlune {

// One report to the window. A silence report has no name and zeros elsewhere; its receiver
// takes the averaged cents as 0.0.
struct TunerReport {
    std::optional<std::string> name; // pitch-class name; absent in a silence report
    int midi = 0;
    double freq_hz = 0.0; // smoothed estimate
    double ref_hz = 0.0;  // reference of `midi` under the active tuning
    double cents = 0.0;   // freq against ref
    double avg_cents = 0.0;
    bool is_silence() const { return !name.has_value(); }
};

class TunerService {
public:
    using TemperamentFn = std::function<double(int midi)>; // reference frequency in Hz
    using A4Fn = std::function<double()>;
    using UpdateFn = std::function<void(const TunerReport&)>; // called on the worker thread

    static constexpr int NO_DEVICE = -1;
    static constexpr std::size_t QUEUE_CAPACITY = 8;

    // Zero for sr, frame, hop, fmin or fmax means the tuner's constant. `input` defaults to
    // PortAudio, `clock` to the steady clock; tests pass their own. Nothing is opened yet.
    TunerService(TemperamentFn temperament, A4Fn a4, std::optional<int> device = std::nullopt,
                 int channel = 1, double sr = 0.0, std::size_t frame = 0, std::size_t hop = 0,
                 double fmin = 0.0, double fmax = 0.0, std::shared_ptr<AudioInput> input = nullptr,
                 const Clock* clock = nullptr);
    ~TunerService();
    TunerService(const TunerService&) = delete;
    TunerService& operator=(const TunerService&) = delete;

    // UI thread. Opens the stream (falling back to the default input, one channel, when the
    // chosen device fails) and starts the worker. Throws std::runtime_error when audio input is
    // unavailable or neither device opens; the service is then stopped.
    void start(UpdateFn on_update);
    // UI thread. Closes the stream and joins the worker. Safe when not running.
    void stop();
    // UI thread. Stop, then start with the same callback if it was running with one, or if its
    // last start failed (the listener still wants to hear: a new device or channel tries again).
    // Throws as start does.
    void restart();
    bool running() const { return running_; }
    // True from a start until stop, also while a failed start left it deaf.
    bool wanted() const { return wanted_; }

    // Any thread. 0 = sluggish (alpha 0.03, reports every 40 ms) .. 100 = fast (0.30, 10 ms).
    void set_responsiveness(double percent);
    double get_responsiveness() const;
    double smoothing_alpha() const { return alpha_; }
    double report_interval_ms() const { return report_interval_ms_; }

    // Written by the window. `device` (NO_DEVICE for the default input) and `sr` take effect
    // on the next start; `channel` (from 1) on the next block; `level_db_threshold` on the next
    // frame.
    std::atomic<int> device{NO_DEVICE};
    std::atomic<double> sr{AUDIO_DEFAULT_SR};
    std::atomic<int> channel{1};
    std::atomic<double> level_db_threshold{TUNER_LEVEL_DB_THRESHOLD};

    std::size_t frame_size() const { return frame_; }
    std::size_t hop_size() const { return hop_; }
    // Input channels of the open stream (0 before the first start).
    int stream_channels() const { return stream_channels_; }
    std::size_t queued_blocks() const { return queue_.size(); }

    // Installs the report callback without starting, for driving process_block directly.
    // While stopped only; start replaces it.
    void set_on_update(UpdateFn on_update) { on_update_ = std::move(on_update); }

    // The audio callback: picks the listening channel out of an interleaved block and queues a
    // copy; a full queue drops it. Never blocks, allocates or logs. Audio thread.
    void on_audio_block(const float* interleaved, std::size_t frames, int channels) noexcept;
    // The worker's step for one mono block: every complete hop is analysed and may report.
    // Worker thread only; tests and benchmarks call it directly while the worker is not running.
    void process_block(std::span<const float> samples);

private:
    void process_hop(double now);
    void report(const TunerReport& r);
    void worker_loop();
    void start_locked(UpdateFn on_update);
    void stop_locked();

    TemperamentFn temperament_;
    A4Fn a4_;
    std::size_t frame_;
    std::size_t hop_;
    double fmin_;
    double fmax_;
    std::shared_ptr<AudioInput> input_;
    const Clock& clock_;

    std::mutex lifecycle_; // start, stop and restart
    std::atomic<bool> running_{false};
    std::atomic<bool> wanted_{false};
    UpdateFn on_update_;
    std::thread worker_;
    std::atomic<int> stream_channels_{0};
    BlockQueue<QUEUE_CAPACITY> queue_;

    std::atomic<double> alpha_{0.12};
    std::atomic<double> report_interval_ms_{15.0};

    // Worker-owned signal state; survives a restart.
    PitchEstimator estimator_;
    // DC blocker run once over the incoming stream (previous input and output both carried),
    // so the ring holds filtered samples and frames have no filter start-up transient.
    double hp_coeff_ = 0.0;
    double hp_x_prev_ = 0.0;
    double hp_y_prev_ = 0.0;
    std::vector<float> ring_;
    std::size_t write_pos_ = 0;
    std::vector<float> pending_;
    std::size_t pending_size_ = 0;
    std::vector<float> frame_buf_;
    std::vector<float> popped_; // the worker's copy of the block it analyses
    double smoothed_ = 0.0;
    double last_loud_ = 0.0;
    double last_report_ = 0.0;
    struct AvgEntry {
        double t;
        double cents;
        double w;
    };
    std::vector<AvgEntry> avg_; // ring: avg_head_ oldest, avg_count_ entries
    std::size_t avg_head_ = 0;
    std::size_t avg_count_ = 0;
};

// One label per device with at least one input channel, "[{i}] {name} — {host} ({ch} ch)",
// in the audio system's order. Empty when audio input is unavailable.
std::vector<std::string> list_audio_input_devices(AudioInput& input);
// The same labels for a device table already read.
std::vector<std::string> input_device_labels(const std::vector<AudioDeviceInfo>& devices);
std::vector<std::string> list_audio_input_devices(); // through a PortAudioInput of its own
// The device index at the start of a label "[i] ...", or absent.
std::optional<int> parse_device_index_from_label(const std::string& label);
// The label of `labels` that names the device of `wanted`: that label itself, or else the one
// with the same name, host and channel count under another index (the audio system numbers its
// devices anew when it reads them again). Absent when the device is not listed.
std::optional<std::string> find_device_label(const std::vector<std::string>& labels,
                                             const std::string& wanted);

} // namespace orlune
