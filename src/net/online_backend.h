// The backends of playing together: each stands in front of the backend that really
// runs the machine (the headless one, or a real-time one: the window, the page) and
// adds what a room needs at the input points.
//
// The host's: a guest's key that has come is typed at the next input point, as a
// step of its own; every line the host's recorder writes goes out with the digest of
// the state it left, and the count of empty polls since the last step goes out as the
// polls go by.
//
// A follower's: the host's stream is its key script, taken in as it comes. It never
// lets a poll go by that the host has not let go by, waits at a wait or a line entry
// for the host's step there, and at the first reading of the clock after a step for
// the host's `@time` line; its own recorder writes the same lines, which are compared
// with the host's, digest and all.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "backends/headless/headless_backend.h"
#include "backends/realtime/pacer.h"
#include "machine/backend.h"
#include "net/online_session.h"
#include "net/state_digest.h"

namespace gloam::net {

// A follower's copy went another way than the host's: thrown out of a backend call;
// the runner replays from the start.
struct StreamMismatch {
  uint64_t line = 0;
  std::string why;
};
// A follower lost its room for good (the relay gone past coming back, kicked).
struct StreamLost {
  std::string why;
};

// What both kinds count of what the program sounds, for the digest.
class SoundCounter {
 public:
  void Tone(int hz) {
    ++count_.tones;
    count_.lastTone = hz;
  }
  void Block(size_t bytes) {
    ++count_.cardBlocks;
    count_.cardBytes += bytes;
  }
  const SoundCount& Count() const { return count_; }

 private:
  SoundCount count_;
};

// A line of a recording as two copies on different clocks write it alike: without
// its pace mark (`~SECONDS`) and a wait's or line entry's time (`@wait@SECONDS`).
std::string WithoutTimes(const std::string& line);

// The calls that both kinds pass on to the backend behind them as they are, and the
// digest of the machine's state.
class ForwardingBackend : public Backend {
 public:
  void Attach(const MachineLink& machine) override {
    link_.emplace(machine);
    inner_.Attach(machine);
  }
  double Now() override { return inner_.Now(); }
  double StartTimeOfDay() override { return inner_.StartTimeOfDay(); }
  bool ClockIsVirtual() const override { return inner_.ClockIsVirtual(); }
  void ClockRead() override { inner_.ClockRead(); }
  void DeviceBusy(double until) override { inner_.DeviceBusy(until); }
  int64_t TickRead(int64_t tick) override { return inner_.TickRead(tick); }
  bool TransferEnded(bool ended, double endsAt) override { return inner_.TransferEnded(ended, endsAt); }
  void Present() override { inner_.Present(); }
  void HoldFinalScreen() override { inner_.HoldFinalScreen(); }
  void PlayTone(int hz, double seconds) override {
    sound_.Tone(hz);
    inner_.PlayTone(hz, seconds);
  }
  double PlayCardBlock(std::span<const uint8_t> samples, double frameRate, int channels, double volume) override {
    sound_.Block(samples.size());
    return inner_.PlayCardBlock(samples, frameRate, channels, volume);
  }

 protected:
  explicit ForwardingBackend(Backend& inner) : inner_(inner) {}
  // The digest of the state the machine is in now.
  uint64_t Digest() { return digest_.Of(link_->screen, sound_.Count()); }

  Backend& inner_;
  std::optional<MachineLink> link_;

 private:
  SoundCounter sound_;
  StateDigest digest_;
};

// Keys of the guest's that come this close together are typed together at a host
// that waits for them.
inline constexpr std::chrono::milliseconds kTypedTogether{5};

class HostBackend final : public ForwardingBackend, private Pacer::Outside {
 public:
  // In front of the headless backend: guest keys become steps of its script, and once
  // its script is used up its polls wait a millisecond each (and its waits and line
  // entries up to `guestWait` seconds) for the guest's keys, unless only watchers have
  // come into the room.
  HostBackend(HeadlessBackend& inner, HostSession& session, double guestWait = 60);
  // In front of a real-time backend: the player's own keys are typed as ever, and a
  // guest's key that comes ends a wait or a rest there as a key of the player's would.
  HostBackend(Pacer& inner, HostSession& session);
  ~HostBackend() override;
  HostBackend(const HostBackend&) = delete;
  HostBackend& operator=(const HostBackend&) = delete;

  // Every line the recorder writes (the recorder's listener).
  void Line(const std::string& line);

  void InputPoint(InputKind kind) override;
  void WaitKeyDown() override;
  // What the program reads of the clock goes into the stream as it is read.
  int64_t TickRead(int64_t tick) override;
  bool TransferEnded(bool ended, double endsAt) override;

 private:
  // A guest key taken off the session, if one has come (waiting up to `wait`); with
  // `together`, once one has come, those that follow within kTypedTogether too.
  bool TakeGuestKey(std::chrono::milliseconds wait, bool together = false);
  // Types the guest keys held that this input point takes, at once; false when none is.
  bool TypeGuestKeys(InputKind kind);
  bool ScriptUsedUp() { return headless_ && !headless_->NextStep() && !headless_->KeysLeftOver(); }
  // The game is left to a guest who may still type.
  bool AwaitsGuest() { return ScriptUsedUp() && !session_.OnlyWatchers(); }
  // The real-time backend looks at the network: a guest's key is typed there.
  bool Look(InputKind kind, const MachineLink& machine) override;

