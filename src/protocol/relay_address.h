// Where a relay is, and which room at it: what --host, --join, --watch and --listen
// take, and what the page is handed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gloam::net {

// A relay's address, HOST:PORT or HOST (the default port), HOST a name, an IPv4
// address or an IPv6 one in brackets; a path after it is not taken. A relay behind a
// reverse proxy that holds a certificate is reached over TLS: one named on port 443,
// or as wss://HOST[:PORT] on any port (443 where none is named). ws://HOST[:PORT]
// names a plain relay on any port, 443 too.
struct RelayAddress {
  std::string host;
  uint16_t port = 0;
  bool tls = false;
  // What reads back as this address: HOST:PORT, or with the scheme where the port
  // does not say it (wss://HOST:PORT, ws://HOST:443).
  std::string Show() const;
};
inline constexpr uint16_t kDefaultRelayPort = 7717;
inline constexpr uint16_t kTlsRelayPort = 443;
std::optional<RelayAddress> ParseRelayAddress(std::string_view text);

// CODE or CODE@RELAY, as --join and --watch take it. The relay is empty where none is
// named.
struct RoomAddress {
  std::string code;
  std::optional<RelayAddress> relay;
};
std::optional<RoomAddress> ParseRoomAddress(std::string_view text);

}  // namespace gloam::net
