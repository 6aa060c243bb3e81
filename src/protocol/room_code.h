// Room codes: what a host reads out to a friend. Twelve letters from eleven whose names
// cannot be heard one for another: one of each group of names that rhyme (T of B C D
// E G P T V Z, K of A J K, X of F S X, M of M N, Y of I Y, U of Q U) and H, L, O, R,
// W. That is 11^12 codes, about 41.5 bits, drawn from the system's random source, and
// shown in three groups of four: `HKRW-LUXY-MOKR`.
#pragma once

#include <cstddef>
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

}  // namespace gloam::net
