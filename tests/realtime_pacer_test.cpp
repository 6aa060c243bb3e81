// The pace of the real-time backends, on a backend made of nothing but the Pacer's
// hooks and a clock that each sleep moves on: where the program's calls sleep, for
// how long, and what wakes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "backends/realtime/pacer.h"
#include "machine/clock_pins.h"
#include "machine/key_script.h"
#include "machine/machine.h"

namespace gloam {
namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();
constexpr double kRefresh = 1.0 / 60.0;

// A fourth backend, as small as one can be: a clock moved by its sleeps, keys that
// arrive at set times, a display that refreshes 60 times a second and sound that
// only notes what it was given.
class HookBackend final : public Pacer {
 public:
  struct Tone {
    double now, start, seconds;
    int hz;
  };
  explicit HookBackend(double idleNap = IdleStreak::kIdleNap) : Pacer(ToneQueue::kMoment, idleNap) {}
  // The real clock; with `runsOn`, it runs on by that much at each look, as a real
  // one does between two looks.
  double ClockNow() override { return now_ += runsOn; }
  double runsOn = 0;

  // A key that arrives at machine time `at`, waking a sleep.
  void KeyAt(double at, Key key) { arriving_.push_back({at, key}); }
  // Something waits to be shown from now, until a frame has gone out.
  void ScreenChanged() { pendingFrame_ = true; }

  double now_ = 100.0;
  std::vector<double> sleeps;  // how long each sleep lasted
  std::vector<Tone> tones;
  int frames = 0;
  int rests = 0;

 private:
  void PumpInput() override {
    while (!arrived_.empty()) {
      keyboard().KeyDown(arrived_.front());
      arrived_.erase(arrived_.begin());
    }
  }
  bool SleepUntil(double until) override {
    double from = now_;
    std::sort(arriving_.begin(), arriving_.end(), [](auto& a, auto& b) { return a.first < b.first; });
    bool key = !arriving_.empty() && arriving_.front().first <= until;
    if (key) {
      now_ = std::max(now_, arriving_.front().first);
      arrived_.push_back(arriving_.front().second);
      arriving_.erase(arriving_.begin());
    } else {
      now_ = std::max(now_, until);
    }
    sleeps.push_back(now_ - from);
    return key;
  }
  void ShowFrame(double now) override {
    if (pendingFrame_ && now >= FrameDeadline()) {
      pendingFrame_ = false;
      shownAt_ = now;
      ++frames;
    }
  }
  double FrameDeadline() const override { return pendingFrame_ ? NextRefresh(shownAt_) : kNever; }
  double NextRefresh(double now) const override { return (std::floor(now / kRefresh) + 1.0) * kRefresh; }
  void QueueTone(double now, double start, double seconds, int hz) override {
    tones.push_back({now, start, seconds, hz});
  }
  double QueueCardBlock(double now, std::span<const uint8_t> samples, double frameRate, int channels,
                        double) override {
    return now + static_cast<double>(samples.size()) / channels / frameRate;
  }
  void Resting(InputKind) override { ++rests; }

