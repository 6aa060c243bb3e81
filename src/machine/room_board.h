// What a copy playing together shows its player of the room beside the game: the
// code and the relay to join it on, who sits where, short notices as people come and
// go and as the connection drops and comes back, the round trip; and, for a host, the
// orders its player gives the room from there. The host's run fills it from its
// session; a backend that can show it (the window's room panel) implements it, and
// any other keeps nothing of it. Each call may come on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace gloam {

class RoomBoard {
 public:
  // Who this copy is in the room.
  enum class Self { Host, Guest, Watcher };
  // Who sits in a seat, as the host hears it: the second player, a watcher, or nobody
  // now (left, dropped or sent away).
  enum class Sitter { Guest, Watcher, Gone };

  virtual ~RoomBoard() = default;

  // The room is open (a host's) or joined (a follower's): its code in groups of four,
  // and what the others type to come in, CODE@RELAY.
  virtual void Room(const std::string& code, const std::string& joinWith, Self self) = 0;
  // The host made this follower the second player or a watcher.
  virtual void Role(Self self) = 0;
  // A host's: who sits in `seat` now.
  virtual void Seat(uint32_t seat, Sitter sitter) = 0;
  // This copy's own connection to the relay dropped (false) or is back (true).
  virtual void Link(bool up) = 0;
  // A follower's: the host's connection dropped (false) or is back (true).
  virtual void HostState(bool back) = 0;
  // The latest round trip to the room, in milliseconds.
  virtual void RoundTrip(int milliseconds) = 0;
  // Anything else worth a short notice, in a few words.
  virtual void Notice(const std::string& text) = 0;
  // A host's orders from the board: `promote` makes the follower in `seat` the second
  // player, else it is sent away. Called on the backend's own thread.
  virtual void OnOrder(std::function<void(bool promote, uint32_t seat)> order) = 0;
};

}  // namespace gloam
