// A run that plays together, from the room's side, written once for every copy of the
// game (the native program, headless or in its window, and the page): the host's run
// with its room, and a follower's, which plays the host's stream (catching up, then
// live), compares every line with the host's, plays it again from the start when it
// went another way, gives up after kReplaysFromStart, and ends with the host's status.
// What differs from copy to copy (its backend, its machine's options, its outputs,
// what it tells its player) comes through a RoomCopy.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "machine/machine.h"
#include "machine/recorder.h"
#include "machine/script_steps.h"
#include "machine/stepped_backend.h"
#include "net/follower_backend.h"
#include "net/follower_session.h"
#include "net/host_session.h"

namespace gloam::net {

// The status of a run whose relay cannot be reached or whose room is gone.
inline constexpr int kRoomUnreachable = 5;
// The status of a run whose outputs could not be made or written.
inline constexpr int kRoomOutputFailed = 4;
// A follower that keeps going another way than the host gives up at the mismatch
// after so many plays of the stream (the first and the replays from the start).
inline constexpr int kReplaysFromStart = 3;
// A follower whose program has ended waits so long for the host's end at most (the
// host's program ended at the same place, and its end comes a moment behind).
inline constexpr auto kHostEndComes = std::chrono::seconds(10);

class RoomCopy {
 public:
  virtual ~RoomCopy() = default;
  virtual MachineOptions Options() = 0;
  // The game itself on the machine, to its end; the exit status.
  virtual int Run(Machine& machine) = 0;
  // The outputs of the run, written at its end; false when one could not be (said).
  virtual bool FinishOutputs(Machine& machine) = 0;
};

class HostCopy : public RoomCopy {
 public:
  // The outputs of the run, made as it starts, among them the recorder that writes
  // the host's lines (and the copy's own recording, if any), every line of which goes
  // to `stream`. False when one cannot be made (said).
  virtual bool StartOutputs(Machine& machine, KeyRecorder::LineListener stream) = 0;
};

class FollowerCopy : public RoomCopy {
 public:
  // The backend for one play of the stream, from the host's time of day; one play
  // after another may be given the same backend. nullptr with `error`.
  virtual SteppedBackend* Backend(double startTimeOfDay, std::string& error) = 0;
  // The outputs of the run, made as it starts: none of them a recorder, this copy's
  // recording being the host's lines. False when one cannot be made (said).
  virtual bool StartOutputs(Machine& machine) = 0;
  // Where the host's lines are written as this copy has checked them ("": nowhere),
  // and what is said when that fails.
  virtual std::string RecordingPath() = 0;
  virtual void RecordingFailed(const std::string& path, const std::string& why) = 0;
  // The play of the stream is over without its outputs, its machine about to go: the
  // stream plays again from the start.
  virtual void PlayedAgain(Machine& /*machine*/) {}
  // This copy went another way than the host's at `line` (1 the first); it plays the
  // stream again from the start unless it gives up.
  virtual void Mismatched(uint64_t line, const std::string& why, bool again) = 0;
  // The room is gone for this copy before the host's end.
  virtual void Lost(const std::string& why) = 0;
  // The host made this follower the guest or a watcher.
  virtual void RoleChanged(Role /*role*/) {}
  // The host's run ended with `status`, and this copy's with it. `over`: the visit
  // was over before this copy came to where the stream was (it played it through
  // without following it live), as when it joined after the host's end.
  virtual void HostEnded(int /*status*/, bool /*over*/) {}
};

// The host's run on `backend`, its stream going out through `session`; the run's
// status, which the followers end with too.
int HostRoom(HostSession& session, SteppedBackend& backend, HostCopy& copy);

// A follower's run; `guest` holds keys this copy types as a player would (sent to
// the host when its copy comes to where they aim, never typed here).
int FollowRoom(FollowerSession& session, FollowerCopy& copy, ScriptSteps& guest);

}  // namespace gloam::net
