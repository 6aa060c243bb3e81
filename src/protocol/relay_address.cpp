#include "protocol/relay_address.h"

#include "protocol/room_code.h"

namespace gloam::net {

namespace {
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}
}  // namespace

std::string RelayAddress::Show() const {
  // Built forward, each part appended: GCC 12's optimiser warns (falsely) of an
  // overlap where a prefix is put before a string moved into a sum.
  std::string shown;
  if (tls != (port == kTlsRelayPort)) shown = tls ? "wss://" : "ws://";
  bool bracketed = host.find(':') != std::string::npos;
  if (bracketed) shown += '[';
  shown += host;
  if (bracketed) shown += ']';
  shown += ':';
  shown += std::to_string(port);
  return shown;
}

std::optional<RelayAddress> ParseRelayAddress(std::string_view text) {
  if (text.empty() || text.size() > 300) return std::nullopt;
  // ws://HOST:PORT/ is taken as HOST:PORT: the relay has one place for its rooms. The
  // scheme, where one is named, says whether it is reached over TLS; the port where
  // none is (443 is the proxy's, and nothing else there speaks plain WebSocket).
  std::optional<bool> scheme;
  if (text.substr(0, 5) == "ws://") {
    scheme = false;
    text.remove_prefix(5);
  } else if (text.substr(0, 6) == "wss://") {
    scheme = true;
    text.remove_prefix(6);
  }
  if (auto slash = text.find('/'); slash != std::string_view::npos) text = text.substr(0, slash);
  RelayAddress address;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    address.host = std::string(text.substr(1, close - 1));
    if (address.host.find(':') == std::string::npos) return std::nullopt;  // brackets hold IPv6 only
    for (char c : address.host)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
        return std::nullopt;
    text.remove_prefix(close + 1);
    if (!text.empty()) {
      if (text.front() != ':') return std::nullopt;
      port = text.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    size_t colon = text.find(':');
    address.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    if (address.host.empty()) return std::nullopt;
    for (char c : address.host)
      if (!IsHostChar(c)) return std::nullopt;
    if (address.host.front() == '-' || address.host.front() == '.') return std::nullopt;
  }
  // No host name is longer (253 in DNS, less for an address).
  if (address.host.size() > 253) return std::nullopt;
  address.port = scheme == true ? kTlsRelayPort : kDefaultRelayPort;
  if (!port.empty()) {
    if (port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    address.port = static_cast<uint16_t>(value);
  }
  address.tls = scheme.value_or(address.port == kTlsRelayPort);
  return address;
}

std::optional<RoomAddress> ParseRoomAddress(std::string_view text) {
  RoomAddress room;
  size_t at = text.find('@');
  auto code = NormalizeRoomCode(text.substr(0, at));
  if (!code) return std::nullopt;
  room.code = *code;
  if (at != std::string_view::npos) {
    room.relay = ParseRelayAddress(text.substr(at + 1));
    if (!room.relay) return std::nullopt;
  }
  return room;
}

}  // namespace gloam::net
