#include "protocol/key_token.h"

#include <cstdint>

#include "machine/cp437.h"

namespace gloam::net {

std::optional<NamedKey> KeyFromToken(std::string_view token) {
  if (token.size() >= 3 && token.front() == '<' && token.back() == '>')
    return KeyByName(token.substr(1, token.size() - 2));
  size_t pos = 0;
  char32_t ch;
  uint8_t code = 0;
  // One character, one that the keyboard can type (a space is <Space>).
  if (!(NextUtf8(token, pos, ch) && pos == token.size() && ch > ' ' && UnicodeToCp437(ch, code) && code > ' ' &&
        code != 0x7f))
    return std::nullopt;
  NamedKey key;
  key.key = Key{code, 0};
  key.name = KeyName(*key.key);
  return key;
}

bool IsKeyToken(std::string_view token) { return KeyFromToken(token).has_value(); }

}  // namespace gloam::net
