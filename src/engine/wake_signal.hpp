// Wakes the MIDI worker when input arrives or a command is queued, so that it sleeps instead
// of polling. A wake before the wait is not lost.
#pragma once

#include <condition_variable>
#include <mutex>

#include "midi/midi_backend.hpp"

namespace orlune {

class WakeSignal final : public InputWaker {
public:
    // Any thread, including the MIDI system's own.
    void wake() noexcept override;
    // Returns at the first wake since the previous return, or after the time-out; true when
    // woken.
    bool wait_for(double seconds);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

} // namespace orlune
