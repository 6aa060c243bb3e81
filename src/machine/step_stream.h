// The steps a run types, and where each goes. Steps are taken in turn from the front,
// each at the input point it is aimed at once the empty polls it lets go by have gone
// by; `@time` lines are taken as they come and pin the next reading of the clock. The
// headless backend types them on its virtual clock, the real-time pacer at their pace;
// a room adds to the back as its stream comes in, and a guest's keys at a host go in
// at the front, to be typed at the next input point. Which keys go into the buffer
// when it is full stays each typist's own rule.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/key_script.h"
#include "machine/script_steps.h"

namespace gloam {

class StepStream {
 public:
  StepStream() = default;
  // `steps` without their `@clock` line (the start of the day is the backend's).
  explicit StepStream(ScriptSteps steps);

  // No step is left to type.
  bool Empty() { return steps_.empty(); }
  // The step to be typed next, if any.
  const ScriptStep* Next() { return steps_.empty() ? nullptr : &steps_.front(); }
  // One more step at the back (a stream's, that comes as the run goes).
  void Add(ScriptStep step);
  // One step at the front, typed at the next input point; the polls counted so far
  // were for the step behind it.
  void AddFirst(ScriptStep step);
  // Every step is dropped (a replay that hands the keyboard to the player).
  void Clear();

  // At an input point of this kind: the next step when it is typed here, else nullptr.
  // A step is typed at an input point it is aimed at, once the polls it lets go by
  // have gone by; this counts them. Polls that go by while no step is there count
  // too: a step that comes later lets them go by among its own.
  const ScriptStep* DueAt(InputKind kind);
  // Takes the due step off, to be typed, and the `@time` lines behind it.
  ScriptStep Take();
  // How many steps have been taken to be typed.
  uint64_t Typed() const { return typed_; }

  // The program reads the clock at machine time `now`: a `@time` line due moves the
  // start of the day so that this reading shows what it says.
  void ClockRead(double now, double& startOfDay);

 private:
  void TakeClockLines();

  ScriptSteps steps_;
  std::optional<ScriptStep> pinnedReading_;
  uint64_t typed_ = 0;
  int passed_ = 0;
};

}  // namespace gloam
