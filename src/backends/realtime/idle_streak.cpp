/*
 * Finds the next clock tick by counting whole ticks since midnight, then converting back to run
 * time.
 */
#include "backends/realtime/idle_streak.h"

#include <cmath>

#include "machine/pc_clock.h"

namespace gloam {

double IdleStreak::NextClockStep(double startTimeOfDay, double now) {
  // Exactly on tick 5, floor gives 5, so the result lies just past tick 6.
  double ticks = std::floor((startTimeOfDay + now) * kTicksPerSecond);
  return (ticks + 1.0) / kTicksPerSecond - startTimeOfDay + 1e-6;
}

}  // namespace gloam