  // Whether the network is looked at now: at most once a millisecond of real time at
  // polls, which come by the thousand a second on the virtual clock.
  bool TimeToLook();

  HeadlessBackend* headless_ = nullptr;
  Pacer* realtime_ = nullptr;
  Clock::time_point lastLook_{};
  HostSession& session_;
  double guestWait_ = 60;
  std::deque<NamedKey> guestKeys_;
  uint64_t emptyPolls_ = 0;
};

// A guest's keys from the moment each is sent to the moment the host's step that
// carries it is typed here, on the real clock: printed on standard error at the end
// when GLOAM_NET_STATS is set (bench/net_latency.py reads it).
class KeyLatency {
 public:
  KeyLatency();
  ~KeyLatency();
  KeyLatency(const KeyLatency&) = delete;
  KeyLatency& operator=(const KeyLatency&) = delete;
  void Sent();
  void Typed();

 private:
  bool enabled_ = false;
  std::deque<Clock::time_point> sent_;
  std::vector<double> seconds_;
};

class FollowerBackend final : public ForwardingBackend, private Pacer::Outside {
 public:
  // `guestScript`: keys this follower types as it follows (sent to the host, never
  // typed here), as a player types what they see: each step at the input point it aims
  // at among those where this copy has caught up with the host's stream.
  // The guest's steps are taken as they are sent, and outlive a replay from the start.
  FollowerBackend(HeadlessBackend& inner, FollowerSession& session, ScriptSteps& guestScript);
  // In front of a real-time backend, which types the stream's steps as they come:
  // what was streamed before is caught up without pacing or sound, then the stream is
  // followed live. The keys the player types go to the host (a watcher's nowhere);
  // `guestScript` is sent as above. One real-time backend may have one follower after
  // another (a replay from the start), never two at once.
  FollowerBackend(Pacer& inner, FollowerSession& session, ScriptSteps& guestScript);
  ~FollowerBackend() override;
  FollowerBackend(const FollowerBackend&) = delete;
  FollowerBackend& operator=(const FollowerBackend&) = delete;

  // Every line this follower's own recorder writes.
  void Line(const std::string& line);
  // Lines compared with the host's so far.
  uint64_t LinesChecked() const { return checked_; }
  // The first line that went another way than the host's, once all are compared.
  std::optional<StreamMismatch> Mismatch() {
    Compare();
    return mismatch_;
  }

  // Keys come in only as the stream's steps, each at its input point, as a script's do
  // on the virtual clock: the recorder writes them as such, whatever the clock.
  bool ClockIsVirtual() const override { return true; }
  void InputPoint(InputKind kind) override;
  void WaitKeyDown() override;
  void ClockRead() override;
  // The program reads what the host's program read at the same reading, whatever this
  // copy's own clock says: every wait on the clock ends here where it ended there.
  int64_t TickRead(int64_t tick) override;
  bool TransferEnded(bool ended, double endsAt) override;

 private:
  // The inner backend's script of steps.
  void AddStep(const ScriptStep& step);
  const ScriptStep* NextStep();
  uint64_t StepsTyped() const;

  // Hands the inner backend every line that has come and it does not have yet; true
  // when a step was among them.
  bool Feed();
  // Waits a little for more of the stream; throws StreamLost when the room is gone.
  void AwaitMore(InputKind kind);
  void Compare();
  void ThrowOnMismatch();
  // The host's run has ended here: nothing more will come for this input point.
  [[noreturn]] void HostEnded(InputKind kind);
  void SendGuestKeys(InputKind kind);
  // Sends the guest script's next step, key by key, and takes it off the script.
  void SendGuestStep();
  // The stream has stood still at a poll of this copy's for a while.
  void SendWhenStalled();
  // The inner backend's input point; counts the empty polls and the steps typed.
  void Delegate(InputKind kind);
  void NoteTyped();
  // The real-time backend looks at the network while it rests.
  bool Look(InputKind kind, const MachineLink& machine) override;

  bool TimeToLook();
  // The host's next reading of this kind, waiting for the stream to bring it.
  int64_t HostReading(RunsCursor& cursor, const ReadingRuns& (FollowerSession::*runs)() const);

  HeadlessBackend* headless_ = nullptr;
  Pacer* realtime_ = nullptr;
  FollowerSession& session_;
  RunsCursor ticks_;
  RunsCursor ends_;
  Clock::time_point lastLook_{};
  ScriptSteps& guest_;
  int guestPassed_ = 0;
  size_t fed_ = 0;
  // The line of each step handed over and not typed yet, and of the last one typed.
  std::deque<size_t> keyLines_;
  size_t lastTypedLine_ = 0;
  uint64_t typed_ = 0;
  bool readAfterStep_ = true;
  uint64_t emptyPolls_ = 0;
  struct OwnLine {
    std::string text;
    uint64_t digest;
  };
  std::vector<OwnLine> own_;
  size_t checked_ = 0;
  std::optional<StreamMismatch> mismatch_;
  Clock::time_point stalledSince_{};
  uint64_t stalledPolls_ = 0;
  size_t stalledLines_ = 0;
  KeyLatency latency_;
};

}  // namespace gloam::net
