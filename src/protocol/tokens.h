// Seat tokens: what the relay hands a host and each follower, so that it can come back
// to its place after a dropped connection.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gloam::net {

// A token is this many lowercase hex digits (16 random bytes).
inline constexpr size_t kTokenDigits = 32;

// A random token, or nullopt without random bytes.
std::optional<std::string> NewToken();
// Whether `text` is a token: kTokenDigits lowercase hex digits.
bool IsToken(std::string_view text);

}  // namespace gloam::net
