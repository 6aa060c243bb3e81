// A follower's backend: the host's stream is the steps its inner backend types, taken
// in as they come. It never lets a poll go by that the host has not let go by, waits
// at a wait or a line entry for the host's step there, and at the first reading of
// the clock after a step for the host's `@time` line; the program reads the host's
// clock instead of its own; and its own recorder writes the same lines as the host's,
// which are compared with the host's, digest and all.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "machine/script_steps.h"
#include "net/follower_session.h"
#include "net/forwarding_backend.h"

namespace gloam::net {

// A follower's copy went another way than the host's: thrown out of a backend call;
// the follower replays from the start.
struct StreamMismatch {
  uint64_t line = 0;
  std::string why;
};
// A follower lost its room for good (the relay gone past coming back, kicked).
struct StreamLost {
  std::string why;
};

// A line of a recording as two copies on different clocks write it alike: without
// its pace mark (`~SECONDS`) and a wait's or line entry's time (`@wait@SECONDS`).
std::string WithoutTimes(const std::string& line);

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
  std::deque<std::chrono::steady_clock::time_point> sent_;
  std::vector<double> seconds_;
};

class FollowerBackend final : public ForwardingBackend, private Outside {
 public:
  // `guestScript`: keys this follower types as it follows (sent to the host, never
  // typed here), as a player types what they see: each step at the input point it aims
  // at among those where this copy has caught up with the host's stream.
  // The guest's steps are taken as they are sent, and outlive a replay from the start.
  // The inner backend types the stream's steps as they come. On the real clock, what
  // was streamed before is caught up without pacing or sound, then the stream is
  // followed live, and the keys the player types go to the host (a watcher's
  // nowhere). One backend may have one follower after another (a replay from the
  // start), never two at once.
  FollowerBackend(SteppedBackend& inner, FollowerSession& session, ScriptSteps& guestScript);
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

  StepStream& steps_;
  FollowerSession& session_;
  RunsCursor ticks_;
  RunsCursor ends_;
  std::chrono::steady_clock::time_point lastLook_{};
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
  std::chrono::steady_clock::time_point stalledSince_{};
  uint64_t stalledPolls_ = 0;
  size_t stalledLines_ = 0;
  KeyLatency latency_;
};

}  // namespace gloam::net
