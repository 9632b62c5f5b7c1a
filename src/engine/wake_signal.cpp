#include "engine/wake_signal.hpp"

#include <chrono>

namespace orlune {

void WakeSignal::wake() noexcept {
    {
        std::lock_guard lk(mutex_);
        signalled_ = true;
    }
    cv_.notify_one();
}

bool WakeSignal::wait_for(double seconds) {
    std::unique_lock lk(mutex_);
    bool woken =
        cv_.wait_for(lk, std::chrono::duration<double>(seconds), [this] { return signalled_; });
    signalled_ = false;
    return woken;
}

} // namespace orlune
