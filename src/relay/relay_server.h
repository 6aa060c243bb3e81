// The relay on the network: a WebSocket server for the rooms (and, with a page folder,
// a plain HTTP server for the page), on threads of its own. Boost.Beast stays in
// relay_socket.cpp; this header is all that others see of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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
  // Blocks until SIGINT or SIGTERM, then stops.
  void RunUntilSignalled();
  void Stop();

  class Impl;

 private:
  explicit RelayServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace gloam::relay
