/*
 * Each operation holds the one mutex for its whole body, so engine threads pushing and the UI
 * thread popping never see the deque half-changed.
 */
#include "gui/main_window/ui_event_queue.hpp"

namespace orlune {

void UiEventQueue::push(UiEvent event) {
    std::lock_guard lk(mutex_);
    events_.push_back(std::move(event));
}

std::optional<UiEvent> UiEventQueue::try_pop() {
    std::lock_guard lk(mutex_);
    if (events_.empty()) return std::nullopt;
    UiEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

std::size_t UiEventQueue::size() const {
    std::lock_guard lk(mutex_);
    return events_.size();
}

} // namespace orlune
