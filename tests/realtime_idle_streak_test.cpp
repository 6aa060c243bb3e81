// The rule by which the window's and the page's polls may sleep.
#include <gtest/gtest.h>

#include <cmath>

#include "backends/realtime/idle_streak.h"
#include "machine/pc_clock.h"

namespace gloam {
namespace {

TEST(IdleStreak, PollsWaitOnlyOnceTheScreenHasStoodStill) {
  IdleStreak streak;
  EXPECT_FALSE(streak.AfterEmptyCall());
  streak.EmptyPoll(1, 10.0);
  EXPECT_TRUE(streak.AfterEmptyCall());
  EXPECT_FALSE(streak.Waiting(1, 10.0 + IdleStreak::kSettle / 2));
  EXPECT_TRUE(streak.Waiting(1, 10.0 + IdleStreak::kSettle));
  // A redraw starts the settling again; so does any other work.
  streak.EmptyPoll(2, 11.0);
  EXPECT_FALSE(streak.Waiting(2, 11.0 + IdleStreak::kSettle / 2));
  streak.Working();
  EXPECT_FALSE(streak.AfterEmptyCall());
  EXPECT_FALSE(streak.Waiting(2, 20.0));
  // A key taken: the next call does not sleep.
  streak.EmptyPoll(2, 21.0);
  streak.KeyTaken();
  EXPECT_FALSE(streak.AfterEmptyCall());
}

TEST(IdleStreak, ClockReadsBetweenPollsMarkTheClockWatched) {
  IdleStreak streak;
  streak.ClockRead();
  EXPECT_TRUE(streak.ClockWatched());
  EXPECT_TRUE(streak.AfterEmptyCall());
  // A clock read is no empty poll: the program is not waiting for a key.
  EXPECT_FALSE(streak.Waiting(0, 100.0));
  streak.EmptyPoll(0, 1.0);
  EXPECT_TRUE(streak.ClockWatched());
  streak.Working();
  EXPECT_FALSE(streak.ClockWatched());
}

TEST(IdleStreak, TheClocksNextStepIsAHairPastTheNextTick) {
  const double day = 3600.0;  // the run began at one in the morning
  for (double now : {0.0, 0.01, 0.0549, 7.3}) {
    double step = IdleStreak::NextClockStep(day, now);
    EXPECT_GT(step, now);
    const double ticksNow = std::floor((day + now) * kTicksPerSecond);
    EXPECT_EQ(std::floor((day + step) * kTicksPerSecond), ticksNow + 1) << now;
    EXPECT_LT(step - now, 1.0 / kTicksPerSecond + 1e-5) << now;
  }
}

}  // namespace
}  // namespace gloam
