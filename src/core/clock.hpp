// Time as an argument: objects that depend on time read it from an injected clock, so tests
// advance time instead of sleeping.
#pragma once

#include <atomic>
#include <chrono>

namespace orlune {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic scale; only differences are meaningful.
    virtual double now() const noexcept = 0;
};

class SteadyClock final : public Clock {
public:
    double now() const noexcept override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
};

// A clock that moves only when told to; for tests.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double start = 1000.0) : t_(start) {}
    double now() const noexcept override { return t_.load(); }
    void set(double t) noexcept { t_.store(t); }
    void advance(double dt) noexcept {
        double cur = t_.load();
        while (!t_.compare_exchange_weak(cur, cur + dt)) {
        }
    }

private:
    std::atomic<double> t_;
};

// The process-wide monotonic clock.
const Clock& steady_clock_instance();

} // namespace orlune
