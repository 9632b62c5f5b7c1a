// Runs an update at once unless the last run was less than an interval ago; a request that
// comes too soon is folded into one deferred run, so a burst always ends with its final state
// on screen. Time since the last run is read from an injected clock; the deferral is a timer
// on the UI thread.
#pragma once

#include <functional>

#include <QObject>
#include <QTimer>

#include "core/clock.hpp"

namespace orlune {

class DeferredThrottle {
public:
    DeferredThrottle(QObject* owner, const Clock& clock, int interval_ms,
                     std::function<void()> run);
    void request();
    bool pending() const { return timer_.isActive(); }

private:
    void run_now();

    const Clock& clock_;
    double interval_s_;
    std::function<void()> run_;
    double last_ = 0.0;
    QTimer timer_;
};

} // namespace orlune
