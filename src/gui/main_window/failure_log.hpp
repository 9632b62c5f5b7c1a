// How the window reports a step that failed: one log line saying what it was doing, and no
// exception left to unwind into Qt's event loop (one escaping a slot ends the program).
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "core/log.hpp"

namespace orlune {

// Logs the exception being handled as a warning: "<doing>: <message>" for a standard exception,
// "<doing>" alone for anything else. Call it only inside a catch block.
inline void log_caught(std::string_view component, std::string_view doing) noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            log_warning(component, std::string(doing) + ": " + e.what());
        } catch (...) {
            log_warning(component, doing);
        }
    } catch (...) {
        // No memory for the message: the context alone still goes out.
        log_warning(component, doing);
    }
}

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
