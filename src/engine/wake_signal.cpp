#include "engine/wake_signal.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>

#if defined(__linux__)
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#endif

namespace orlune {

WakeSignal::WakeSignal() {
#if defined(__linux__)
    event_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
#endif
}

WakeSignal::~WakeSignal() {
#if defined(__linux__)
    if (event_fd_ >= 0) ::close(event_fd_);
#endif
}

void WakeSignal::wake() noexcept {
#if defined(__linux__)
    if (event_fd_ >= 0) {
        // Adds to the counter; the waiter reads it back to zero. A full counter (never in
        // practice) means a wake is pending anyway.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(event_fd_, &one, sizeof one);
        return;
    }
#endif
    // Only the first wake since the waiter last returned posts, so the count stays at 1.
    if (!pending_.exchange(true, std::memory_order_acq_rel)) semaphore_.release();
}

bool WakeSignal::wait_for(double seconds) {
    if (!(seconds > 0.0)) seconds = 0.0;
#if defined(__linux__)
    if (event_fd_ >= 0) {
        const double whole = std::floor(seconds);
        timespec timeout{static_cast<time_t>(whole),
                         static_cast<long>((seconds - whole) * 1'000'000'000.0)};
        pollfd fd{event_fd_, POLLIN, 0};
        int ready;
        do {
            ready = ::ppoll(&fd, 1, &timeout, nullptr);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return false;
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(event_fd_, &count, sizeof count);
        return true;
    }
#endif
    const bool woken = semaphore_.try_acquire_for(std::chrono::duration<double>(seconds));
    // Cleared before the caller looks for work: a wake that merged into this one announced
    // work that is already there to be found.
    if (woken) pending_.store(false, std::memory_order_release);
    return woken;
}

} // namespace orlune
