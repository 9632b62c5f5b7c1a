// Pitch glides: moves each member channel's bend linearly from its present value to a new
// target over the glide time, sending one bend per 10 ms tick while the value changes. The
// ticker sleeps while nothing glides, except for a short while after a jump, so that the window
// hook also hears the values set at once (a new note's bend).
// Thread rule: any thread. The state lock is never held while sending; sends of one manager
// are ordered so that a stale tick can never overwrite a newer immediate set.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/clock.hpp"
#include "core/constants.hpp"

namespace orlune {

class GlideManager {
public:
    using Hook = std::function<void(int ch, double cents)>;

    // Starts the ticker thread unless start_ticker is false (tests then call tick()).
    GlideManager(Hook send_hook, double time_ms, int tick_ms, Hook window_hook, const Clock& clock,
                 bool start_ticker = true);
    ~GlideManager();
    GlideManager(const GlideManager&) = delete;
    GlideManager& operator=(const GlideManager&) = delete;

    // Jump: the value is set and sent at once.
    void set_now(int ch, double cents);
    // Glide from the present value to cents over the glide time; the ticker sends.
    void set_target(int ch, double cents);
    // Glide from a value the channel is known to sound at (sent without the manager) to cents.
    void glide_from(int ch, double from, double cents);
    void clear_channel(int ch);
    // A bend set without a glide: the channel's values are forgotten, so no glide still running
    // on it (or finished, whose target a later A4 change would start from) can pull the new
    // value away, and the value is sent at once, after any tick send already under way.
    void send_direct(int ch, double cents);
    // Glides already running keep their own duration.
    void set_time(double ms);
    double glide_time_s() const;
    // The ticker ends after its current tick.
    void stop();

    // Value of the channel at time t: 0.0 when it has no values.
    double current_value(int ch, double t) const;
    bool has_value(int ch) const;
    // Where the channel is heading (its present value when it is not gliding); 0.0 without
    // values.
    double target_value(int ch) const;

    // One ticker step at the clock's present time; true while a glide is still moving.
    bool tick();

    // Window interval for a glide time: time / 100 within 1/60 s .. 0.05 s.
    static double window_interval(double glide_time_s) noexcept;
    // How long the ticker keeps running after a jump to mirror it to the window.
    static constexpr double JUMP_MIRROR_S = 0.25;

private:
    struct Channel {
        bool has_start = false;
        bool has_target = false;
        double start = 0.0;
        double target = 0.0;
        double start_time = 0.0;
        double duration = 0.0;
        double last = 0.0;
        std::uint64_t generation = 0; // bumped by every set and clear
    };
    // Index = member channel 1..16, or an MTS-only voice beyond them.
    static constexpr int CHANNELS = ENGINE_LAST_VOICE + 1;

    double value_locked(const Channel& c, double t) const noexcept;
    // Drops the channel's glide and values (a pending tick sees the new generation).
    void forget_channel(int ch);
    void glide(int ch, std::optional<double> from, double cents);
    void run();

    Hook send_hook_;
    Hook window_hook_;
    const Clock& clock_;
    const double tick_s_;

    mutable std::mutex mutex_;
    std::array<Channel, CHANNELS> channels_{};
    double glide_time_s_;
    double last_window_call_ = 0.0;

    // Orders the sends of set_now and of the ticker (see the class comment).
    std::mutex send_order_mutex_;

    std::atomic<bool> running_{true};
    std::mutex run_mutex_;
    std::condition_variable run_cv_;
    bool glide_started_ = false; // guarded by run_mutex_
    double mirror_until_ = 0.0;  // guarded by run_mutex_
    bool was_moving_ = false;    // ticker only
    std::thread ticker_;
};

} // namespace orlune
