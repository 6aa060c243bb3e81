#include "backends/realtime/pacer.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "machine/screen.h"

namespace gloam {

Pacer::Pacer(double toneMoment, double idleNap) : origin_(Clock::now()), tones_(toneMoment), idleNap_(idleNap) {}

double Pacer::LocalTimeOfDay() {
  auto at = std::chrono::system_clock::now();
  std::time_t whole = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&whole, &local);
  double fraction = std::chrono::duration<double>(at - std::chrono::system_clock::from_time_t(whole)).count();
  return (local.tm_hour * 60.0 + local.tm_min) * 60.0 + local.tm_sec + fraction;
}

double Pacer::SoundsUntil() const { return std::max(tones_.End(), cardSoundsUntil_); }

void Pacer::Service() {
  PumpInput();
  ShowFrame(Now());
}

void Pacer::Wake(bool input) {
  if (input) {
    Service();
  } else {
    ShowFrame(Now());
  }
}

void Pacer::RunUntil(double until) {
  while (Now() < until) {
    SleepUntil(std::min(until, FrameDeadline()));
    Service();
  }
}

bool Pacer::Quiet(double now) const {
  return streak_.Waiting(machine_->screen.Revision(), now) &&
         FrameDeadline() == std::numeric_limits<double>::infinity() && tones_.SilentAt(now) &&
         now >= cardSoundsUntil_;
}

void Pacer::InputPoint(InputKind kind) {
  Service();
  if (ScriptTypes(kind)) {
    streak_.Working();
    return;
  }
  if (kind == InputKind::Poll) {
    if (!keyboard().Empty()) {
      streak_.KeyTaken();
      return;
    }
    if (streak_.AfterEmptyCall()) {
      // An empty poll right after another: nothing can change before the next
      // refresh but a key, so wait for whichever comes first. When the program
      // changed nothing since, it is only waiting: wait longer.
      double now = Now();
      double until = Quiet(now) ? now + idleNap_ : std::min(NextRefresh(now), FrameDeadline());
      if (streak_.ClockWatched()) until = std::min(until, IdleStreak::NextClockStep(startTimeOfDay_, now));
      Resting(kind);
      Wake(SleepUntil(until));
    }
    if (keyboard().Empty()) {
      streak_.EmptyPoll(machine_->screen.Revision(), Now());
    } else {
      streak_.KeyTaken();
    }
    return;
  }
  streak_.Working();
  while (keyboard().Empty()) {
    Resting(kind);
    SleepUntil(std::min(Now() + kLongestNap, FrameDeadline()));
    Service();
  }
}

void Pacer::WaitKeyDown() {
  Service();
  streak_.Working();
  const uint64_t before = keyboard().KeyDownCount();
  ScriptTypes(InputKind::Wait);
  while (keyboard().KeyDownCount() == before) {
    Resting(InputKind::Wait);
    SleepUntil(std::min(Now() + kLongestNap, FrameDeadline()));
    Service();
  }
}

void Pacer::ClockRead() {
  Service();
  if (streak_.AfterEmptyCall()) {
    // The clock is being watched: it cannot read differently before its next step.
    double now = Now();
    double step = IdleStreak::NextClockStep(startTimeOfDay_, now);
    Wake(SleepUntil(std::min({step, NextRefresh(now), FrameDeadline()})));
  }
  streak_.ClockRead();
  ScriptSeesClock(Now(), startTimeOfDay_);
}

void Pacer::DeviceBusy(double until) {
  Service();
  streak_.Working();
  if (Now() < until) Wake(SleepUntil(std::min(until, FrameDeadline())));
}

void Pacer::PlayTone(int hz, double seconds) {
  Service();
  streak_.Working();
  for (;;) {
    double now = Now();
    double admit = tones_.AdmitTime(now);
    if (admit <= now) break;
    SleepUntil(std::min(admit, FrameDeadline()));
    Service();
  }
  double now = Now();
  double start = tones_.Queue(now, seconds);
  QueueTone(now, start, seconds, hz);
}

double Pacer::PlayCardBlock(std::span<const uint8_t> samples, double frameRate, int channels, double volume) {
  Service();
  streak_.Working();
  double now = Now();
  double sounds = 0;
  if (frameRate > 0 && channels > 0) {
    sounds = static_cast<double>(samples.size() / static_cast<size_t>(channels)) / frameRate;
  }
  cardSoundsUntil_ = std::max(cardSoundsUntil_, now) + sounds;
  return QueueCardBlock(now, samples, frameRate, channels, volume);
}

}  // namespace gloam
