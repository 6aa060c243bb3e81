#include "backends/web/web_keys.h"

#include <array>
#include <vector>

#include "machine/cp437.h"
#include "machine/scan_codes.h"

namespace gloam::web {

namespace {

KeyMeaning Typed(uint8_t code, uint8_t scan = 0) { return {KeyMeaning::Typed, Key{code, scan}}; }
KeyMeaning Extended(uint8_t scan) { return Typed(0, scan); }
constexpr KeyMeaning kSilent{KeyMeaning::Silent, std::nullopt};

struct NamedKey {
  std::string_view name;
  KeyMeaning meaning;
};

// The keys with a name rather than a character. Older browsers' names stand beside
// today's. Every other named key (Shift, Control, Alt, CapsLock, Dead, Clear for the
// keypad's 5 ...) goes down and types nothing.
const std::array<NamedKey, 32> kNamedKeys = {{
    {"Enter", Typed(kEnter)},         {"Escape", Typed(kEscape)},
    {"Esc", Typed(kEscape)},          {"Backspace", Typed(kBackspace)},
    {"Tab", Typed(kTab)},             {"ArrowUp", Extended(kScanUp)},
    {"Up", Extended(kScanUp)},        {"ArrowDown", Extended(kScanDown)},
    {"Down", Extended(kScanDown)},    {"ArrowLeft", Extended(kScanLeft)},
    {"Left", Extended(kScanLeft)},    {"ArrowRight", Extended(kScanRight)},
    {"Right", Extended(kScanRight)},  {"Home", Extended(kScanHome)},
    {"End", Extended(kScanEnd)},      {"PageUp", Extended(kScanPgUp)},
    {"PageDown", Extended(kScanPgDn)}, {"Insert", Extended(kScanIns)},
    {"Delete", Extended(kScanDel)},   {"Del", Extended(kScanDel)},
    {"F1", Extended(kScanF1)},        {"F2", Extended(kScanF1 + 1)},
    {"F3", Extended(kScanF1 + 2)},    {"F4", Extended(kScanF1 + 3)},
    {"F5", Extended(kScanF1 + 4)},    {"F6", Extended(kScanF1 + 5)},
    {"F7", Extended(kScanF1 + 6)},    {"F8", Extended(kScanF1 + 7)},
    {"F9", Extended(kScanF1 + 8)},    {"F10", Extended(kScanF1 + 9)},
    {"F12", Extended(kScanF12)},      {"Spacebar", Typed(' ')},
}};

}  // namespace

KeyMeaning MeanKeyDown(std::string_view code, std::string_view key, unsigned mods) {
  if (code == "F11") return {KeyMeaning::FullScreen, std::nullopt};
  if ((code == "Enter" || code == "NumpadEnter") && (mods & kModAlt)) return {KeyMeaning::FullScreen, std::nullopt};

  std::vector<char32_t> chars = DecodeUtf8(key);
  if (chars.size() != 1) {
    for (const NamedKey& named : kNamedKeys) {
      if (named.name == key) return named.meaning;
    }
    return kSilent;
  }
  // Ctrl with a letter, or the Command key, types nothing, as in the window; Ctrl
  // with Alt is how some systems report AltGr, whose character counts.
  if ((mods & kModMeta) || ((mods & kModCtrl) && !(mods & kModAlt))) return kSilent;
  char32_t ch = chars.front();
  uint8_t cp437 = 0;
  if (ch < 0x20 || ch == 0x7F || !UnicodeToCp437(ch, cp437) || cp437 == 0) return kSilent;
  return Typed(cp437);
}

}  // namespace gloam::web
