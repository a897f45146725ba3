// The deadline queue behind the real and the fake loop.
#include <gtest/gtest.h>

#include "kit/platform/timer_queue.h"

using kit::platform::TimerQueue;

TEST(TimerQueue, MissedElapsesCollapseIntoOne) {
    TimerQueue q(10);
    int fired = 0;
    q.Start(0, 100, [&] { ++fired; });
    EXPECT_EQ(q.NextDeadline(), 100u);
    q.FireDue(99);
    EXPECT_EQ(fired, 0);
    q.FireDue(1050);  // ten deadlines passed while the loop was busy
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(q.NextDeadline(), 1100u) << "the schedule goes on from the missed deadlines";
    q.FireDue(1100);
    EXPECT_EQ(fired, 2);
}

TEST(TimerQueue, CallbacksMayStopAndStartTimers) {
    TimerQueue q(10);
    std::vector<int> order;
    kit::platform::TimerId second = 0;
    auto first = q.Start(0, 10, [&] {
        order.push_back(1);
        q.Stop(second);                       // the other one is due too, but gone
        q.Start(10, 5, [&] { order.push_back(3); });
    });
    second = q.Start(0, 10, [&] { order.push_back(2); });
    q.FireDue(10);
    EXPECT_EQ(order, (std::vector<int>{1}));
    q.FireDue(15);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    q.Stop(first);
    q.Stop(first);  // twice is harmless
    EXPECT_EQ(q.Count(), 1u);
}

TEST(TimerQueue, RefusesBeyondCapacityAndNeverReusesIds) {
    TimerQueue q(2);
    auto a = q.Start(0, 10, [] {});
    auto b = q.Start(0, 10, [] {});
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_EQ(q.Start(0, 10, [] {}), 0u);
    q.Stop(a);
    auto c = q.Start(0, 10, [] {});
    EXPECT_NE(c, 0u);
    EXPECT_NE(c, a);
}
