/*
 * Writes random bytes as hex text, and checks such text by its length and digits; capitals are
 * refused.
 */
#include "protocol/tokens.h"

#include <array>
#include <cstdint>

#include "protocol/random_bytes.h"

namespace gloam::net {

std::optional<std::string> NewToken() {
  std::array<uint8_t, kTokenDigits / 2> bytes{};
  if (!RandomBytes(bytes.data(), bytes.size())) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (uint8_t b : bytes) {
    // High half first: 0x3f becomes "3f", so 16 bytes fill the 32 digits.
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

bool IsToken(std::string_view text) {
  if (text.size() != kTokenDigits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace gloam::net
