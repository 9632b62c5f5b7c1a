/*
 * request() runs the callback at once when more than the interval has passed since the last run;
 * otherwise it starts the single-shot timer, unless it is already running, and the timeout runs
 * it. run_now() stamps the clock before calling, so the callback's duration does not count.
 */
#include "gui/main_window/deferred_throttle.hpp"

namespace orlune {

DeferredThrottle::DeferredThrottle(QObject* owner, const Clock& clock, int interval_ms,
                                   std::function<void()> run)
    : clock_(clock), interval_s_(interval_ms / 1000.0), run_(std::move(run)), timer_(owner) {
    timer_.setSingleShot(true);
    timer_.setInterval(interval_ms);
    QObject::connect(&timer_, &QTimer::timeout, owner, [this] { run_now(); });
}

void DeferredThrottle::request() {
    if (clock_.now() - last_ > interval_s_) {
        run_now();
        return;
    }
    if (!timer_.isActive()) timer_.start();
}

void DeferredThrottle::run_now() {
    last_ = clock_.now();
    run_();
}

} // namespace orlune
