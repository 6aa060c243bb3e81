// The relay on the network: a WebSocket server for the rooms (and, with a page folder,
// a plain HTTP server for the page), on threads of its own. Boost.Beast stays in
// relay_socket.cpp; this header is all that others see of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "relay/relay_admin.h"
#include "relay/rooms.h"

namespace gloam::relay {

struct RelayOptions {
  // Loopback unless told otherwise: a relay for the world is a choice, not a default.
  std::string address = "127.0.0.1";
  uint16_t port = 7717;  // 0: any free port (Port() tells which)
  std::optional<std::filesystem::path> page;
  RelayLimits limits;
  // The key the tokens are signed with (see token_signer.h); without one, a key of
  // random bytes that dies with the server, so that a server started again knows
  // none of the tokens before.
  std::optional<TokenKey> key;
  // Threads that read and write the sockets (the rooms' rules run one message at a time
  // whatever the count).
  unsigned threads = 1;
  // Connections one address may hold open at once, pages' included (0: no bound).
  size_t connectionsPerAddress = 64;
  // A connection that has sent no request (HTTP) or no message of the protocol
  // (WebSocket) this long after it opened is closed: silent connections must not
  // hold the descriptors real hosts need.
  double silentSeconds = 10;
  // A WebSocket connection that has sent nothing at all this long is taken for gone
  // (a path gone silent), and closed: its seat is kept as any dropped one's. A quiet
  // connection is pinged every half of it, and has that half to answer, which every
  // WebSocket client does by itself as it reads (a browser's network thread, the
  // native client's own): 2 s, past the worst round trip of a live path and the 1.5 s
  // the native client gives the relay's own pong. The current copies are never quiet
  // that long (a ping of their own every 2 s). A host whose path went silent is said
  // gone to its followers 2 to 4 s after its last word.
  double quietSeconds = 4;
  // What the relay holds for its rooms, at most: half for the streams kept (the
  // rooms' maxHeldBytes), half for the messages waiting to be sent, of which the
  // slowest readers are dropped when they pass it.
  size_t memoryBytes = 256u << 20;
  // Pages of other origins than the relay's own (its --page) whose WebSocket
  // connections are let in ("https://example.org"). Clients that name no origin
  // (the native program) are always let in.
  std::vector<std::string> allowOrigins;
  // Addresses of reverse proxies trusted to name their players' addresses in
  // X-Forwarded-For ("127.0.0.1"): from them, the per-address limits (failed joins,
  // connections, rooms) hold for the address named. From anyone else the header is
  // ignored.
  std::vector<std::string> trustedProxies;
  // The operator's health and metrics (relay_admin.h), on an address of their own;
  // none without one.
  std::optional<std::string> adminAddress;
  uint16_t adminPort = 0;  // 0: any free port (AdminPort() tells which)
  // Where the operator's log lines go (rooms opened and closed, refusals of note, the
  // stop), one at a time, without their newline; nowhere without it.
  std::function<void(const std::string&)> log;
  // How long a relay told to stop waits for what it said to go out before it closes
  // what is left.
  double stopSeconds = 3;
};

class RelayServer {
 public:
  // Listening, on threads of its own, once this returns; nullptr with `error` when
  // the address cannot be had.
  static std::unique_ptr<RelayServer> Start(const RelayOptions& options, std::string& error);
  // Stops the server and waits for its threads.
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  uint16_t Port() const;
  // WebSocket connections open now.
  size_t Connections() const;
  // Bytes the relay holds for its rooms now: the streams kept and the messages
  // waiting to be sent.
  size_t HeldBytes() const;
  // The admin address's port, 0 without one.
  uint16_t AdminPort() const;
  // What the relay carries now, as its metrics show it.
  RelayStats Stats() const;
  // Blocks until SIGINT or SIGTERM, then stops as Drain does.
  void RunUntilSignalled();
  // Takes no more connections or rooms, tells every connection that the relay is
  // stopping and closes it, waits for them to go (options' stopSeconds at most), and
  // stops.
  void Drain();
  void Stop();

  class Impl;

 private:
  explicit RelayServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace gloam::relay
