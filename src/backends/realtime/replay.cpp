#include "backends/realtime/replay.h"

#include <algorithm>
#include <cstdio>

#include "machine/trace.h"

namespace gloam {

ScriptReplay::ScriptReplay(ScriptSteps steps, bool paced) : steps_(std::move(steps)), paced_(paced) {
  // `@time` lines before the first step are for the first reading of the run.
  TakeClockLines();
}

void ScriptReplay::TakeClockLines() {
  while (!steps_.empty() && !steps_.front().TypesKeys()) {
    if (steps_.front().aim == ScriptStep::Aim::ClockReading) pinnedReading_ = steps_.front();
    steps_.pop_front();
  }
}

void ScriptReplay::Add(ScriptStep step) {
  steps_.push_back(std::move(step));
  TakeClockLines();
}

void ScriptReplay::Advance() {
  steps_.pop_front();
  ++typed_;
  passed_ = 0;
  TakeClockLines();
}

bool ScriptReplay::AtInputPoint(InputKind kind, const MachineLink& machine, double now,
                                const std::function<void(double until)>& sleepUntil) {
  if (!Playing()) {
    // A stream's step that comes later counts the polls that went by before it.
    if (!paced_ && kind == InputKind::Poll) ++passed_;
    return false;
  }
  const ScriptStep& step = steps_.front();
  if (!AimsAt(step, kind)) {
    if (kind == InputKind::Poll) return false;
    // A headless run would stop here; the window hands the keyboard over instead.
    std::fprintf(stderr, "gloamwick: the key script has no step for this %s; the keys are yours from here\n",
                 kind == InputKind::Wait ? "wait for a key" : "line entry");
    steps_ = ScriptSteps();
    return false;
  }
  if (passed_ < step.passes) {
    ++passed_;
    return false;
  }
  double due = step.pace.value_or(0);
  if (step.aim == ScriptStep::Aim::AtTime) {
    // A poll goes on until the time has come; a wait or a line entry waits for it.
    if (paced_ && kind == InputKind::Poll && now < step.atSeconds) return false;
    due = std::max(due, step.atSeconds);
  }
  if (step.clockAtLeast) due = std::max(due, *step.clockAtLeast);
  if (paced_ && now < due) sleepUntil(due);
  if (machine.trace.Enabled()) machine.trace.Keys(kind, NamedKeys(step.keys));
  // Keys that find the buffer full are lost, as the player's would be.
  for (const ScriptKey& key : step.keys) machine.keyboard.KeyDown(key.key);
  Advance();
  return true;
}

void ScriptReplay::ClockRead(double now, double& startTimeOfDay) {
  if (!pinnedReading_) return;
  startTimeOfDay = StartOfDayForPin(*pinnedReading_, startTimeOfDay, now);
  pinnedReading_.reset();
}

}  // namespace gloam
