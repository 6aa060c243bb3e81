// The window's keys as the PC keyboard types them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "backends/desktop/key_map.h"
#include "machine/cp437.h"
#include "machine/machine.h"

namespace gloam::desktop {
namespace {

// Checks how window key events become the key codes of a PC. MeanKeyDown sorts a scancode and its
// modifiers into a kind, with a key when one is known at once. KeyPairer joins key-downs to the
// text that arrives after them: KeyDown, then Text if there is any, then EndOfEvents to settle
// keys whose text never came, and Take to remove the settled keys in order. An empty entry is a
// key that went down but types nothing. This helper looks keys up by name and fails the test on an
// unknown one.
int Scan(const char* name) {
  int code = ScancodeFromName(name);
  EXPECT_GE(code, 0) << "no key named " << name;
  return code;
}

using Keys = std::vector<std::optional<Key>>;

// A character key carries its code page 437 byte and no scan code; an extended key, below, has
// character 0 and is told apart by its scan code.
Key Ch(uint8_t code) { return Key{code, 0}; }
Key Ext(uint8_t scan) { return Key{0, scan}; }

TEST(DesktopKeys, KeysWithoutTextTypeTheirCodes) {
  struct Case {
    const char* name;
    unsigned mods;
    Key key;
  };
  // Function keys count up from 59, so F5 is 59 + 4 = 63. Shift leaves Tab at 9, and Ctrl leaves
  // Escape at 27.
  const Case cases[] = {
      {"Return", 0, Ch(13)},       {"Keypad Enter", 0, Ch(13)}, {"Escape", 0, Ch(27)},
      {"Backspace", 0, Ch(8)},     {"Tab", 0, Ch(9)},           {"Tab", kModShift, Ch(9)},
      {"Up", 0, Ext(72)},          {"Down", 0, Ext(80)},        {"Left", 0, Ext(75)},
      {"Right", 0, Ext(77)},       {"Home", 0, Ext(71)},        {"End", 0, Ext(79)},
      {"PageUp", 0, Ext(73)},      {"PageDown", 0, Ext(81)},    {"Insert", 0, Ext(82)},
      {"Delete", 0, Ext(83)},      {"F1", 0, Ext(59)},          {"F5", 0, Ext(63)},
      {"F10", 0, Ext(68)},         {"Escape", kModCtrl, Ch(27)},
      // Num Lock off: the keypad is a second set of cursor keys.
      {"Keypad 8", 0, Ext(72)},    {"Keypad 2", 0, Ext(80)},    {"Keypad 4", 0, Ext(75)},
      {"Keypad 6", 0, Ext(77)},    {"Keypad 7", 0, Ext(71)},    {"Keypad 1", 0, Ext(79)},
      {"Keypad 9", 0, Ext(73)},    {"Keypad 3", 0, Ext(81)},    {"Keypad 0", 0, Ext(82)},
      {"Keypad .", 0, Ext(83)},
  };
  for (const Case& c : cases) {
    KeyMeaning meaning = MeanKeyDown(Scan(c.name), c.mods);
    EXPECT_EQ(meaning.kind, KeyMeaning::Typed) << c.name;
    EXPECT_EQ(meaning.key, std::optional<Key>(c.key)) << c.name;
  }
}

TEST(DesktopKeys, EveryOtherKeyIsSilentTextOrTheWindowsOwn) {
  struct Case {
    const char* name;
    unsigned mods;
    KeyMeaning::Kind kind;
  };
  // The modifiers decide: Keypad 8 is the cursor key above without Num Lock but text with it, and
  // Return types 13 unless Alt is held.
  const Case cases[] = {
      {"Left Shift", 0, KeyMeaning::Silent},      {"Right Shift", kModShift, KeyMeaning::Silent},
      {"Left Ctrl", 0, KeyMeaning::Silent},       {"Right Ctrl", 0, KeyMeaning::Silent},
      {"Left Alt", 0, KeyMeaning::Silent},        {"Right Alt", 0, KeyMeaning::Silent},
      {"CapsLock", 0, KeyMeaning::Silent},        {"Keypad 5", 0, KeyMeaning::Silent},
      {"A", 0, KeyMeaning::Text},                 {"A", kModShift, KeyMeaning::Text},
      {"1", 0, KeyMeaning::Text},                 {"Space", 0, KeyMeaning::Text},
      {"Keypad 8", kModNumLock, KeyMeaning::Text}, {"Keypad .", kModNumLock, KeyMeaning::Text},
      {"F11", 0, KeyMeaning::FullScreen},         {"F11", kModShift, KeyMeaning::FullScreen},
      {"Return", kModAlt, KeyMeaning::FullScreen}, {"Keypad Enter", kModAlt, KeyMeaning::FullScreen},
      {"F12", 0, KeyMeaning::Screenshot},         {"F12", kModShift, KeyMeaning::Screenshot},
      {"F5", kModCtrl, KeyMeaning::Screenshot},   {"F5", kModCtrl | kModShift, KeyMeaning::Screenshot},
  };
  for (const Case& c : cases) {
    KeyMeaning meaning = MeanKeyDown(Scan(c.name), c.mods);
    EXPECT_EQ(meaning.kind, c.kind) << c.name << " mods " << c.mods;
    // Even a text key has no key yet, as its character depends on the layout and comes with the
    // text event.
    EXPECT_EQ(meaning.key, std::nullopt) << c.name;
  }
}

TEST(DesktopKeys, EachPhysicalKeyIsOneKeyDownInOrder) {
  KeyPairer pairer;
  // Shift, then a capital: the key event and its text make one key-down.
  pairer.KeyDown(Scan("Left Shift"), 0);
  pairer.KeyDown(Scan("A"), kModShift);
  EXPECT_EQ(pairer.Take(), (Keys{std::nullopt}));  // the letter waits for its text
  pairer.Text("A");
  // A cursor key that goes down before a letter's text has come stays behind it.
  pairer.KeyDown(Scan("B"), 0);
  // Up is known at once, yet it must queue behind the B, or fast typing would change order.
  pairer.KeyDown(Scan("Up"), 0);
  pairer.Text("b");
  pairer.EndOfEvents();
  // Shift is missing here because the earlier Take already removed it.
  EXPECT_EQ(pairer.Take(), (Keys{Ch('A'), Ch('b'), Ext(72)}));
  EXPECT_FALSE(pairer.Waiting());
}

TEST(DesktopKeys, TextIsCodePage437AndWhatItLacksTypesNothing) {
  KeyPairer pairer;
  pairer.KeyDown(Scan("E"), 0);
  // Two UTF-8 bytes but one character, 130 in code page 437.
  pairer.Text("\xC3\xA9");  // é
  pairer.KeyDown(Scan("E"), 0);
  pairer.Text("\xE2\x82\xAC");  // the euro sign: no such character on the PC
  pairer.KeyDown(Scan("Space"), 0);
  pairer.Text(" ");
  pairer.EndOfEvents();
  // The euro key keeps its place as an empty entry, so it still counts as a key pressed.
  EXPECT_EQ(pairer.Take(), (Keys{Ch(130), std::nullopt, Ch(' ')}));
}

TEST(DesktopKeys, KeysThatNeverGetTextStillGoDownOnce) {
  KeyPairer pairer;
  // Ctrl+C and a dead accent bring no text; the accented letter after it does.
  pairer.KeyDown(Scan("Left Ctrl"), 0);
  pairer.KeyDown(Scan("C"), kModCtrl);
  // Settles the C as typing nothing. Doing so after each round of events makes the á below go to
  // the A key and not to an earlier one.
  pairer.EndOfEvents();
  pairer.KeyDown(Scan("'"), 0);
  pairer.EndOfEvents();
  pairer.KeyDown(Scan("A"), 0);
  pairer.Text("\xC3\xA1");  // á
  pairer.EndOfEvents();
  EXPECT_EQ(pairer.Take(), (Keys{std::nullopt, std::nullopt, std::nullopt, Ch(160)}));
}

TEST(DesktopKeys, TextWithoutAKeyCountsAsKeysOfItsOwn) {
  KeyPairer pairer;
  // One text event may hold several characters, and each becomes a key without waiting for
  // EndOfEvents.
  pairer.Text("ab");  // an input method's commit
  EXPECT_EQ(pairer.Take(), (Keys{Ch('a'), Ch('b')}));
}

TEST(DesktopKeys, WindowKeysNeverReachTheBuffer) {
  KeyPairer pairer;
  // KeyDown returns the kind, so that the caller can act on the window's own keys, which are not
  // queued.
  EXPECT_EQ(pairer.KeyDown(Scan("Left Alt"), 0), KeyMeaning::Silent);
  EXPECT_EQ(pairer.KeyDown(Scan("Return"), kModAlt), KeyMeaning::FullScreen);
  EXPECT_EQ(pairer.KeyDown(Scan("F11"), 0), KeyMeaning::FullScreen);
  EXPECT_EQ(pairer.KeyDown(Scan("F12"), 0), KeyMeaning::Screenshot);
  EXPECT_EQ(pairer.KeyDown(Scan("F5"), kModCtrl), KeyMeaning::Screenshot);
  pairer.EndOfEvents();
  EXPECT_EQ(pairer.Take(), (Keys{std::nullopt}));  // only the Alt key went down
  // Without Ctrl, F5 is the PC's F5.
  pairer.KeyDown(Scan("F5"), 0);
  EXPECT_EQ(pairer.Take(), (Keys{Ext(63)}));
}

TEST(DesktopKeys, RepeatedKeysTypeAgain) {
  KeyPairer pairer;
  // A held key arrives as further key-downs with no release between them, and each one must type.
  for (int i = 0; i < 3; ++i) {
    pairer.KeyDown(Scan("X"), 0);
    pairer.Text("x");
    pairer.KeyDown(Scan("Down"), 0);
  }
  EXPECT_EQ(pairer.Take(), (Keys{Ch('x'), Ext(80), Ch('x'), Ext(80), Ch('x'), Ext(80)}));
}

TEST(DesktopKeys, Utf8DecodingSkipsMalformedBytes) {
  // C3 A9 gives 3 * 64 + 0x29 = 0xE9.
  EXPECT_EQ(DecodeUtf8("a\xC3\xA9z"), (std::vector<char32_t>{'a', 0xE9, 'z'}));
  EXPECT_EQ(DecodeUtf8("\xF0\x9F\x98\x80"), (std::vector<char32_t>{0x1F600}));
  // The byte that breaks a sequence is kept as a character of its own. The literal is split
  // because b is a hex digit and would otherwise join the escape.
  EXPECT_EQ(DecodeUtf8("a\xC3" "b"), (std::vector<char32_t>{'a', 'b'}));     // cut short
  // These two bytes would spell 0x2F, a slash, which fits in one byte.
  EXPECT_EQ(DecodeUtf8("\xC0\xAF" "c"), (std::vector<char32_t>{'c'}));       // overlong
  // Would decode to 0xD800, half of a UTF-16 pair and no character.
  EXPECT_EQ(DecodeUtf8("\xED\xA0\x80" "d"), (std::vector<char32_t>{'d'}));   // surrogate
  // 0x80 can only continue a sequence, and 0xFF never occurs in UTF-8.
  EXPECT_EQ(DecodeUtf8("\x80\xFF" "e"), (std::vector<char32_t>{'e'}));       // stray bytes
}

}  // namespace
}  // namespace gloam::desktop
