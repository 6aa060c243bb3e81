// The rule by which a real-time backend (the window, the page) lets the program's busy
// polls sleep without changing what they return: a call that finds nothing new, hard
// on the heels of another that found nothing, may sleep until something can have
// changed. Both backends keep it here, so the window and the page pace the game alike.
#pragma once

#include <cstdint>

namespace gloam {

class IdleStreak {
 public:
  // An empty poll, after one that changed nothing on the screen for this long, may
  // sleep up to kIdleNap: the menu draws its picture again on every pass, so a
  // picture file that changed shows within a quarter second. A loop that redraws now
  // and then (the roulette's spin drawing the same chamber twice) is not yet waiting.
  static constexpr double kIdleNap = 0.2;
  static constexpr double kSettle = 0.5;

  // A poll found a key: the next call does not sleep.
  void KeyTaken() { idle_ = Idle::No; }
  // The program did something else than poll or read the clock (a line entry, a
  // wait, a sound, a device): no sleeping, and the clock is no longer watched.
  void Working() {
    idle_ = Idle::No;
    clockWatched_ = false;
  }
  // The call before this one found nothing new.
  bool AfterEmptyCall() const { return idle_ != Idle::No; }
  // Whether the program is watching the clock between its polls.
  bool ClockWatched() const { return clockWatched_; }

  // A poll found the buffer empty, with the screen at `revision`, at `now`.
  void EmptyPoll(uint64_t revision, double now) {
    idle_ = Idle::Poll;
    if (revision != pollRevision_) changedAt_ = now;
    pollRevision_ = revision;
  }
  // The program read the time of day.
  void ClockRead() {
    idle_ = Idle::Clock;
    clockWatched_ = true;
  }
  // Polls only, and nothing on the screen changed for a while: the program waits for
  // a key. (The backend adds its own conditions: nothing to show, nothing sounding.)
  bool Waiting(uint64_t revision, double now) const {
    return idle_ == Idle::Poll && revision == pollRevision_ && now - changedAt_ >= kSettle;
  }

  // A hair past the PC clock's next step after `now` (seconds of the run, the run
  // having begun `startTimeOfDay` seconds after midnight), so a reading after a sleep
  // until then is the new tick.
  static double NextClockStep(double startTimeOfDay, double now);

 private:
  enum class Idle { No, Poll, Clock };
  Idle idle_ = Idle::No;
  bool clockWatched_ = false;
  uint64_t pollRevision_ = 0;
  double changedAt_ = 0;
};

}  // namespace gloam
