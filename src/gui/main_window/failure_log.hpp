// How the window reports a step that keeps failing: log_caught (core/log.hpp) says once what it
// was doing, and no exception is left to unwind into Qt's event loop (one escaping a slot ends
// the program).
#pragma once

#include <string_view>

#include "core/log.hpp"

namespace orlune {

// For a step that repeats (a poll, a paint, a redraw per report): the first failure is logged,
// then the step stays quiet until it has succeeded again, so a lasting fault gives one line
// instead of one per frame. UI thread only.
class RepeatedFailureLog {
public:
    // Call inside the catch block of the failed step.
    void failed(std::string_view component, std::string_view doing) noexcept {
        if (!failing_) log_caught(component, doing);
        failing_ = true;
    }
    void succeeded() noexcept { failing_ = false; }

private:
    bool failing_ = false;
};

} // namespace orlune
