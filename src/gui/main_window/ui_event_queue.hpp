// The window's inbox: an unbounded first-in-first-out queue of engine messages. Any thread
// may push (never blocks beyond a short lock); the UI thread takes messages out in batches.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "engine/ui_events.hpp"

namespace orlune {

class UiEventQueue {
public:
    void push(UiEvent event);
    // The oldest message, or none when the queue is empty. Never waits for a message.
    std::optional<UiEvent> try_pop();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<UiEvent> events_;
};

} // namespace orlune
