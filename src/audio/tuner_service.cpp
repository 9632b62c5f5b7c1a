/*
 * The audio callback copies one channel of each interleaved block into a bounded queue. A worker
 * thread pops the blocks, high-passes them into a frame-long ring and, on every complete hop,
 * estimates the pitch with YIN and smooths it. It then relates the pitch to the nearest note under
 * the supplied A4 and temperament, averages the cents over a time window and reports at a
 * throttled rate. start, stop and restart share one mutex, and the signal state belongs to the
 * worker. Free functions build device labels of the form "[i] name — host (n ch)" and read them
 * back.
 */
#include "audio/tuner_service.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "audio/portaudio_input.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"

namespace orlune {

namespace {

// set_responsiveness maps 0..100 linearly between these bounds: alpha rises while the report
// interval falls.
constexpr double REPORT_INTERVAL_MAX_MS = 40.0;
constexpr double REPORT_INTERVAL_MIN_MS = 10.0;
constexpr double ALPHA_MIN = 0.03;
constexpr double ALPHA_MAX = 0.30;
// The longest the worker waits for a block before it checks running_ again; stop wakes it sooner.
constexpr auto WORKER_WAIT = std::chrono::milliseconds(500);

// Nearest integer, halves to the even neighbour, whatever the floating-point rounding mode.
int round_half_even(double x) {
    // Only floor and a subtraction are used, so the rounding mode never enters: 2.5 gives 2, 3.5
    // gives 4, and -0.5 gives lo -1, which is odd, so 0.
    const double lo = std::floor(x);
    const double diff = x - lo;
    if (diff < 0.5) return static_cast<int>(lo);
    if (diff > 0.5) return static_cast<int>(lo) + 1;
    const int l = static_cast<int>(lo);
    return l % 2 == 0 ? l : l + 1;
}

} // namespace

// Zero or negative sizes and rates fall back to the constants. Buffers are sized once here, so a
// hop allocates only when the averaging window grows. pending_ holds less than one hop plus a full
// queue block.
TunerService::TunerService(TemperamentFn temperament, A4Fn a4, std::optional<int> device_index,
                           int channel_number, double sample_rate, std::size_t frame,
                           std::size_t hop, double fmin, double fmax,
                           std::shared_ptr<AudioInput> input, const Clock* clock)
    : temperament_(std::move(temperament)), a4_(std::move(a4)),
      frame_(frame > 0 ? frame : AUDIO_FRAME_SIZE), hop_(hop > 0 ? hop : AUDIO_HOP_SIZE),
      fmin_(fmin > 0 ? fmin : AUDIO_FMIN_HZ), fmax_(fmax > 0 ? fmax : AUDIO_FMAX_HZ),
      input_(input ? std::move(input) : std::make_shared<PortAudioInput>()),
      clock_(clock ? *clock : steady_clock_instance()),
      // Room for a few hops per block in case the audio system hands over larger blocks.
      queue_(std::max<std::size_t>(hop_ * 4, 1024)),
      estimator_(frame_, PitchParams{sample_rate > 0 ? sample_rate : AUDIO_DEFAULT_SR, fmin_, fmax_,
                                     TUNER_YIN_THRESHOLD}),
      ring_(frame_, 0.0f), pending_(hop_ + queue_.max_block(), 0.0f), frame_buf_(frame_, 0.0f),
      popped_(queue_.max_block(), 0.0f) {
    // device, channel and sr are public atomics that the window may rewrite later; this only seeds
    // them.
    device = device_index ? *device_index : NO_DEVICE;
    channel = channel_number;
    sr = sample_rate > 0 ? sample_rate : AUDIO_DEFAULT_SR;
    // The coefficient of a one-pole DC blocker; start recomputes it because sr may have changed.
    hp_coeff_ = std::exp(-2.0 * std::numbers::pi * AUDIO_HP_CUTOFF_HZ / sr);
    // Entries of one averaging window at the highest common rate; grows if ever needed.
    avg_.resize(static_cast<std::size_t>(192000.0 * TUNER_AVG_WINDOW_MS_DEFAULT / 1000.0 /
                                         static_cast<double>(hop_)) +
                16);
}

TunerService::~TunerService() {
    stop();
}

void TunerService::start(UpdateFn on_update) {
    std::lock_guard lk(lifecycle_);
    // One worker at a time: a second start replaces the running one.
    stop_locked();
    // Set before the attempt, so a start that throws still leaves wanted_ true, which restart
    // reads.
    wanted_ = true;
    start_locked(std::move(on_update));
}

void TunerService::start_locked(UpdateFn on_update) {
    if (!input_->available()) throw std::runtime_error(_("tuner_audio_unavailable"));
    on_update_ = std::move(on_update);
    running_ = true;

    // sr is read once, so the estimator, the filter and the stream agree even if the window writes
    // sr meanwhile.
    const double rate = sr;
    estimator_.set_params({rate, fmin_, fmax_, TUNER_YIN_THRESHOLD});
    hp_coeff_ = std::exp(-2.0 * std::numbers::pi * AUDIO_HP_CUTOFF_HZ / rate);

    AudioStreamParams params;
    params.sample_rate = rate;
    params.frames_per_block = hop_;
    const int dev = device;
    const int wanted_channel = channel;
    if (dev != NO_DEVICE) {
        params.device = dev;
        // Open every channel of the device; the wanted one is picked out block by block, so a
        // channel change needs no reopen.
        const std::optional<int> max_ch = input_->max_input_channels(dev);
        // When the channel count is unknown or below 1, a single channel is opened.
        params.channels = max_ch && *max_ch >= 1 ? *max_ch : 1;
    }
    // Runs on the audio thread with this captured; stop_locked closes the stream before the worker
    // is joined or the object goes.
    const auto callback = [this](const float* data, std::size_t frames, int channels) {
        on_audio_block(data, frames, channels);
    };

    try {
        input_->open(params, callback);
        // stream_channels_ changes only after an open succeeds.
        stream_channels_ = params.channels;
    } catch (const std::exception& first) {
        const std::string error1 = first.what();
        // The retry uses the default input in mono. device and channel are then rewritten, so the
        // window shows what is actually heard.
        AudioStreamParams fallback = params;
        fallback.device.reset();
        fallback.channels = 1;
        try {
            input_->open(fallback, callback);
            stream_channels_ = 1;
            device = NO_DEVICE;
            channel = 1;
            log_warning("tuner", "Input device " + std::to_string(dev) + " failed to open (" +
                                     error1 + "); using the default input");
        } catch (const std::exception& second) {
            // Both opens failed: no worker is started, and wanted_ stays as it was, so a later
            // restart tries again.
            running_ = false;
            throw std::runtime_error(fill_placeholders(
                _("tuner_open_failed"),
                {{"device", dev == NO_DEVICE ? _("tuner_no_device") : std::to_string(dev)},
                 {"channel", std::to_string(wanted_channel)},
                 {"error", error1},
                 {"fallback_error", second.what()}}));
        }
    }
    // The worker starts last; blocks that arrived since the open wait for it in the queue.
    worker_ = std::thread([this] { worker_loop(); });
}

void TunerService::stop() {
    std::lock_guard lk(lifecycle_);
    wanted_ = false;
    stop_locked();
}

void TunerService::stop_locked() {
    // Cleared first, so the worker loop ends after its current pop.
    running_ = false;
    try {
        input_->close();
    } catch (const std::exception& e) {
        log_warning("tuner", std::string("Closing the input stream failed: ") + e.what());
    }
    // The stream is closed, so no block can arrive any more; wake the worker so it sees the
    // cleared flag now instead of at the end of its wait.
    if (worker_.joinable()) {
        queue_.wake();
        worker_.join();
    }
}

void TunerService::restart() {
    std::lock_guard lk(lifecycle_);
    // A start that failed still counts as wanted: the next restart (a new device, a new
    // channel) tries again instead of leaving the tuner deaf until the window is reopened.
    const bool again = running_ || wanted_;
    // Copied because start_locked moves its argument into on_update_. Without any callback,
    // nothing restarts.
    UpdateFn callback = on_update_;
    stop_locked();
    if (again && callback) start_locked(std::move(callback));
}

void TunerService::set_responsiveness(double percent) {
    // NaN or infinity leaves both settings unchanged. For example, 50 gives alpha 0.165 and a 25
    // ms interval.
    if (!std::isfinite(percent)) return;
    const double p = std::clamp(percent, 0.0, 100.0) / 100.0;
    alpha_ = ALPHA_MIN + (ALPHA_MAX - ALPHA_MIN) * p;
    report_interval_ms_ =
        REPORT_INTERVAL_MAX_MS - (REPORT_INTERVAL_MAX_MS - REPORT_INTERVAL_MIN_MS) * p;
}

double TunerService::get_responsiveness() const {
    // Inverts the mapping from alpha alone; alpha 0.165 gives 50, and the default 0.12 gives about
    // 33.3.
    const double p =
        (std::clamp(alpha_.load(), ALPHA_MIN, ALPHA_MAX) - ALPHA_MIN) / (ALPHA_MAX - ALPHA_MIN);
    return p * 100.0;
}

void TunerService::on_audio_block(const float* interleaved, std::size_t frames,
                                  int channels) noexcept {
    if (!interleaved || channels < 1) return;
    // The wanted channel is clamped to the block's channel count, so channel 3 of a stereo block
    // reads channel 2. The stride then skips the other channels.
    const int ch = std::clamp(channel.load(std::memory_order_relaxed), 1, channels);
    const std::size_t stride = static_cast<std::size_t>(channels);
    const float* src = interleaved + (ch - 1);
    const std::size_t max_block = queue_.max_block();
    // Oversized blocks go in as several; a full queue drops silently.
    for (std::size_t done = 0; done < frames; done += max_block) {
        const std::size_t n = std::min(max_block, frames - done);
        if (!queue_.push(src + done * stride, n, stride)) return;
    }
}

void TunerService::worker_loop() {
    while (running_) {
        // A return of 0 means a timeout or a wake; the loop then rechecks running_.
        const std::size_t n = queue_.pop(WORKER_WAIT, popped_);
        if (n > 0) process_block(std::span<const float>(popped_.data(), n));
    }
}

void TunerService::process_block(std::span<const float> samples) {
    // Every hop of this block gets the same timestamp, so the averaging window and the report
    // throttle treat them as simultaneous.
    const double now = clock_.now();
    std::size_t offset = 0;
    while (offset < samples.size()) {
        // Takes only what fits in pending_. After each pass fewer than hop_ samples remain, so a
        // queue block always fits in one pass; the outer loop serves longer spans passed in
        // directly.
        const std::size_t n = std::min(samples.size() - offset, pending_.size() - pending_size_);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(offset), n,
                    pending_.begin() + static_cast<std::ptrdiff_t>(pending_size_));
        pending_size_ += n;
        offset += n;

        std::size_t consumed = 0;
        while (pending_size_ - consumed >= hop_) {
            for (std::size_t i = 0; i < hop_; ++i) {
                const double x = pending_[consumed + i];
                // y[n] = x[n] - x[n-1] + c·y[n-1], with its memory carried across hops and blocks.
                const double y = x - hp_x_prev_ + hp_coeff_ * hp_y_prev_;
                hp_x_prev_ = x;
                hp_y_prev_ = y;
                ring_[write_pos_] = static_cast<float>(y);
                // After the write, write_pos_ points at the oldest sample of the frame.
                write_pos_ = write_pos_ + 1 == frame_ ? 0 : write_pos_ + 1;
            }
            consumed += hop_;
            process_hop(now);
        }
        // The leftover (fewer than hop_ samples) moves to the front for the next block.
        std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(consumed),
                  pending_.begin() + static_cast<std::ptrdiff_t>(pending_size_), pending_.begin());
        pending_size_ -= consumed;
    }
}

