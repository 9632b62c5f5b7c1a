#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "engine/glide_manager.hpp"

using namespace orlune;

namespace {

struct Sent {
    int ch;
    double cents;
};

class GlideTest : public ::testing::Test {
protected:
    std::unique_ptr<GlideManager> make(double time_ms, bool window = false) {
        auto send = [this](int ch, double cents) { sends.push_back({ch, cents}); };
        GlideManager::Hook window_hook;
        if (window)
            window_hook = [this](int ch, double cents) { window_calls.push_back({ch, cents}); };
        return std::make_unique<GlideManager>(send, time_ms, 10, window_hook, clock, false);
    }
    ManualClock clock{100.0};
    std::vector<Sent> sends;
    std::vector<Sent> window_calls;
};

} // namespace

TEST_F(GlideTest, SetNowSendsAtOnceAndSetTargetGlides) {
    auto glide = make(1500);
    glide->set_now(3, 12.0);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].ch, 3);
    EXPECT_DOUBLE_EQ(sends[0].cents, 12.0);

    // A glide from 0 to +30 over 1.5 s: half-way after 0.75 s, at the target from 1.5 s on.
    glide->set_target(5, 30.0); // no values yet: starts at 0.0
    EXPECT_EQ(sends.size(), 1u);
    clock.advance(0.75);
    EXPECT_DOUBLE_EQ(glide->current_value(5, clock.now()), 15.0);
    glide->tick();
    ASSERT_EQ(sends.size(), 2u); // channel 3 is steady and not resent
    EXPECT_EQ(sends[1].ch, 5);
    EXPECT_DOUBLE_EQ(sends[1].cents, 15.0);
    clock.advance(0.75);
    glide->tick();
    EXPECT_DOUBLE_EQ(sends.back().cents, 30.0);
    clock.advance(5.0);
    glide->tick();
    EXPECT_EQ(sends.size(), 3u); // reached: no more traffic
    EXPECT_DOUBLE_EQ(glide->current_value(5, clock.now()), 30.0);
}

TEST_F(GlideTest, GlideTimeRules) {
    auto glide = make(0);
    glide->set_target(2, -40.0);
    glide->tick();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_DOUBLE_EQ(sends[0].cents, -40.0); // time 0: the target at the next tick

    glide->set_time(1000);
    glide->set_target(2, 60.0); // glides from -40 to 60 over 1 s
    glide->set_time(-500);      // a running glide keeps its duration; negative means 0
    EXPECT_DOUBLE_EQ(glide->glide_time_s(), 0.0);
    clock.advance(0.5);
    EXPECT_DOUBLE_EQ(glide->current_value(2, clock.now()), 10.0);
    // A new target starts from the present value.
    glide->set_time(1000);
    glide->set_target(2, 110.0);
    clock.advance(0.5);
    EXPECT_DOUBLE_EQ(glide->current_value(2, clock.now()), 60.0);
}

TEST_F(GlideTest, ClearedChannelsAreNotSent) {
    auto glide = make(1000);
    glide->set_target(4, 50.0);
    glide->clear_channel(4);
    clock.advance(0.5);
    glide->tick();
    EXPECT_TRUE(sends.empty());
    EXPECT_FALSE(glide->has_value(4));
    EXPECT_DOUBLE_EQ(glide->current_value(4, clock.now()), 0.0);
    glide->set_now(0, 1.0); // not a channel
    glide->set_target(17, 1.0);
    EXPECT_TRUE(sends.empty());
}

TEST_F(GlideTest, WindowHookIsThrottled) {
    struct Case {
        double glide_s;
        double interval;
    } cases[] = {{0.0, 1.0 / 60}, {1.667, 1.0 / 60}, {3.0, 0.03}, {5.0, 0.05}, {20.0, 0.05}};
    for (const auto& c : cases)
        EXPECT_NEAR(GlideManager::window_interval(c.glide_s), c.interval, 1e-4) << c.glide_s;

    auto glide = make(3000, true); // window interval 30 ms
    glide->set_target(2, 100.0);
    glide->set_target(3, -100.0);
    glide->tick(); // first call: more than the interval since 0
    EXPECT_EQ(window_calls.size(), 2u);
    clock.advance(0.01);
    glide->tick();
    clock.advance(0.01);
    glide->tick();
    EXPECT_EQ(window_calls.size(), 2u);
    clock.advance(0.015);
    glide->tick();
    EXPECT_EQ(window_calls.size(), 4u);
    EXPECT_NEAR(window_calls[2].cents, 100.0 * 0.035 / 3.0, 1e-9);
}

TEST_F(GlideTest, TheEndOfAGlideAlwaysReachesTheWindow) {
    auto glide = make(20, true);
    glide->set_target(2, 40.0); // a 20 ms glide...
    glide->set_time(3000);      // ...while the window interval is 30 ms
    EXPECT_TRUE(glide->tick());
    clock.advance(0.01);
    EXPECT_TRUE(glide->tick());
    ASSERT_EQ(window_calls.size(), 1u);
    clock.advance(0.015);
    EXPECT_FALSE(glide->tick()); // ended: nothing moves any more
    ASSERT_EQ(window_calls.size(), 2u);
    EXPECT_DOUBLE_EQ(window_calls.back().cents, 40.0);
}

TEST(GlideTicker, RunsOnItsOwnThreadAndStops) {
    SteadyClock clock;
    std::atomic<int> sends{0};
    GlideManager glide([&](int, double) { ++sends; }, 200, 10, {}, clock, true);
    glide.set_target(2, 100.0);
    for (int i = 0; i < 500 && sends.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(sends.load(), 3);
    glide.stop();
}

TEST(GlideTicker, AJumpReachesTheWindowThoughNothingGlides) {
    // A new note's bend is set at once; the sleeping ticker must still mirror it.
    SteadyClock clock;
    std::mutex mutex;
    std::vector<Sent> window;
    GlideManager glide([](int, double) {}, 1500, 10,
                       [&](int ch, double cents) {
                           std::lock_guard lk(mutex);
                           window.push_back({ch, cents});
                       },
                       clock, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // the ticker is asleep
    glide.set_now(3, -13.7);
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lk(mutex);
        for (const auto& s : window)
            seen = seen || (s.ch == 3 && s.cents == -13.7);
    }
    EXPECT_TRUE(seen);
    glide.stop();
}
