// Keys by name, as key scripts write them ("a", "<Enter>", "<Up>", "<Shift>").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "machine/keyboard.h"

namespace gloam {

// A key as a script names it: its buffer entry, or none (Shift, Ctrl, Alt). Four
// bytes, so that a long step costs little; the name is made when it is asked for.
struct NamedKey {
  enum class Modifier : uint8_t { None, Shift, Ctrl, Alt };
  std::optional<Key> key;
  Modifier modifier = Modifier::None;  // which key that enters nothing it is

  // As a script writes it: "a", "<Enter>", "<Shift>".
  std::string Name() const;
};

// The key of a name in angle brackets, without the brackets ("Enter", "F11", "lt").
std::optional<NamedKey> KeyByName(std::string_view name);
// The name of a buffer entry, as a script would write it.
std::string KeyName(const Key& key);

}  // namespace gloam
