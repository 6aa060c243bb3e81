// A key script typed into the window: at the input points a headless run types it at,
// and no sooner than its pace.
#include <gtest/gtest.h>

#include <cmath>

#include "backends/realtime/replay.h"
#include "backends/headless/headless_machine.h"

namespace gloam {
namespace {

struct ReplayRig {
  explicit ReplayRig(const std::vector<std::string>& lines) : replay(ParseSteps(lines)) {}

  // One input point at machine time `now`: whether a step was typed, and until when
  // the window was asked to run on first (0 for not at all).
  std::pair<bool, double> At(InputKind kind, double now) {
    double slept = 0;
    bool typed = replay.AtInputPoint(kind, link, now, [&](double until) { slept = until; });
    return {typed, slept};
  }
  std::string Buffer() {
    std::string keys;
    while (auto key = headless.machine.keyboard().Take()) keys += KeyName(*key);
    return keys;
  }

  HeadlessMachine headless;
  MachineLink link{headless.machine.keyboard(), headless.machine.screen(), headless.machine.trace()};
  ScriptReplay replay;
};

TEST(WindowReplay, StepsAtTheirInputPointsAndNoSoonerThanTheirPace) {
  ReplayRig rig({"@time 10:00:00.00", "@poll+2~1.0 a", "@wait b", "@line~5 c", "@time 10:00:07.00", "@9 d",
                 "@poll e"});
  using P = std::pair<bool, double>;
  // The first reading of the run shows the pinned time.
  double start = 0;
  rig.replay.ClockRead(0.25, start);
  EXPECT_EQ(std::floor((start + 0.25) * kTicksPerSecond), std::ceil(36000 * kTicksPerSecond));
  EXPECT_EQ(rig.At(InputKind::Poll, 0.1), P(false, 0));  // two polls go by
  EXPECT_EQ(rig.At(InputKind::Poll, 0.2), P(false, 0));
  EXPECT_EQ(rig.At(InputKind::Poll, 0.3), P(true, 1.0));  // the third, once its time has come
  EXPECT_EQ(rig.Buffer(), "a");
  EXPECT_EQ(rig.At(InputKind::Poll, 1.1), P(false, 0));  // the wait's step passes polls by
  EXPECT_EQ(rig.At(InputKind::Wait, 1.2), P(true, 0));
  EXPECT_EQ(rig.At(InputKind::Line, 1.3), P(true, 5.0));
  EXPECT_EQ(rig.Buffer(), "bc");
  // A reading after the step before a `@time` line shows its time; only the first.
  double pinned = 0;
  rig.replay.ClockRead(6.0, pinned);
  EXPECT_EQ(std::floor((pinned + 6.0) * kTicksPerSecond), std::ceil(36007 * kTicksPerSecond));
  double later = pinned;
  rig.replay.ClockRead(6.5, later);
  EXPECT_EQ(later, pinned);
  // A timed step: polls go on until its time, a line entry waits for it.
  EXPECT_EQ(rig.At(InputKind::Poll, 6.0), P(false, 0));
  EXPECT_EQ(rig.At(InputKind::Line, 6.5), P(true, 9.0));
  EXPECT_TRUE(rig.replay.Playing());
  // A wait the next step is not aimed at ends the script: the player takes over.
  EXPECT_EQ(rig.At(InputKind::Wait, 9.5), P(false, 0));
  EXPECT_FALSE(rig.replay.Playing());
  EXPECT_EQ(rig.At(InputKind::Poll, 9.6), P(false, 0));
}

}  // namespace
}  // namespace gloam
