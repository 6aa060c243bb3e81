// Keys by name, as key scripts write them ("a", "<Enter>", "<Up>", "<Shift>").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "machine/keyboard.h"

namespace gloam {

// A key as a script names it: its buffer entry, or none (Shift, Ctrl, Alt).
struct NamedKey {
  std::string name;
  std::optional<Key> key;
};

// The key of a name in angle brackets, without the brackets ("Enter", "F11", "lt").
std::optional<NamedKey> KeyByName(std::string_view name);
// The name of a buffer entry, as a script would write it.
std::string KeyName(const Key& key);

}  // namespace gloam
