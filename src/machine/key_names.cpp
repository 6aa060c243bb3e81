#include "machine/key_names.h"

#include <array>

#include "machine/trace.h"

namespace gloam {

namespace {
struct Named {
  std::string_view name;
  uint8_t code;
  uint8_t scan;
  bool hasEntry;
};

// Character codes for keys that have one; code 0 and the scan code for the rest.
constexpr std::array<Named, 31> kNamed = {{
    {"Enter", 13, 28, true},  {"Esc", 27, 1, true},     {"Space", ' ', 57, true},
    {"Backspace", 8, 14, true}, {"Tab", 9, 15, true},   {"Up", 0, 72, true},
    {"Down", 0, 80, true},    {"Left", 0, 75, true},    {"Right", 0, 77, true},
    {"Home", 0, 71, true},    {"End", 0, 79, true},     {"PgUp", 0, 73, true},
    {"PgDn", 0, 81, true},    {"Ins", 0, 82, true},     {"Del", 0, 83, true},
    {"F1", 0, 59, true},      {"F2", 0, 60, true},      {"F3", 0, 61, true},
    {"F4", 0, 62, true},      {"F5", 0, 63, true},      {"F6", 0, 64, true},
    {"F7", 0, 65, true},      {"F8", 0, 66, true},      {"F9", 0, 67, true},
    {"F10", 0, 68, true},     {"F11", 0, 133, true},    {"F12", 0, 134, true},
    {"Shift", 0, 0, false},   {"Ctrl", 0, 0, false},    {"Alt", 0, 0, false},
    {"lt", '<', 0, true},
}};
}  // namespace

std::optional<NamedKey> KeyByName(std::string_view name) {
  for (const Named& n : kNamed) {
    if (n.name != name) continue;
    NamedKey out;
    out.name = "<" + std::string(n.name) + ">";
    if (n.hasEntry) out.key = Key{n.code, n.code ? uint8_t{0} : n.scan};
    return out;
  }
  return std::nullopt;
}

std::string KeyName(const Key& key) {
  for (const Named& n : kNamed) {
    if (!n.hasEntry) continue;
    if (key.code != 0 && n.code == key.code) return "<" + std::string(n.name) + ">";
    if (key.code == 0 && n.code == 0 && n.scan == key.scan) return "<" + std::string(n.name) + ">";
  }
  if (key.code == 0) return "<scan " + std::to_string(key.scan) + ">";
  return Cp437ToUtf8(std::string(1, static_cast<char>(key.code)));
}

}  // namespace gloam
