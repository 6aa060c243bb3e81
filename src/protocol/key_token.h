// The key of a key message: one key as the key scripts name it. The relay checks that
// a guest's key is one, and the host types it; both ask here.
#pragma once

#include <optional>
#include <string_view>

#include "machine/key_names.h"

namespace gloam::net {

// One key as the key scripts name it: one character of code page 437 in UTF-8, or a
// name in angle brackets (`<Enter>`, `<Shift>`). False for anything else.
bool IsKeyToken(std::string_view token);

// A key message's key as the keyboard takes it, or nullopt when it is no key.
std::optional<NamedKey> KeyFromToken(std::string_view token);

}  // namespace gloam::net
