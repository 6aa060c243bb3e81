// A key script typed into a real-time backend (the window, the page). Each step goes
// in at the input point a headless run would type it at (the stream of steps decides
// which), and no sooner than its pace mark, so a recording plays at the pace it was
// played and comes out the same. The player's own keys wait until the script is used
// up; from there on the game is theirs.
#pragma once

#include <functional>

#include "machine/backend.h"
#include "machine/script_steps.h"
#include "machine/step_stream.h"

namespace gloam {

class ScriptReplay {
 public:
  // No script: nothing to type, until steps are added.
  ScriptReplay() = default;
  // `steps` without their `@clock` line: the start of the day is the host's to choose.
  // Not `paced`: each step is typed as soon as its input point comes, whatever its
  // pace mark says (a stream that comes as it is played is paced by its coming).
  explicit ScriptReplay(ScriptSteps steps, bool paced = true);

  // Steps are left: the player's keys are not typed.
  bool Playing() { return !steps_.Empty(); }
  StepStream& Steps() { return steps_; }

  // At an input point of the program: types the step due there into the keyboard,
  // after `sleepUntil` has let the window run on to the step's time; true when a step
  // was typed. A wait or a line entry that the next step is not aimed at ends the
  // script there.
  bool AtInputPoint(InputKind kind, const MachineLink& machine, double now,
                    const std::function<void(double until)>& sleepUntil);

  // The program reads the time of day at machine time `now`: a `@time` line due now
  // moves the start of the day so that the reading shows it.
  void ClockRead(double now, double& startTimeOfDay) { steps_.ClockRead(now, startTimeOfDay); }

 private:
  StepStream steps_;
  bool paced_ = true;
};

}  // namespace gloam
