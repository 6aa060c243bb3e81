// Relays inside the test's own process, for the sessions' Transport: a loopback relay
// that runs the relay's own room rules (relay::Rooms) between clients that are queues,
// and a scripted relay that answers with what the test gives it. With them the real
// sessions and the online backends meet faults of the stream in milliseconds.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/relay_client.h"
#include "protocol/messages.h"
#include "relay/rooms.h"

namespace gloam::testing {

// The relay's rules with the network taken out: every message a client sends is handed
// to the rooms at once, on the sender's thread, and what they send goes into the
// queues of the clients it is for.
class LoopbackRelay {
 public:
  explicit LoopbackRelay(relay::RelayLimits limits = {});
  ~LoopbackRelay();
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  // Connects a new client each time it is called.
  net::Transport Transport();
  // The connection the relay would send its `nth` message (1 the first) of `type` to
  // is cut instead, that message unsent. The relay sends steps, counts of polls,
  // readings and ends to followers only, so these cut a follower's connection.
  void CutAt(net::Type type, int nth);
  // Connections cut so (by CutAt), and connections made, so far.
  int Cuts() const;
  int Connections() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// A relay that answers each connection with messages the test wrote for it: the
// first of them `welcome` (or a refusal), then anything. A connection made past the
// last one written cannot be made.
class ScriptedRelay {
 public:
  // In a connection's frames: a frame that is no message at all (text that is not
  // UTF-8), which ends the connection as a socket's does.
  static const std::string kUnreadableFrame;
  struct Connection {
    std::vector<std::string> frames;  // whole messages, sent as they are
    bool staysOpen = false;           // else closed after the last frame
    // What the relay answers each message the client sends on this connection, if
    // anything (as a relay that answers pings, or refuses them, does).
    std::function<std::vector<std::string>(const std::string& sent)> answers = nullptr;
  };
  explicit ScriptedRelay(std::vector<Connection> connections);

  net::Transport Transport();
  // `frame` sent now on the latest connection, if it is open (as a relay tells of what
  // happens meanwhile).
  void Push(std::string frame);
  // What the clients sent, in order, each connection's after the one before.
  std::vector<std::string> Sent() const;
  int Connections() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// Messages as frames, each encoded.
std::vector<std::string> Frames(const std::vector<net::Message>& messages);

}  // namespace gloam::testing
