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

bool Pacer::ScriptTypes(InputKind kind) {
  return replay_.AtInputPoint(kind, *machine_, Now(), [this](double until) { RunUntil(until); });
}

void Pacer::ScriptSeesClock(double now, double& startTimeOfDay) { replay_.ClockRead(now, startTimeOfDay); }

void Pacer::CatchUp(bool on) {
  if (on == catchingUp_) return;
  if (on) {
    caughtUpTo_ = Now();
    catchingUp_ = true;
    return;
  }
  catchingUp_ = false;
  // The real clock goes on from the catching up's time.
  origin_ = Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(caughtUpTo_));
}

bool Pacer::Nap(double until) {
  if (!catchingUp_) return SleepUntil(until);
  caughtUpTo_ = std::max(caughtUpTo_, until);
  return false;
}

bool Pacer::Rest(double until, InputKind kind) {
  if (!outside_ || catchingUp_) return Nap(until);
  if (wakes_) {
    // The outside wakes the sleep when something comes.
    bool input = Nap(until);
    return LookOutside(kind) || input;
  }
  for (;;) {
    if (Nap(std::min(until, Now() + kLookOutsideEvery))) return true;
    if (LookOutside(kind)) return true;
    if (Now() >= until) return false;
  }
}

void Pacer::Breathe(InputKind kind) {
  Service();
  if (!catchingUp_) Wake(Rest(std::min(Now() + (wakes_ ? kLongestNap : kLookOutsideEvery), Deadline()), kind));
}

void Pacer::Service() {
  PumpInput();
  Show(Now());
}

void Pacer::Wake(bool input) {
  if (input) {
    Service();
  } else {
    Show(Now());
  }
}

void Pacer::RunUntil(double until) {
  while (Now() < until) {
    Nap(std::min(until, Deadline()));
    Service();
  }
}

bool Pacer::Quiet(double now) const {
  return streak_.Waiting(machine_->screen.Revision(), now) && Deadline() == std::numeric_limits<double>::infinity() &&
         tones_.SilentAt(now) && now >= cardSoundsUntil_;
}

void Pacer::InputPoint(InputKind kind) {
  Service();
  if (ScriptTypes(kind)) {
    streak_.Working();
    return;
  }
  if (LookOutside(kind) && !keyboard().Empty()) {
    if (kind == InputKind::Poll) streak_.KeyTaken();
    else streak_.Working();
    return;
  }
  if (kind == InputKind::Poll) {
    if (!keyboard().Empty()) {
      streak_.KeyTaken();
      return;
    }
    if (following_) {
      // A follower lets a poll go by only where the host's stream says the host did:
      // the stream paces it. Catching up, the clock moves as the virtual clock's does.
      if (catchingUp_) caughtUpTo_ += kCatchingUpPoll;
    } else if (streak_.AfterEmptyCall()) {
      // An empty poll right after another: nothing can change before the next
      // refresh but a key, so wait for whichever comes first. When the program
      // changed nothing since, it is only waiting: wait longer.
      double now = Now();
      double until = Quiet(now) ? now + idleNap_ : std::min(NextRefresh(now), Deadline());
      if (streak_.ClockWatched()) until = std::min(until, IdleStreak::NextClockStep(startTimeOfDay_, now));
      Resting(kind);
      Wake(Rest(until, kind));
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
    Rest(std::min(Now() + kLongestNap, Deadline()), kind);
    Service();
  }
}

void Pacer::WaitKeyDown() {
  Service();
  streak_.Working();
  const uint64_t before = keyboard().KeyDownCount();
  if (!ScriptTypes(InputKind::Wait)) LookOutside(InputKind::Wait);
  while (keyboard().KeyDownCount() == before) {
    Resting(InputKind::Wait);
    Rest(std::min(Now() + kLongestNap, Deadline()), InputKind::Wait);
    Service();
  }
}

void Pacer::ClockRead() {
  heldNow_.reset();
  if (following_) {
    // A follower's program reads the host's clock as often as the host's did, which
    // on the virtual clock is a hundred thousand times a second of a wait: input and
    // frames are looked at once a millisecond of real time.
    auto now = Clock::now();
    if (now - lastService_ >= std::chrono::milliseconds(1)) {
      lastService_ = now;
      Service();
    }
  } else {
    Service();
  }
  // Catching up, the clock moves as the program reads it, as the virtual clock does,
  // so that a wait on it ends.
  if (catchingUp_) caughtUpTo_ += kCatchingUpClockRead;
  if (streak_.AfterEmptyCall() && !following_) {
    // The clock is being watched: it cannot read differently before its next step.
    // (A follower's program reads the host's clock, which the stream paces.)
    double now = Now();
    double step = IdleStreak::NextClockStep(startTimeOfDay_, now);
    Wake(Nap(std::min({step, NextRefresh(now), Deadline()})));
  }
  streak_.ClockRead();
  const double now = Now();
  ScriptSeesClock(now, startTimeOfDay_);
  heldNow_ = now;
}

void Pacer::DeviceBusy(double until) {
  Service();
  streak_.Working();
  if (Now() < until) Wake(Nap(std::min(until, Deadline())));
}

void Pacer::PlayTone(int hz, double seconds) {
  Service();
  streak_.Working();
  for (;;) {
    double now = Now();
    double admit = tones_.AdmitTime(now);
    if (admit <= now) break;
    Nap(std::min(admit, Deadline()));
    Service();
  }
  double now = Now();
  double start = tones_.Queue(now, seconds);
  if (!catchingUp_) QueueTone(now, start, seconds, hz);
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
  // Catching up, the block takes as long as it would have sounded.
  if (catchingUp_) return now + sounds;
  return QueueCardBlock(now, samples, frameRate, channels, volume);
}

}  // namespace gloam