  std::vector<std::pair<double, Key>> arriving_;
  std::vector<Key> arrived_;
  bool pendingFrame_ = false;
  double shownAt_ = 0;
};

MachineOptions WithoutCard() {
  MachineOptions options;
  options.soundCard = false;
  return options;
}

struct Paced {
  HookBackend backend;
  Machine machine{backend, WithoutCard()};
};

double Total(const std::vector<double>& sleeps) {
  double sum = 0;
  for (double s : sleeps) sum += s;
  return sum;
}

TEST(Pacer, PollsThatFindNothingSleepToTheRefreshThenNapOnceTheScreenHasSettled) {
  Paced p;
  p.backend.Present();
  // The first empty poll does not sleep: it may be the only one.
  EXPECT_FALSE(p.machine.PollKey());
  EXPECT_TRUE(p.backend.sleeps.empty());
  // Polls hard on its heels sleep to the next refresh, no further, while the screen
  // has not yet stood still for half a second...
  EXPECT_FALSE(p.machine.PollKey());
  ASSERT_EQ(p.backend.sleeps.size(), 1u);
  EXPECT_LE(p.backend.sleeps[0], kRefresh + 1e-9);
  while (p.backend.now_ < 100.0 + IdleStreak::kSettle - 1e-3) p.machine.PollKey();
  for (double s : p.backend.sleeps) EXPECT_LE(s, kRefresh + 1e-9);
  // ...and once it has, with nothing to show and nothing sounding, they nap.
  p.backend.sleeps.clear();
  for (int i = 0; i < 3; ++i) p.machine.PollKey();
  EXPECT_NEAR(p.backend.sleeps.back(), IdleStreak::kIdleNap, 1e-9);
  EXPECT_GT(p.backend.rests, 0);
}

TEST(Pacer, ABackendWhoseFilesCannotChangeMayNapLonger) {
  HookBackend backend(1.0);
  Machine machine(backend, WithoutCard());
  while (backend.now_ < 100.0 + IdleStreak::kSettle + 0.1) machine.PollKey();
  machine.PollKey();
  EXPECT_NEAR(backend.sleeps.back(), 1.0, 1e-9);
}

TEST(Pacer, AKeyEndsANapAtOnceAndTheNextPollTakesIt) {
  Paced p;
  // Polled until the polls nap.
  for (int i = 0; i < 400; ++i) {
    p.machine.PollKey();
    if (!p.backend.sleeps.empty() && p.backend.sleeps.back() > IdleStreak::kIdleNap - 1e-9) break;
  }
  ASSERT_NEAR(p.backend.sleeps.back(), IdleStreak::kIdleNap, 1e-9);
  const double keyAt = p.backend.now_ + 0.05;
  p.backend.KeyAt(keyAt, Key{'c', 0x2E});
  std::optional<Key> key = p.machine.PollKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->code, 'c');
  EXPECT_DOUBLE_EQ(p.backend.now_, keyAt);
}

TEST(Pacer, AWatchedClockIsSleptOnUntilItsNextTick) {
  Paced p;
  // A busy wait on the clock: read, poll, read ...
  int64_t first = p.machine.TimeOfDayTicks();
  int64_t tick = first;
  int reads = 1;
  while (tick == first && reads < 1000) {
    p.machine.PollKey();
    tick = p.machine.TimeOfDayTicks();
    ++reads;
  }
  EXPECT_EQ(tick, first + 1);
  // A handful of reads, never thousands: each sleep ends at a refresh or the tick.
  EXPECT_LT(reads, 20);
  const double tickStart = (static_cast<double>(tick)) / kTicksPerSecond;
  EXPECT_GE(p.backend.StartTimeOfDay() + p.backend.now_, tickStart);
  EXPECT_LT(p.backend.StartTimeOfDay() + p.backend.now_, tickStart + 1e-3);
}

TEST(Pacer, AWaitForAKeyLooksOutsideAtLeastFourTimesASecond) {
  Paced p;
  p.backend.KeyAt(p.backend.now_ + 1.0, Key{' ', 0x39});
  p.machine.WaitForKeyDown();
  EXPECT_NEAR(Total(p.backend.sleeps), 1.0, 1e-9);
  for (double s : p.backend.sleeps) EXPECT_LE(s, Pacer::kLongestNap + 1e-9);
  // The key that ended the wait stays in the buffer.
  EXPECT_EQ(p.machine.keyboard().Size(), 1u);
}

TEST(Pacer, ALineEntryWaitsForItsKeyButNotPastAFrameThatIsDue) {
  Paced p;
  p.backend.ScreenChanged();
  p.backend.Present();
  EXPECT_EQ(p.backend.frames, 1);
  // A change just after a frame waits for the next refresh.
  p.backend.ScreenChanged();
  p.backend.KeyAt(p.backend.now_ + 0.6, Key{'a', 0x1E});
  Key key = p.machine.NextLineKey();
  EXPECT_EQ(key.code, 'a');
  EXPECT_EQ(p.backend.frames, 2);
  // The first sleep ended at the frame's deadline, not a quarter second later.
  ASSERT_FALSE(p.backend.sleeps.empty());
  EXPECT_LE(p.backend.sleeps.front(), kRefresh + 1e-9);
}

