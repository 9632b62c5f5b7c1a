// The worker's wake-up: what the MIDI system's real-time thread calls when input arrives. A wake
// is never lost, wakes that come while nobody waits merge into one, and waking allocates
// nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/wake_signal.hpp"
#include "support/allocation_counter.hpp"

using namespace orlune;
using namespace std::chrono_literals;

TEST(WakeSignal, WakesAreNeverLostAndMergeWhileNobodyWaits) {
    WakeSignal signal;
    EXPECT_FALSE(signal.wait_for(0.02)); // time-out

    // Before the wait: not lost. Several: one return.
    signal.wake();
    signal.wake();
    signal.wake();
    EXPECT_TRUE(signal.wait_for(10.0));
    EXPECT_FALSE(signal.wait_for(0.02));

    // From another thread while waiting; many rounds, so that a lost wake would show as a
    // ten-second wait.
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> started{false};
        std::thread waker([&] {
            while (!started.load())
                std::this_thread::yield();
            signal.wake();
        });
        started.store(true);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(signal.wait_for(10.0)) << "round " << round;
        ASSERT_LT(std::chrono::steady_clock::now() - t0, 5s) << "round " << round;
        waker.join();
    }
}

TEST(WakeSignal, WakingAllocatesNothing) {
    WakeSignal signal;
    signal.wake(); // anything lazily set up happens here
    signal.wait_for(0.0);
    const long before = test::allocation_count();
    for (int i = 0; i < 1000; ++i)
        signal.wake();
    EXPECT_EQ(test::allocation_count(), before);
    EXPECT_TRUE(signal.wait_for(1.0));
}
