// The pace of a real-time backend (the window, the page): every call of the program
// takes in what came from outside and shows the screen when due, and calls that find
// nothing new, one after the other, sleep until something can have changed. Waiting
// for a key, the idle naps, letting tones in, device waits, the clock and the frame
// deadline are all kept here; a backend supplies only its hooks: take in input,
// sleep, show a frame, queue sound.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "backends/realtime/idle_streak.h"
#include "backends/realtime/replay.h"
#include "backends/realtime/tone_queue.h"
#include "machine/keyboard.h"
#include "machine/stepped_backend.h"

namespace gloam {

class Pacer : public SteppedBackend {
 public:
  using Clock = std::chrono::steady_clock;
  // A wait for a key looks outside at least this often.
  static constexpr double kLongestNap = 0.25;

  void Attach(const MachineLink& machine) override { machine_.emplace(machine); }
  // Seconds since the backend was made, on the steady clock (while catching up, the
  // clock of the catching up; see CatchUp). The one reading that follows a read of
  // the time of day is the moment of that read, which a pin of the read (`@time`, a
  // key script's or a room's stream) was made for: the real clock runs on by some
  // microseconds in between, more than the millionth of a tick that a pin holds.
  double Now() final {
    if (auto held = std::exchange(heldNow_, std::nullopt)) return *held;
    return catchingUp_ ? caughtUpTo_ : ClockNow();
  }
  double StartTimeOfDay() override { return startTimeOfDay_; }
  void InputPoint(InputKind kind) override;
  void WaitKeyDown() override;
  void ClockRead() override;
  void DeviceBusy(double until) override;
  void Present() override { Show(Now()); }
  void PlayTone(int hz, double seconds) override;
  double PlayCardBlock(std::span<const uint8_t> samples, double frameRate, int channels,
                       double volume) override;

  // Seconds since local midnight, now.
  static double LocalTimeOfDay();

  // ---- The stream of steps, and a room's hold on the backend ----
  // The steps typed: a key script replayed (StartReplay), or a room's stream.
  StepStream& Steps() override { return replay_.Steps(); }
  // Looked at, while the program rests at an input point, at least this often (unless
  // it wakes the backend itself).
  static constexpr double kLookOutsideEvery = 0.002;
  // How far each reading of the clock moves it while catching up.
  static constexpr double kCatchingUpClockRead = 1e-5;
  // And each poll that finds nothing.
  static constexpr double kCatchingUpPoll = 0.001;
  void SetOutside(Outside* outside, bool wakes = false) override {
    outside_ = outside;
    wakes_ = outside && wakes;
  }
  void DivertKeys(std::function<void(const std::optional<Key>&)> divert) override { divert_ = std::move(divert); }
  // The stream's arrival is its pace.
  void FollowSteps(double startTimeOfDay) override {
    replay_ = ScriptReplay(ScriptSteps(), false);
    following_ = true;
    startTimeOfDay_ = startTimeOfDay;
  }
  void CatchUp(bool on) override;
  bool CatchingUp() const override { return catchingUp_; }
  // Input in, the screen shown when due, a rest of up to kLookOutsideEvery.
  void Breathe(InputKind kind) override;

 protected:
  // `toneMoment`: how close to its end the sounding tone must be before the next one
  // is let in (a backend whose sleeps end late asks for more). `idleNap`: how long a
  // poll of a program that only waits for a key may sleep (see IdleStreak::kIdleNap; a
  // backend whose data files cannot change under it may nap longer).
  explicit Pacer(double toneMoment = ToneQueue::kMoment, double idleNap = IdleStreak::kIdleNap);