void TunerService::process_hop(double now) {
    // The frame, oldest sample first, starts at the write position; it is high-passed already.
    const auto wp = static_cast<std::ptrdiff_t>(write_pos_);
    // Unrolls the ring: with frame 8 and write_pos_ 3, ring[3..7] fills buf[0..4] and ring[0..2]
    // fills buf[5..7].
    std::copy(ring_.begin() + wp, ring_.end(), frame_buf_.begin());
    std::copy(ring_.begin(), ring_.begin() + wp, frame_buf_.end() - wp);
    const double level = rms_db(frame_buf_);

    // Quiet frames are still analysed until the hold has elapsed since the last loud one. After
    // that, each quiet hop resets the smoothing and sends an unthrottled silence report.
    if (level >= level_db_threshold.load(std::memory_order_relaxed)) {
        last_loud_ = now;
    } else if (now - last_loud_ > TUNER_SILENCE_HOLD_SEC) {
        smoothed_ = 0.0;
        if (on_update_) report(TunerReport{});
        return;
    }

    const double f0 = estimator_.yin_pitch(frame_buf_);
    // A non-positive f0 means no pitch: the hop is skipped without touching the smoothing or the
    // reports.
    if (f0 <= 0.0) return;
    const double alpha = alpha_.load(std::memory_order_relaxed);
    // The first estimate is taken as it is. Then, with alpha 0.12, a smoothed 440 and an f0 of
    // 450, the result is 0.88·440 + 0.12·450 = 441.2.
    smoothed_ = smoothed_ == 0.0 ? f0 : (1.0 - alpha) * smoothed_ + alpha * f0;

    int m = 0;
    double ref = 0.0;
    try {
        // a4_ and temperament_ may throw; a failure skips this hop only.
        const double a4 = a4_();
        // Written so that NaN is rejected as well.
        if (!(a4 > 0.0) || !std::isfinite(a4)) return;
        // The nearest note: 466.16 Hz at 440 gives 69 + 12·log2(1.0595) ≈ 70. An exact half goes
        // to the even note.
        m = round_half_even(69.0 + 12.0 * std::log2(smoothed_ / a4));
        ref = temperament_(m);
    } catch (const std::exception& e) {
        log_warning("tuner", std::string("Reference frequency failed: ") + e.what());
        return;
    }
    const double cents = cents_between(smoothed_, ref);

    // The level weight runs from 0.2 at -66 dB or below, through 0.5 at -45 dB, to 1.0 at -10 dB
    // or above.
    double w = std::clamp((level + 80.0) / 70.0, 0.2, 1.0);
    // A NaN level passes through std::clamp unchanged, so it is caught here.
    if (!std::isfinite(w)) {
        log_warning("tuner", "Level weight is not a number; using 1.0");
        w = 1.0;
    }

    // Averaging window: append, then drop what is older than the window.
    if (avg_count_ == avg_.size()) {
        std::vector<AvgEntry> grown(avg_.size() * 2);
        for (std::size_t i = 0; i < avg_count_; ++i)
            grown[i] = avg_[(avg_head_ + i) % avg_.size()];
        avg_ = std::move(grown);
        avg_head_ = 0;
    }
    avg_[(avg_head_ + avg_count_) % avg_.size()] = {now, cents, w};
    ++avg_count_;
    const double window_sec = TUNER_AVG_WINDOW_MS_DEFAULT / 1000.0;
    // Entries are appended in time order, so the expired ones sit at the head.
    while (avg_count_ > 0 && avg_[avg_head_].t < now - window_sec) {
        avg_head_ = (avg_head_ + 1) % avg_.size();
        --avg_count_;
    }
    double avg_cents = cents;
    // With fewer than two entries the raw cents stand; the 1e-9 only guards the division.
    if (avg_count_ >= 2 && window_sec > 0.0) {
        double sum = 0.0;
        double sum_w = 0.0;
        for (std::size_t i = 0; i < avg_count_; ++i) {
            const AvgEntry& e = avg_[(avg_head_ + i) % avg_.size()];
            sum += e.cents * e.w;
            sum_w += e.w;
        }
        avg_cents = sum / (sum_w + 1e-9);
    }

    // A report goes out only after at least report_interval_ms_ has passed since the last one.
    // last_report_ starts at 0.
    if (on_update_ && (now - last_report_) * 1000.0 >= report_interval_ms_.load()) {
        report(TunerReport{std::string(midi_to_note_name(m)), m, smoothed_, ref, cents, avg_cents});
        last_report_ = now;
    }
}

