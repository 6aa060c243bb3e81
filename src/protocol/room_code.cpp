#include "net/room_code.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cmath>

#include "net/messages.h"

namespace gloam::net {

namespace {
// Random bytes from the kernel, or false.
bool RandomBytes(uint8_t* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}
}  // namespace

std::optional<std::string> NewRoomCode() {
  // Each letter by rejection from one random byte, so every letter is as likely.
  const auto letters = static_cast<unsigned>(kCodeLetters.size());
  const unsigned below = 256 / letters * letters;
  std::string code;
  while (code.size() < kCodeLength) {
    std::array<uint8_t, 32> bytes{};
    if (!RandomBytes(bytes.data(), bytes.size())) return std::nullopt;
    for (uint8_t b : bytes) {
      if (code.size() == kCodeLength) break;
      if (b < below) code += kCodeLetters[b % letters];
    }
  }
  return code;
}

std::optional<std::string> NewToken() {
  std::array<uint8_t, kTokenBytes / 2> bytes{};
  if (!RandomBytes(bytes.data(), bytes.size())) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (uint8_t b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

bool IsRoomCode(std::string_view code) {
  if (code.size() != kCodeLength) return false;
  for (char c : code)
    if (kCodeLetters.find(c) == std::string_view::npos) return false;
  return true;
}

std::optional<std::string> NormalizeRoomCode(std::string_view typed) {
  if (typed.size() > 64) return std::nullopt;
  std::string code;
  for (char c : typed) {
    if (c == '-' || c == ' ') continue;
    if (c == '0') c = 'O';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    code += c;
  }
  if (!IsRoomCode(code)) return std::nullopt;
  return code;
}

std::string ShowRoomCode(std::string_view code) {
  std::string shown;
  for (size_t i = 0; i < code.size(); ++i) {
    if (i > 0 && i % 4 == 0) shown += '-';
    shown += code[i];
  }
  return shown;
}

std::string RelayAddress::Show() const {
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

std::optional<RelayAddress> ParseRelayAddress(std::string_view text) {
  if (text.empty() || text.size() > 300) return std::nullopt;
  // ws://HOST:PORT/ is taken as HOST:PORT: the relay has one place for its rooms.
  if (text.substr(0, 5) == "ws://") text.remove_prefix(5);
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
  address.port = kDefaultRelayPort;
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
