/*
 * Keeps the front of the queue either a step that types keys or nothing, because clock lines are
 * stripped whenever a new front can appear. DueAt only decides and counts; Take, called after it
 * returns a step, removes that step.
 */
#include "machine/step_stream.h"

#include "machine/clock_pins.h"

namespace gloam {

StepStream::StepStream(ScriptSteps steps) : steps_(std::move(steps)) {
  // `@time` lines before the first step are for the first reading of the run.
  TakeClockLines();
}

void StepStream::TakeClockLines() {
  while (!steps_.empty() && !steps_.front().TypesKeys()) {
    // Of several readings in a row, the last one holds.
    if (steps_.front().aim == ScriptStep::Aim::ClockReading) pinnedReading_ = std::move(steps_.front());
    steps_.pop_front();
  }
}

void StepStream::Add(ScriptStep step) {
  steps_.push_back(std::move(step));
  TakeClockLines();
}

void StepStream::AddFirst(ScriptStep step) {
  steps_.push_front(std::move(step));
  passed_ = 0;
  TakeClockLines();
}

void StepStream::Clear() {
  steps_ = ScriptSteps();
  passed_ = 0;
}

const ScriptStep* StepStream::DueAt(InputKind kind) {
  if (steps_.empty()) {
    if (kind == InputKind::Poll) ++passed_;
    return nullptr;
  }
  const ScriptStep& step = steps_.front();
  if (!AimsAt(step, kind)) return nullptr;
  // With passes at 2, two matching calls return nullptr and the third gives the step.
  if (passed_ < step.passes) {
    ++passed_;
    return nullptr;
  }
  return &step;
}

ScriptStep StepStream::Take() {
  ScriptStep step = std::move(steps_.front());
  steps_.pop_front();
  ++typed_;
  passed_ = 0;
  // This looks at the following step, so a live script may wait here.
  TakeClockLines();
  return step;
}

void StepStream::ClockRead(double now, double& startOfDay) {
  if (!pinnedReading_) return;
  startOfDay = StartOfDayForPin(*pinnedReading_, startOfDay, now);
  pinnedReading_.reset();
}

}  // namespace gloam
