/*
 * Moves each channel's bend linearly from a start value to a target over a duration, with
 * value_locked doing the interpolation. Setters change a channel under mutex_ and bump its
 * generation; run sleeps on run_cv_ until glide_started_ is set, then calls tick every tick_s_
 * while anything moves. tick computes all values under mutex_, then sends each under
 * send_order_mutex_, skipping any whose generation changed in between, and calls the window hook
 * at most once per window_interval. mutex_ guards the channels, send_order_mutex_ orders sends,
 * and run_mutex_ guards the ticker's wake flags.
 */
#include "engine/glide_manager.hpp"
#include "core/log.hpp"

#include <algorithm>
#include <chrono>

#include <pthread.h>

namespace orlune {

namespace {
// Channel 0 is never valid; channels 1..ENGINE_LAST_VOICE index channels_ directly, which has
// ENGINE_LAST_VOICE + 1 slots.
bool valid_channel(int ch) noexcept {
    return ch >= 1 && ch <= ENGINE_LAST_VOICE;
}
} // namespace

GlideManager::GlideManager(Hook send_hook, double time_ms, int tick_ms, Hook window_hook,
                           const Clock& clock, bool start_ticker)
    : send_hook_(std::move(send_hook)), window_hook_(std::move(window_hook)), clock_(clock),
      tick_s_(std::max(1, tick_ms) / 1000.0), glide_time_s_(std::max(0.0, time_ms) / 1000.0) {
    if (start_ticker) ticker_ = std::thread([this] { run(); });
}

GlideManager::~GlideManager() {
    // stop comes before join: it clears running_ and wakes the ticker, which otherwise waits
    // forever for a glide to start.
    stop();
    if (ticker_.joinable()) ticker_.join();
}

double GlideManager::value_locked(const Channel& c, double t) const noexcept {
    if (!c.has_start) return 0.0;
    const double s = c.start;
    const double g = c.has_target ? c.target : s;
    const double d = c.duration;
    // A zero duration (set_now, or a glide time of 0) gives the target at once.
    if (d <= 0.0) return g;
    // Example: start 0, target 100, duration 0.2 s, asked 0.05 s after the start gives x 0.25 and
    // 25 cents; past the end x clamps to 1 and the target is held.
    const double x = std::clamp((t - c.start_time) / d, 0.0, 1.0);
    return s + (g - s) * x;
}

double GlideManager::current_value(int ch, double t) const {
    if (!valid_channel(ch)) return 0.0;
    std::lock_guard lk(mutex_);
    return value_locked(channels_[ch], t);
}

bool GlideManager::has_value(int ch) const {
    if (!valid_channel(ch)) return false;
    std::lock_guard lk(mutex_);
    return channels_[ch].has_start;
}

double GlideManager::target_value(int ch) const {
    if (!valid_channel(ch)) return 0.0;
    std::lock_guard lk(mutex_);
    const Channel& c = channels_[ch];
    if (!c.has_start) return 0.0;
    return c.has_target ? c.target : c.start;
}

void GlideManager::set_now(int ch, double cents) {
    if (!valid_channel(ch)) return;
    // Held through the send, so a tick send already under way finishes first and cannot land after
    // this jump.
    std::lock_guard order(send_order_mutex_);
    {
        std::lock_guard lk(mutex_);
        Channel& c = channels_[ch];
        c.has_start = c.has_target = true;
        c.start = c.target = c.last = cents;
        c.start_time = clock_.now();
        c.duration = 0.0;
        // A tick that computed this channel before the bump sees a different generation and drops
        // its value.
        ++c.generation;
    }
    if (send_hook_) send_hook_(ch, cents);
    // Nothing glides, so the ticker may be asleep; the window must still see the new value.
    if (window_hook_) {
        {
            std::lock_guard lk(run_mutex_);
            glide_started_ = true;
            // mirror_until_ makes run keep ticking for JUMP_MIRROR_S even though nothing moves, so
            // the window hook is called with the jumped value.
            mirror_until_ = clock_.now() + JUMP_MIRROR_S;
        }
        run_cv_.notify_one();
    }
}

void GlideManager::set_target(int ch, double cents) {
    glide(ch, std::nullopt, cents);
}

void GlideManager::glide_from(int ch, double from, double cents) {
    glide(ch, from, cents);
}

void GlideManager::glide(int ch, std::optional<double> from, double cents) {
    if (!valid_channel(ch)) return;
    {
        std::lock_guard lk(mutex_);
        Channel& c = channels_[ch];
        const double now = clock_.now();
        // Without an explicit start, the glide starts where the channel sounds now, so an
        // interrupted glide continues from its midpoint rather than its old start.
        const double current = from ? *from : value_locked(c, now);
        c.has_start = c.has_target = true;
        c.start = current;
        c.target = cents;
        c.start_time = now;
        // The duration is copied into the channel, which is why set_time leaves glides already
        // running unchanged.
        c.duration = glide_time_s_;
        c.last = current;
        ++c.generation;
    }
    {
        std::lock_guard lk(run_mutex_);
        glide_started_ = true;
    }
    run_cv_.notify_one();
}

void GlideManager::forget_channel(int ch) {
    std::lock_guard lk(mutex_);
    // Callers check the channel number; the generation survives the reset and grows, so values
    // computed before it no longer match.
    const auto generation = channels_[ch].generation;
    channels_[ch] = Channel{};
    channels_[ch].generation = generation + 1;
}

void GlideManager::clear_channel(int ch) {
    if (!valid_channel(ch)) return;
    // Waits for a tick send under way, so that nothing of this channel's glide goes out after
    // it was cleared (the channel may go to another note next).
    std::lock_guard order(send_order_mutex_);
    forget_channel(ch);
}

void GlideManager::send_direct(int ch, double cents) {
    if (!valid_channel(ch)) return;
    std::lock_guard order(send_order_mutex_);
    forget_channel(ch);
    if (send_hook_) send_hook_(ch, cents);
}

void GlideManager::set_time(double ms) {
    std::lock_guard lk(mutex_);
    glide_time_s_ = std::max(0.0, ms) / 1000.0;
}

double GlideManager::glide_time_s() const {
    std::lock_guard lk(mutex_);
    return glide_time_s_;
}

void GlideManager::stop() {
    {
        std::lock_guard lk(run_mutex_);
        running_.store(false);
    }
    run_cv_.notify_all();
}

double GlideManager::window_interval(double glide_time_s) noexcept {
    return std::clamp(glide_time_s / 100.0, 1.0 / 60.0, 0.05);
}

bool GlideManager::tick() {
    struct Computed {
        int ch;
        double value;
        std::uint64_t generation;
    };
    std::array<Computed, CHANNELS> computed{};
    int count = 0;
    const double now = clock_.now();
    double glide_time;
    bool moving = false;
    {
        std::lock_guard lk(mutex_);
        glide_time = glide_time_s_;
        for (int ch = 1; ch < CHANNELS; ++ch) {
            const Channel& c = channels_[ch];
            if (!c.has_target) continue;
            computed[count++] = {ch, value_locked(c, now), c.generation};
            // Only channels still inside their duration count as moving; finished glides keep
            // has_target, are recomputed each tick, and their unchanged value is dropped below.
            if (c.duration > 0.0 && now - c.start_time < c.duration) moving = true;
        }
    }
    for (int i = 0; i < count; ++i) {
        const auto& item = computed[i];
        // Taken per item, not around the loop, so set_now or clear_channel can run between two
        // sends and the generation check then sees it.
        std::lock_guard order(send_order_mutex_);
        {
            std::lock_guard lk(mutex_);
            Channel& c = channels_[item.ch];
            // Cleared or jumped since the values were computed: that newer state wins.
            if (c.generation != item.generation || c.last == item.value) continue;
            c.last = item.value;
        }
        if (send_hook_)
            run_logged("Glide", "Sending a glide step", [&] { send_hook_(item.ch, item.value); });
    }
    // The tick in which the last glide ends always reaches the window, so that it shows the
    // final values even though the ticker then goes quiet.
    const bool last_of_glide = was_moving_ && !moving;
    was_moving_ = moving;
    if (!window_hook_ || count == 0) return moving;
    bool call_window = false;
    {
        std::lock_guard lk(mutex_);
        // Throttle example: glide time 2 s gives 0.02 s between window calls; 0.5 s gives 0.005,
        // raised to 1/60 s; 10 s gives 0.1, lowered to 0.05 s.
        if (last_of_glide || now - last_window_call_ > window_interval(glide_time)) {
            last_window_call_ = now;
            call_window = true;
        }
    }
    if (!call_window) return moving;
    for (int i = 0; i < count; ++i) {
        run_logged("Glide", "Showing a glide step",
                   [&] { window_hook_(computed[i].ch, computed[i].value); });
    }
    return moving;
}

void GlideManager::run() {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "orlune-glide");
#endif
    std::unique_lock lk(run_mutex_);
    bool moving = false;
    while (running_.load()) {
        // Nothing gliding: sleep until a glide starts instead of ticking for nothing (every
        // unchanged value would be skipped anyway).
        auto woken = [this] { return !running_.load() || glide_started_; };
        // While moving, the wait ends after one tick or earlier when a new glide starts; otherwise
        // it waits for a glide or stop.
        if (moving)
            run_cv_.wait_for(lk, std::chrono::duration<double>(tick_s_), woken);
        else
            run_cv_.wait(lk, woken);
        if (!running_.load()) break;
        // Cleared before the tick, so a glide started during the tick sets it again and the next
        // wait returns at once.
        glide_started_ = false;
        lk.unlock();
        try {
            moving = tick();
        } catch (...) {
            log_failure("Glide", "Glide tick");
            // A failed tick counts as moving, so the ticker retries after one tick instead of
            // sleeping until the next glide.
            moving = true;
        }
        lk.lock();
        if (clock_.now() < mirror_until_) moving = true;
    }
}

} // namespace orlune
