// A backend that types a stream of steps: the headless one on its virtual clock, the
// window and the page at the steps' pace. A live recording is a shared keyboard, and
// this is all a room needs of the backend it stands in front of: the stream, and, on
// the real clock, the moments the backend rests, where something outside may bring
// keys. A backend on the virtual clock keeps the defaults: it never rests, and the
// room waits for what comes in its own calls.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "machine/backend.h"
#include "machine/room_board.h"
#include "machine/step_stream.h"

namespace gloam {

// Something besides the backend's own input that brings keys or steps (a room).
class Outside {
 public:
  virtual ~Outside() = default;
  // Asked at every input point, and now and then while the program rests at one. May
  // type keys into the machine; true when what came should end the rest (a key
  // typed, a step to type).
  virtual bool Look(InputKind kind, const MachineLink& machine) = 0;
};

class SteppedBackend : public Backend {
 public:
  // The steps this backend types, each at its input point.
  virtual StepStream& Steps() = 0;
  // Steps of the stream, or keys of a step already taken, are still to be typed.
  virtual bool Typing() { return !Steps().Empty(); }

  // ---- On the real clock; nothing on the virtual one ----
  // From now on the steps are a stream that comes as it goes, each typed at its input
  // point as soon as it is there; the run (a new machine) begins at `startTimeOfDay`.
  virtual void FollowSteps(double /*startTimeOfDay*/) {}
  // Catching up (a follower replaying what was streamed before it came): every wait
  // ends at once, nothing sounds and no frame is shown.
  virtual void CatchUp(bool /*on*/) {}
  virtual bool CatchingUp() const { return false; }
  // Lets the backend live a moment while the program waits for something from outside.
  virtual void Breathe(InputKind /*kind*/) {}
  // `outside` is looked at while the backend rests (nullptr: nothing is); `wakes`: it
  // wakes the backend's sleep itself (through Waker) when something comes.
  virtual void SetOutside(Outside* /*outside*/, bool /*wakes*/ = false) {}
  // A function that any thread may call to end the backend's sleep at once; empty
  // when the backend has none.
  virtual std::function<void()> Waker() { return {}; }
  // The keys the player types go to `divert` instead of the keyboard (a guest's go to
  // the host, a watcher's nowhere); nullptr gives them back to the keyboard.
  virtual void DivertKeys(std::function<void(const std::optional<Key>&)> /*divert*/) {}
  // A word about the room for the player (the window's title).
  virtual void ShowRoom(const std::string& /*text*/) {}
  // The room shown beside the game (the window's panel); nullptr: this backend shows
  // no more of the room than its word above.
  virtual RoomBoard* Board() { return nullptr; }
};

}  // namespace gloam
