// Keys by name, as key scripts write them ("a", "<Enter>", "<Up>", "<Shift>").
#pragma once

#include <cstdint>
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

// A key of a script step in four bytes, so that a long step costs little: its buffer
// entry, or which of the keys that enter nothing it is. Its name is made when asked.
struct ScriptKey {
  enum class Modifier : uint8_t { None, Shift, Ctrl, Alt };
  std::optional<Key> key;
  Modifier modifier = Modifier::None;

  static ScriptKey Of(const NamedKey& named);
  // As a script writes it: "a", "<Enter>", "<Shift>".
  std::string Name() const;
  operator NamedKey() const { return NamedKey{Name(), key}; }  // NOLINT: the same key
};

// The key of a name in angle brackets, without the brackets ("Enter", "F11", "lt").
std::optional<NamedKey> KeyByName(std::string_view name);
// The name of a buffer entry, as a script would write it.
std::string KeyName(const Key& key);

}  // namespace gloam
