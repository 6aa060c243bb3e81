// Room codes: what a host reads out to a friend. Twelve letters from eleven whose names
// cannot be heard one for another: one of each group of names that rhyme (T of B C D
// E G P T V Z, K of A J K, X of F S X, M of M N, Y of I Y, U of Q U) and H, L, O, R,
// W. That is 11^12 codes, about 41.5 bits, drawn from the system's random source, and
// shown in three groups of four: `HKRW-LUXY-MOKR`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gloam::net {

inline constexpr std::string_view kCodeLetters = "HKLMORTUWXY";
inline constexpr size_t kCodeLength = 12;

// A new code from the system's random source (getrandom), in its plain form (twelve
// letters, no dashes). nullopt when the system gives no random bytes.
std::optional<std::string> NewRoomCode();

// A code as typed: any case, with or without dashes and spaces, a zero read as O.
// The plain form, or nullopt when it is not a code.
std::optional<std::string> NormalizeRoomCode(std::string_view typed);
// Whether `code` is in the plain form already.
bool IsRoomCode(std::string_view code);
// The plain form in groups of four, for people.
std::string ShowRoomCode(std::string_view code);

// A relay's address, HOST:PORT or HOST (the default port), HOST a name, an IPv4
// address or an IPv6 one in brackets; a path after it is not taken.
struct RelayAddress {
  std::string host;
  uint16_t port = 0;
  std::string Show() const;
};
inline constexpr uint16_t kDefaultRelayPort = 7717;
std::optional<RelayAddress> ParseRelayAddress(std::string_view text);

// CODE or CODE@RELAY, as --join and --watch take it. The relay is empty where none is
// named.
struct RoomAddress {
  std::string code;
  std::optional<RelayAddress> relay;
};
std::optional<RoomAddress> ParseRoomAddress(std::string_view text);

// A random token of kTokenBytes lowercase hex digits, which lets a host or a follower
// come back to its place after a dropped connection. nullopt without random bytes.
std::optional<std::string> NewToken();

}  // namespace gloam::net
