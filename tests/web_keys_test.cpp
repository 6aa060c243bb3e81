// The page's keys as the PC keyboard types them.
#include <gtest/gtest.h>

#include <optional>

#include "backends/web/web_keys.h"

namespace gloam::web {
namespace {

// A key that types a character: its code fills the first field and the scan code stays 0.
Key Ch(uint8_t code) { return Key{code, 0}; }
// A key without a character, such as an arrow: character 0 marks it, and the scan code tells which
// key it is, as the PC BIOS reports them.
Key Ext(uint8_t scan) { return Key{0, scan}; }

TEST(WebKeys, KeysTypeWhatTheWindowTypes) {
  struct Case {
    const char* code;
    const char* key;
    unsigned mods;
    // This one field sets both expectations of a row: a key means Typed with that key, nullopt
    // means Silent with no key.
    std::optional<Key> typed;
  };
  // Several rows share a physical key and differ only in text or modifiers, to pin down which of
  // them decides. Numpad8 types '8' or Up by its text alone, and Q gives '@' with Ctrl+Alt but
  // nothing with Meta. The accented letter expects 130, its place in the PC's code page 437, not
  // its Unicode number.
  const Case cases[] = {
      {"KeyA", "a", 0, Ch('a')},
      {"KeyA", "A", kModShift, Ch('A')},
      {"Digit1", "!", kModShift, Ch('!')},
      {"Space", " ", 0, Ch(' ')},
      {"KeyE", "\xC3\xA9", 0, Ch(130)},             // é on a French layout
      {"KeyE", "\xE2\x82\xAC", kModCtrl | kModAlt, std::nullopt},  // AltGr+E: the euro sign, not on the PC
      {"KeyQ", "@", kModCtrl | kModAlt, Ch('@')},   // AltGr as Ctrl+Alt counts
      {"Enter", "Enter", 0, Ch(13)},
      {"NumpadEnter", "Enter", 0, Ch(13)},
      {"Escape", "Escape", kModCtrl, Ch(27)},
      {"Backspace", "Backspace", 0, Ch(8)},
      {"Tab", "Tab", kModShift, Ch(9)},
      {"ArrowUp", "ArrowUp", 0, Ext(72)},
      {"ArrowDown", "Down", 0, Ext(80)},            // an older browser's name
      {"ArrowLeft", "ArrowLeft", 0, Ext(75)},
      {"ArrowRight", "ArrowRight", 0, Ext(77)},
      {"Home", "Home", 0, Ext(71)},
      {"End", "End", 0, Ext(79)},
      {"PageUp", "PageUp", 0, Ext(73)},
      {"PageDown", "PageDown", 0, Ext(81)},
      {"Insert", "Insert", 0, Ext(82)},
      {"Delete", "Delete", 0, Ext(83)},
      {"F1", "F1", 0, Ext(59)},
      {"F10", "F10", 0, Ext(68)},
      {"F12", "F12", 0, Ext(134)},
      // The keypad follows Num Lock, which the browser has already applied.
      {"Numpad8", "8", 0, Ch('8')},
      {"Numpad8", "ArrowUp", 0, Ext(72)},
      {"NumpadDecimal", "Delete", 0, Ext(83)},
      {"Numpad5", "Clear", 0, std::nullopt},
      // Keys that go down and type nothing.
      {"ShiftLeft", "Shift", kModShift, std::nullopt},
      {"ControlLeft", "Control", kModCtrl, std::nullopt},
      {"AltLeft", "Alt", kModAlt, std::nullopt},
      {"CapsLock", "CapsLock", 0, std::nullopt},
      {"BracketLeft", "Dead", 0, std::nullopt},
      {"KeyC", "c", kModCtrl, std::nullopt},
      {"KeyQ", "q", kModMeta, std::nullopt},
      {"Unknown", "Unidentified", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    KeyMeaning meaning = MeanKeyDown(c.code, c.key, c.mods);
    // EXPECT lets the loop go on after a mismatch, so the code and key text are printed to tell
    // which row failed.
    EXPECT_EQ(meaning.kind, c.typed ? KeyMeaning::Typed : KeyMeaning::Silent) << c.code << " " << c.key;
    EXPECT_EQ(meaning.key, c.typed) << c.code << " " << c.key;
  }
}

// F11 counts with or without Shift, while either Enter needs Alt, since plain Enter types 13 in
// the table above. The last line makes sure that Alt+Enter does not hand the game a key as well.
TEST(WebKeys, FullScreenKeysAreThePagesOwn) {
  EXPECT_EQ(MeanKeyDown("F11", "F11", 0).kind, KeyMeaning::FullScreen);
  EXPECT_EQ(MeanKeyDown("F11", "F11", kModShift).kind, KeyMeaning::FullScreen);
  EXPECT_EQ(MeanKeyDown("Enter", "Enter", kModAlt).kind, KeyMeaning::FullScreen);
  EXPECT_EQ(MeanKeyDown("NumpadEnter", "Enter", kModAlt).kind, KeyMeaning::FullScreen);
  EXPECT_EQ(MeanKeyDown("Enter", "Enter", kModAlt).key, std::nullopt);
}

}  // namespace
}  // namespace gloam::web
