// A bounded single-producer single-consumer queue of mono sample blocks, for the hand-off from
// the audio thread to the tuner's worker. Every slot is allocated up front: pushing copies into
// a free slot or drops the block when all are full, and never waits, locks or allocates.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <semaphore>
#include <span>
#include <vector>

namespace orlune {

template <std::size_t Capacity> class BlockQueue {
public:
    explicit BlockQueue(std::size_t max_block) {
        for (auto& slot : slots_)
            slot.samples.resize(max_block);
    }

    std::size_t max_block() const { return slots_[0].samples.size(); }

    // Producer. Copies `samples` (at most max_block()) in `stride` steps from `src`. False when
    // the queue is full and the block was dropped.
    bool push(const float* src, std::size_t count, std::size_t stride) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= Capacity) return false;
        Slot& slot = slots_[tail % Capacity];
        count = std::min(count, slot.samples.size());
        for (std::size_t i = 0; i < count; ++i)
            slot.samples[i] = src[i * stride];
        slot.size = count;
        tail_.store(tail + 1, std::memory_order_release);
        filled_.release();
        return true;
    }

    // Consumer. Waits up to `timeout` for a block and copies it into `out` (which must hold
    // max_block() samples); the slot is free again before the block is analysed, so the queue
    // can take 8 new blocks while the consumer works. Returns the block's length, 0 on
    // time-out or after wake().
    std::size_t pop(std::chrono::milliseconds timeout, std::span<float> out) {
        if (!filled_.try_acquire_for(timeout)) return 0;
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return 0; // a wake-up
        const Slot& slot = slots_[head % Capacity];
        const std::size_t n = std::min(slot.size, out.size());
        std::copy_n(slot.samples.begin(), n, out.begin());
        head_.store(head + 1, std::memory_order_release);
        return n;
    }

    // Ends a waiting pop() early without a block. A wake-up nobody waits for is consumed later
    // as an empty pop; there are always at least as many permits as blocks.
    void wake() noexcept { filled_.release(); }

    std::size_t size() const noexcept {
        return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
    }

private:
    struct Slot {
        std::vector<float> samples;
        std::size_t size = 0;
    };
    std::array<Slot, Capacity> slots_;
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
    std::counting_semaphore<> filled_{0}; // blocks plus pending wake-ups
};

} // namespace orlune