void TunerService::report(const TunerReport& r) {
    try {
        // A throwing receiver is logged, so the worker keeps running.
        on_update_(r);
    } catch (const std::exception& e) {
        log_warning("tuner", std::string("Tuner report receiver failed: ") + e.what());
    }
}

std::vector<std::string> list_audio_input_devices(AudioInput& input) {
    if (!input.available()) return {};
    return input_device_labels(input.list_devices());
}

std::vector<std::string> input_device_labels(const std::vector<AudioDeviceInfo>& devices) {
    std::vector<std::string> labels;
    for (const AudioDeviceInfo& d : devices) {
        // Devices without input channels get no label.
        if (d.max_input_channels < 1) continue;
        labels.push_back("[" + std::to_string(d.index) + "] " + d.name + " \u2014 " + d.host_api +
                         " (" + std::to_string(d.max_input_channels) + " ch)");
    }
    return labels;
}

std::vector<std::string> list_audio_input_devices() {
    PortAudioInput input;
    return list_audio_input_devices(input);
}

std::optional<int> parse_device_index_from_label(const std::string& label) {
    // Matches the C-locale blanks: space, \t, \n, \v, \f and \r.
    const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t b = 0;
    std::size_t e = label.size();
    while (b < e && is_space(label[b]))
        ++b;
    // Leading blanks are skipped, then a '[' is required; "  [ +3 ] Mic" gives 3.
    if (b == e || label[b] != '[') return std::nullopt;
    const std::size_t close = label.find(']', b);
    if (close == std::string::npos) return std::nullopt;
    // The bracketed text as an integer, blanks around it and a sign allowed.
    std::size_t s = b + 1;
    e = close;
    while (s < e && is_space(label[s]))
        ++s;
    while (e > s && is_space(label[e - 1]))
        --e;
    // from_chars accepts a minus sign but not a plus, so a plus is skipped here.
    if (s < e && label[s] == '+') ++s;
    if (s == e) return std::nullopt;
    int value = 0;
    // The whole trimmed text must parse and fit an int: "[3a]" and overflowing numbers fail, and
    // "[-2]" gives -2.
    const auto [ptr, ec] = std::from_chars(label.data() + s, label.data() + e, value);
    if (ec != std::errc() || ptr != label.data() + e) return std::nullopt;
    return value;
}

std::optional<std::string> find_device_label(const std::vector<std::string>& labels,
                                             const std::string& wanted) {
    // An empty wanted label never matches.
    if (wanted.empty()) return std::nullopt;
    if (std::find(labels.begin(), labels.end(), wanted) != labels.end()) return wanted;
    // The text after "[i] ": name, host and channel count.
    const auto device_part = [](const std::string& label) -> std::optional<std::string> {
        if (!parse_device_index_from_label(label)) return std::nullopt;
        const std::size_t close = label.find(']');
        // Everything after the first ']', including the leading space; the parse above guarantees
        // the ']' is there.
        return label.substr(close + 1);
    };
    const auto part = device_part(wanted);
    if (!part) return std::nullopt;
    // The first label with the same tail wins, so among identical devices the earliest listed is
    // chosen.
    for (const std::string& label : labels)
        if (device_part(label) == part) return label;
    return std::nullopt;
}

} // namespace orlune
