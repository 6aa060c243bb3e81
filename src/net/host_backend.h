// The host's backend: in front of the backend that runs the host's game, it types a
// guest's keys that have come at the next input point, as a step of their own; every
// line the host's recorder writes goes out with the digest of the state it left, and
// the count of empty polls since the last step goes out as the polls go by, and what
// the program reads of its clock as it reads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

#include "machine/key_names.h"
#include "net/forwarding_backend.h"
#include "net/host_session.h"

namespace gloam::net {

// Keys of the guest's that come this close together are typed together at a host
// that waits for them.
inline constexpr std::chrono::milliseconds kTypedTogether{5};

class HostBackend final : public ForwardingBackend, private Outside {
 public:
  // On the virtual clock, guest keys become steps of the inner backend's stream, and
  // once its own steps are used up its polls wait a millisecond each (and its waits
  // and line entries up to `guestWait` seconds) for the guest's keys, unless only
  // watchers have come into the room. On the real clock, the player's own keys are
  // typed as ever, and a guest's key that comes ends a wait or a rest there as a key
  // of the player's would.
  HostBackend(SteppedBackend& inner, HostSession& session, double guestWait = 60);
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
  // On the virtual clock, with nothing left to type but what the guest sends: waits
  // for the guest's keys, up to `guestWait` seconds.
  void AwaitGuest();
  // Types the guest keys held that this input point takes, at once; false when none is.
  bool TypeGuestKeys(InputKind kind);
  // The game is left to a guest who may still type.
  bool AwaitsGuest() { return !inner_.Typing() && !session_.OnlyWatchers(); }
  // The real-time backend looks at the network: a guest's key is typed there.
  bool Look(InputKind kind, const MachineLink& machine) override;
  // Counts an empty poll, for the stream.
  void PollWentBy(InputKind kind);

  // Whether the network is looked at now: at most once a millisecond of real time at
  // polls, which come by the thousand a second on the virtual clock.
  bool TimeToLook();

  std::chrono::steady_clock::time_point lastLook_{};
  HostSession& session_;
  double guestWait_ = 60;
  std::deque<NamedKey> guestKeys_;
  uint64_t emptyPolls_ = 0;
};

// Whether the network is looked at now (at most once a millisecond); `last` is when
// it last was.
bool TimeToLook(std::chrono::steady_clock::time_point& last);

}  // namespace gloam::net
