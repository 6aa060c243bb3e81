/*
 * Translates between key names in scripts and keyboard buffer entries, both ways through one
 * table. KeyByName searches it by name and KeyName by code or scan code, while ScriptKey packs the
 * result small and rebuilds the name on request.
 */
#include "machine/key_names.h"

#include <array>

#include "machine/cp437.h"
#include "machine/scan_codes.h"

namespace gloam {

namespace {
// Without hasEntry the key puts nothing in the buffer, and its zero code and scan must not be
// matched.
struct Named {
  std::string_view name;
  uint8_t code;
  uint8_t scan;
  bool hasEntry;
};

// Character codes for keys that have one; code 0 and the scan code for the rest.
constexpr std::array<Named, 31> kNamed = {{
    {"Enter", kEnter, kScanEnter, true},
    {"Esc", kEscape, kScanEsc, true},
    {"Space", ' ', kScanSpace, true},
    {"Backspace", kBackspace, kScanBackspace, true},
    {"Tab", kTab, kScanTab, true},
    {"Up", 0, kScanUp, true},
    {"Down", 0, kScanDown, true},
    {"Left", 0, kScanLeft, true},
    {"Right", 0, kScanRight, true},
    {"Home", 0, kScanHome, true},
    {"End", 0, kScanEnd, true},
    {"PgUp", 0, kScanPgUp, true},
    {"PgDn", 0, kScanPgDn, true},
    {"Ins", 0, kScanIns, true},
    {"Del", 0, kScanDel, true},
    {"F1", 0, kScanF1, true},
    {"F2", 0, kScanF1 + 1, true},
    {"F3", 0, kScanF1 + 2, true},
    {"F4", 0, kScanF1 + 3, true},
    {"F5", 0, kScanF1 + 4, true},
    {"F6", 0, kScanF1 + 5, true},
    {"F7", 0, kScanF1 + 6, true},
    {"F8", 0, kScanF1 + 7, true},
    {"F9", 0, kScanF1 + 8, true},
    {"F10", 0, kScanF1 + 9, true},
    {"F11", 0, kScanF11, true},
    {"F12", 0, kScanF12, true},
    {"Shift", 0, 0, false},
    {"Ctrl", 0, 0, false},
    {"Alt", 0, 0, false},
    {"lt", '<', 0, true},
}};

// "<Name>", appended piece by piece: GCC 12 sees a false overlap in "<" + std::string.
std::string Bracketed(std::string_view name) {
  std::string text = "<";
  text += name;
  text += '>';
  return text;
}

}  // namespace

std::optional<NamedKey> KeyByName(std::string_view name) {
  for (const Named& n : kNamed) {
    if (n.name != name) continue;
    NamedKey out;
    out.name = Bracketed(n.name);
    // A key with a character code gets scan 0, the same form as a character typed plainly in a
    // script; Up has code 0 and keeps its scan code.
    if (n.hasEntry) out.key = Key{n.code, n.code ? uint8_t{0} : n.scan};
    return out;
  }
  return std::nullopt;
}

ScriptKey ScriptKey::Of(const NamedKey& named) {
  ScriptKey key;
  key.key = named.key;
  if (!named.key) {
    // The names compared carry their brackets because KeyByName adds them. A key without an entry
    // that is neither Ctrl nor Alt counts as Shift.
    key.modifier = named.name == "<Ctrl>" ? Modifier::Ctrl : named.name == "<Alt>" ? Modifier::Alt : Modifier::Shift;
  }
  return key;
}

std::string ScriptKey::Name() const {
  if (key) return KeyName(*key);
  switch (modifier) {
    case Modifier::Ctrl: return "<Ctrl>";
    case Modifier::Alt: return "<Alt>";
    default: return "<Shift>";
  }
}

std::string KeyName(const Key& key) {
  for (const Named& n : kNamed) {
    // Otherwise an entry with code 0 and scan 0 would be named <Shift> instead of <scan 0>.
    if (!n.hasEntry) continue;
    // The scan code is ignored once there is a character code, so '<' comes out as <lt>, which a
    // script can read back.
    if (key.code != 0 && n.code == key.code) return Bracketed(n.name);
    if (key.code == 0 && n.code == 0 && n.scan == key.scan) return Bracketed(n.name);
  }
  if (key.code == 0) {
    std::string scan = "scan ";
    scan += std::to_string(key.scan);
    return Bracketed(scan);
  }
  return Cp437ToUtf8(std::string(1, static_cast<char>(key.code)));
}

}  // namespace gloam
