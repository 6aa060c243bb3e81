// Code page 437, the character set of the PC's screen and keyboard, and the UTF-8
// that the world outside the machine writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gloam {

// Code page 437 bytes as UTF-8 text, for the trace and the text dump.
std::string Cp437ToUtf8(std::string_view bytes);
// The same for what the screen shows: control codes as the symbols drawn for them.
std::string Cp437ScreenToUtf8(std::string_view bytes);
// One Unicode character to its code page 437 byte, if the code page has it.
bool UnicodeToCp437(char32_t ch, uint8_t& out);

// The UTF-8 character of `text` at `pos`. On success `pos` moves past it; on
// failure (a broken or overlong sequence, a surrogate, past U+10FFFF) `pos` moves to
// the byte at which reading may resume, and false comes back.
bool NextUtf8(std::string_view text, size_t& pos, char32_t& ch);
// UTF-8 text as Unicode characters; malformed sequences are skipped.
std::vector<char32_t> DecodeUtf8(std::string_view text);

}  // namespace gloam