TEST(Pacer, ABusyDeviceIsSleptOnUntilItIsFree) {
  Paced p;
  p.backend.DeviceBusy(p.backend.now_ + 0.3);
  EXPECT_NEAR(Total(p.backend.sleeps), 0.3, 1e-9);
  // Free already: no sleep at all.
  p.backend.sleeps.clear();
  p.backend.DeviceBusy(p.backend.now_ - 1.0);
  EXPECT_TRUE(p.backend.sleeps.empty());
}

TEST(Pacer, TonesAreLetInBackToBackWithTheCallerAToneOrTwoAhead) {
  Paced p;
  const float tenth = 0.1f;  // of a tick: about 5.5 ms
  for (int i = 0; i < 10; ++i) p.machine.PlayTone(200 + 10 * i, tenth);
  ASSERT_EQ(p.backend.tones.size(), 10u);
  const double seconds = static_cast<double>(tenth) / kTicksPerSecond;
  for (size_t i = 1; i < p.backend.tones.size(); ++i) {
    const auto& tone = p.backend.tones[i];
    EXPECT_NEAR(tone.start, p.backend.tones[i - 1].start + seconds, 1e-9);
    EXPECT_NEAR(tone.seconds, seconds, 1e-9);
    // Let in no earlier than the moment before the tone two back ends.
    EXPECT_LE(tone.start - tone.now, 2 * seconds + ToneQueue::kMoment + 1e-9);
  }
  EXPECT_EQ(p.backend.tones[9].hz, 290);
}

TEST(Pacer, NoNapWhileACardBlockSounds) {
  Paced p;
  for (int i = 0; i < 100; ++i) p.machine.PollKey();
  // A second of sound: polls during it sleep a refresh at most.
  std::vector<uint8_t> block(11025, 128);
  double next = p.backend.PlayCardBlock(block, 11025, 1, 1.0);
  EXPECT_NEAR(next, p.backend.now_ + 1.0, 1e-9);
  p.backend.sleeps.clear();
  while (p.backend.now_ < next - 0.05) p.machine.PollKey();
  for (double s : p.backend.sleeps) EXPECT_LE(s, kRefresh + 1e-9);
}

// Keys from outside (a guest's, over the network) that have come by machine time `at`.
class OutsideKeys final : public Outside {
 public:
  explicit OutsideKeys(HookBackend& backend) : backend_(backend) {}
  void KeyAt(double at, Key key) { keys_.push_back({at, key}); }
  int looks = 0;

 private:
  bool Look(InputKind, const MachineLink& machine) override {
    ++looks;
    if (keys_.empty() || backend_.now_ < keys_.front().first) return false;
    machine.keyboard.KeyDown(keys_.front().second);
    keys_.erase(keys_.begin());
    return true;
  }
  HookBackend& backend_;
  std::vector<std::pair<double, Key>> keys_;
};

TEST(Pacer, AKeyFromOutsideEndsAWaitAndANapWithinTheLookingInterval) {
  Paced p;
  OutsideKeys outside(p.backend);
  p.backend.SetOutside(&outside);
  const double start = p.backend.now_;
  outside.KeyAt(start + 0.5, Key{' ', 0x39});
  p.machine.WaitForKeyDown();
  EXPECT_GE(p.backend.now_, start + 0.5);
  EXPECT_LE(p.backend.now_, start + 0.5 + Pacer::kLookOutsideEvery + 1e-9);
  EXPECT_EQ(p.machine.keyboard().Size(), 1u);
  p.machine.keyboard().Take();

  // An idle menu's polls nap, looking outside as they do; the poll after the key takes it.
  while (p.backend.now_ < start + 2.0) p.machine.PollKey();
  outside.KeyAt(p.backend.now_ + 0.1, Key{'q', 0x10});
  std::optional<Key> key;
  for (int i = 0; i < 1000 && !key; ++i) key = p.machine.PollKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->code, 'q');
  for (double s : p.backend.sleeps) EXPECT_LE(s, Pacer::kLongestNap + 1e-9);
  p.backend.SetOutside(nullptr);
}

