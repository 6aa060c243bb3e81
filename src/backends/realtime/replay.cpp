#include "backends/realtime/replay.h"

#include <algorithm>
#include <cstdio>

#include "machine/trace.h"

namespace gloam {

ScriptReplay::ScriptReplay(ScriptSteps steps, bool paced) : steps_(std::move(steps)), paced_(paced) {}

bool ScriptReplay::AtInputPoint(InputKind kind, const MachineLink& machine, double now,
                                const std::function<void(double until)>& sleepUntil) {
  if (const ScriptStep* next = steps_.Next(); next && kind != InputKind::Poll && !AimsAt(*next, kind)) {
    // A headless run would stop here; the window hands the keyboard over instead.
    std::fprintf(stderr, "gloamwick: the key script has no step for this %s; the keys are yours from here\n",
                 kind == InputKind::Wait ? "wait for a key" : "line entry");
    steps_.Clear();
    return false;
  }
  const ScriptStep* step = steps_.DueAt(kind);
  if (!step) return false;
  double due = step->pace.value_or(0);
  if (step->aim == ScriptStep::Aim::AtTime) {
    // A poll goes on until the time has come; a wait or a line entry waits for it.
    if (paced_ && kind == InputKind::Poll && now < step->atSeconds) return false;
    due = std::max(due, step->atSeconds);
  }
  if (step->clockAtLeast) due = std::max(due, *step->clockAtLeast);
  if (paced_ && now < due) sleepUntil(due);
  const ScriptStep typed = steps_.Take();
  if (machine.trace.Enabled()) machine.trace.Keys(kind, NamedKeys(typed.keys));
  // Keys that find the buffer full are lost, as the player's would be.
  for (const ScriptKey& key : typed.keys) machine.keyboard.KeyDown(key.key);
  return true;
}

}  // namespace gloam
