/*
 * Draws room codes from random bytes and turns typed ones into the plain form. A typed code is
 * cleaned up first and judged after, by the same check a caller can use alone.
 */
#include "protocol/room_code.h"

#include <array>
#include <cstdint>

#include "protocol/random_bytes.h"

namespace gloam::net {

std::optional<std::string> NewRoomCode() {
  // Each letter by rejection from one random byte, so every letter is as likely.
  const auto letters = static_cast<unsigned>(kCodeLetters.size());
  // The largest multiple of 11 within a byte's range: 256 / 11 * 11 = 253. Bytes 253 to 255 are
  // dropped, or H, K and L would come up 24 times in 256 against 23.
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
    // Dashes go before letters 4 and 8, counted from zero.
    if (i > 0 && i % 4 == 0) shown += '-';
    shown += code[i];
  }
  return shown;
}

}  // namespace gloam::net