TEST(Pacer, CatchingUpSleepsNotSoundsNotShowsNothingAndItsClockJumps) {
  Paced p;
  p.backend.CatchUp(true);
  const double start = p.backend.Now();
  p.backend.DeviceBusy(start + 0.3);
  EXPECT_NEAR(p.backend.Now(), start + 0.3, 1e-9);
  // Ten tones of a tick each: the caller is let in a tone or two ahead of their end.
  for (int i = 0; i < 10; ++i) p.machine.PlayTone(440, 1.0f);
  EXPECT_GT(p.backend.Now(), start + 0.3 + 7.0 / kTicksPerSecond);
  std::vector<uint8_t> block(11025, 128);
  const double before = p.backend.Now();
  EXPECT_NEAR(p.backend.PlayCardBlock(block, 11025, 1, 1.0), before + 1.0, 1e-9);
  p.backend.ScreenChanged();
  p.backend.Present();
  EXPECT_TRUE(p.backend.sleeps.empty());
  EXPECT_TRUE(p.backend.tones.empty());
  EXPECT_EQ(p.backend.frames, 0);
  p.backend.CatchUp(false);
  p.backend.now_ += 1.0;
  p.backend.Present();
  EXPECT_EQ(p.backend.frames, 1);
}

TEST(Pacer, AFollowedStreamIsTypedAsItComesNotAtItsPaceAndCountsThePollsBeforeIt) {
  Paced p;
  p.backend.FollowSteps(12 * 3600);
  const double start = p.backend.now_;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(p.machine.PollKey());
  std::string why;
  // Let three polls go by, typed at the fourth: those polls have gone already.
  auto step = ParseScriptLine("@poll+3~500.000 a", why);
  ASSERT_TRUE(step) << why;
  p.backend.Steps().Add(*step);
  ASSERT_NE(p.backend.Steps().Next(), nullptr);
  auto key = p.machine.PollKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->code, 'a');
  EXPECT_EQ(p.backend.Steps().Typed(), 1u);
  EXPECT_EQ(p.backend.Steps().Next(), nullptr);
  // Polls the stream lets by do not nap: the stream paces them; nor is the pace waited for.
  EXPECT_TRUE(p.backend.sleeps.empty());
  EXPECT_NEAR(p.backend.now_, start, 1e-9);
}

// A reading of the clock that a stream pins shows what the pin says, though the real
// clock runs on between the pin and the program's reading (by microseconds; a pin
// holds a millionth of a tick, about 55 nanoseconds).
TEST(Pacer, APinnedReadingShowsThePinThoughTheRealClockRunsOn) {
  Paced p;
  p.backend.FollowSteps(12 * 3600);
  p.backend.runsOn = 37e-6;
  std::string why;
  for (const char* line : {"@poll a", "@time 12:00:01.15+0.123456"}) {
    auto step = ParseScriptLine(line, why);
    ASSERT_TRUE(step) << why;
    p.backend.Steps().Add(*step);
  }
  ASSERT_TRUE(p.machine.PollKey());
  for (int read = 0; read < 2; ++read) {
    p.backend.ClockRead();
    const double reading = p.backend.StartTimeOfDay() + p.backend.Now();
    if (read == 0) EXPECT_EQ(ClockReadingLine(reading), "@time 12:00:01.15+0.123456");
    // Only the reading after the pin: the next one is the clock's own.
    else EXPECT_NE(ClockReadingLine(reading), "@time 12:00:01.15+0.123456");
  }
}

}  // namespace
}  // namespace gloam
