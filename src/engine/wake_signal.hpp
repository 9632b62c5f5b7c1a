// Wakes the MIDI worker when input arrives or a command is queued, so that it sleeps instead
// of polling. A wake before the wait is not lost; wakes that come while nobody waits merge
// into one.
#pragma once

#include <atomic>
#include <semaphore>

#include "midi/midi_backend.hpp"

namespace orlune {

class WakeSignal final : public InputWaker {
public:
    WakeSignal();
    ~WakeSignal() override;
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Any thread, including the MIDI system's real-time thread: takes no lock, allocates
    // nothing and never blocks (an eventfd write on Linux, a semaphore post elsewhere).
    void wake() noexcept override;
    // One waiter (the MIDI worker). Returns at the first wake since the previous return, or
    // after the time-out; true when woken.
    bool wait_for(double seconds);

private:
    int event_fd_ = -1; // Linux; -1 where the semaphore serves
    std::atomic<bool> pending_{false};
    std::counting_semaphore<1> semaphore_{0};
};

} // namespace orlune