  // ---- The hooks ----
  // Takes in what came from outside and puts its keys into the keyboard; throws
  // MachineHalt once the player has closed the game.
  virtual void PumpInput() = 0;
  // Sleeps until machine time `until` or the next input, whichever comes first; true
  // when input came.
  virtual bool SleepUntil(double until) = 0;
  // Shows the screen if a frame is due at `now`.
  virtual void ShowFrame(double now) = 0;
  // When a frame waiting to be shown may be shown; infinity when none waits.
  virtual double FrameDeadline() const = 0;
  // The next display refresh after `now`.
  virtual double NextRefresh(double now) const = 0;
  // One speaker tone, placed by the tone queue at machine time `start`; `now` is the
  // time of the request.
  virtual void QueueTone(double now, double start, double seconds, int hz) = 0;
  // One block of the card's samples; returns the machine time by which the next
  // block must come to follow it without a gap.
  virtual double QueueCardBlock(double now, std::span<const uint8_t> samples, double frameRate, int channels,
                                double volume) = 0;
  // The program is at an input point with nothing to do until a key.
  virtual void Resting(InputKind /*kind*/) {}
  // A key script typed into the game (a replay, see StartReplay): types the step due
  // at this input point; true when one was typed. The clock read lets it pin the time
  // of day.
  virtual bool ScriptTypes(InputKind kind);
  virtual void ScriptSeesClock(double now, double& startTimeOfDay);

  // The real clock: seconds since the backend was made, on the steady clock.
  virtual double ClockNow() { return std::chrono::duration<double>(Clock::now() - origin_).count(); }

  // ---- For the hooks ----
  bool Attached() const { return machine_.has_value(); }
  const MachineLink& machine() const { return *machine_; }
  Keyboard& keyboard() { return machine_->keyboard; }
  Clock::time_point Origin() const { return origin_; }
  void SetStartTimeOfDay(double seconds) { startTimeOfDay_ = seconds; }
  // The machine time until which the speaker or the card sounds.
  double SoundsUntil() const;
  // Input in, and the screen shown when due.
  void Service();
  // Lets the game run on until `until`, taking in input and showing frames.
  void RunUntil(double until);
  // A key script to type (see realtime/replay.h); steps are left in it.
  void StartReplay(ScriptSteps steps) { replay_ = ScriptReplay(std::move(steps)); }
  bool ReplayPlaying() { return replay_.Playing(); }
  // A key the player typed, for the keyboard: false when it goes elsewhere instead.
  bool KeyForKeyboard(const std::optional<Key>& key) {
    if (!divert_) return true;
    divert_(key);
    return false;
  }

 private:
  // After a sleep: input only when some came, the screen in any case.
  void Wake(bool input);
  // The hooks as catching up changes them.
  bool Nap(double until);
  void Show(double now) {
    if (!catchingUp_) ShowFrame(now);
  }
  double Deadline() const {
    return catchingUp_ ? std::numeric_limits<double>::infinity() : FrameDeadline();
  }
  // Rests at an input point until `until` or the next input, the outside's included;
  // true when input came.
  bool Rest(double until, InputKind kind);
  // What came from outside at this input point; true when something did.
  bool LookOutside(InputKind kind) { return outside_ && outside_->Look(kind, *machine_); }
  // Nothing on the screen changed since the last poll that found nothing, nothing
  // waits to be shown and nothing sounds: the next change can only come from outside.
  bool Quiet(double now) const;

  std::optional<MachineLink> machine_;
  Clock::time_point origin_;
  double startTimeOfDay_ = 0;
  ToneQueue tones_;
  double idleNap_;
  IdleStreak streak_;
  // Machine time until which the card's blocks sound.
  double cardSoundsUntil_ = 0;
  ScriptReplay replay_;
  Outside* outside_ = nullptr;
  bool wakes_ = false;
  std::function<void(const std::optional<Key>&)> divert_;
  bool following_ = false;
  Clock::time_point lastService_{};
  bool catchingUp_ = false;
  double caughtUpTo_ = 0;
  // The moment of the last read of the time of day, for the reading that follows it.
  std::optional<double> heldNow_;
};

}  // namespace gloam
