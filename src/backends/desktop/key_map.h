// The window's keys as the PC keyboard would have typed them. One physical key-down
// is one key-down on our keyboard: a character key arrives from the window system
// twice (the key itself, then its text), and the two are paired here.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "backends/realtime/key_meaning.h"
#include "machine/keyboard.h"

namespace gloam::desktop {

// `scancode` is the window system's physical key number (USB usage numbering); `mods`
// holds KeyMods bits (Shift, Ctrl, Alt, Num Lock).
KeyMeaning MeanKeyDown(int scancode, unsigned mods);

// The window system's key number for one of its key names ("Up", "Return", "F11",
// "Keypad 8", "Left Shift", "A"); -1 when there is no such key.
int ScancodeFromName(const char* name);

// Pairs key-downs with the text they produce and hands out exactly one key-down for
// every physical key, in the order the keys went down.
class KeyPairer {
 public:
  // A key went down. Returns what it meant; the window's own keys (FullScreen,
  // Screenshot) are not handed out.
  KeyMeaning::Kind KeyDown(int scancode, unsigned mods);
  // Text arrived. Each character completes the oldest key-down still waiting for its
  // text; text with no key-down behind it (an input method, a paste) counts as a
  // key-down of its own. Characters code page 437 lacks type nothing.
  void Text(std::string_view utf8);
  // The window system has delivered everything it had: a key-down still waiting for
  // text will get none (Ctrl+letter, a dead key) and types nothing.
  void EndOfEvents();
  // The key-downs that are complete, oldest first.
  std::vector<std::optional<Key>> Take();
  bool Waiting() const;

 private:
  struct Slot {
    bool waitingForText = false;
    std::optional<Key> key;
  };
  std::deque<Slot> slots_;
};

}  // namespace gloam::desktop
