// Tokens the relay can check without having kept them. Each token is signed with the
// relay's key (HMAC-SHA256, cut to fit the protocol's 32 hex digits), so a relay that
// is started again with the same key still knows a room's host from a stranger, and
// each follower's seat and role, though it kept nothing of the room.
//
// A host's token is the signature of its room's code. A follower's token holds its
// seat, its role and when the relay gave it that role (milliseconds of the wall
// clock), then the signature of those and the room's code: 2 + 6 + 8 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/messages.h"

namespace gloam::relay {

using TokenKey = std::array<uint8_t, 32>;

// A follower's place as its token says it.
struct SeatClaim {
  uint32_t seat = 0;          // 1 to kMostSeat
  net::Role role = net::Role::Watcher;  // Guest or Watcher
  uint64_t roleSinceMs = 0;   // when the relay gave it that role
};

// The highest seat a token can hold.
inline constexpr uint32_t kMostSeat = 0xffff;
// Milliseconds a token can hold (47 bits: past the year 6000).
inline constexpr uint64_t kMostTokenMs = (uint64_t{1} << 47) - 1;

class TokenSigner {
 public:
  explicit TokenSigner(const TokenKey& key) : key_(key) {}
  // A signer with a key of random bytes that only this process knows.
  static TokenSigner WithRandomKey();

  std::string HostToken(std::string_view code) const;
  bool IsHostToken(std::string_view code, std::string_view token) const;
  // `claim.seat` at most kMostSeat, `claim.roleSinceMs` at most kMostTokenMs.
  std::string SeatToken(std::string_view code, const SeatClaim& claim) const;
  // The claim a token holds, when this relay's key signed it for this room.
  std::optional<SeatClaim> ReadSeatToken(std::string_view code, std::string_view token) const;

 private:
  TokenKey key_;
};

// The key kept in `path`: read when the file is there (it must hold exactly the key's
// 32 bytes), else made of random bytes and written to a new file only its owner may
// read (mode 0600). Nullopt with `error` (one sentence) when neither can be done.
std::optional<TokenKey> LoadOrMakeKey(const std::filesystem::path& path, std::string& error);

}  // namespace gloam::relay
