// The page's keys as the PC keyboard would have typed them. A key event of the page
// names the physical key and what it means on the player's layout at once, so one
// event is one key-down: there is nothing to pair, as the window must.
#pragma once

#include <optional>
#include <string_view>

#include "machine/keyboard.h"

namespace gloam::web {

// Modifier state at a key-down.
enum KeyMods : unsigned {
  kModShift = 1,
  kModCtrl = 2,
  kModAlt = 4,
  kModMeta = 8,
};

struct KeyMeaning {
  enum Kind {
    Typed,       // `key` goes to the buffer
    Silent,      // a key-down that types nothing (Shift, Ctrl+letter, a dead accent ...)
    FullScreen,  // Alt+Enter or F11: the page's own key, never the program's
  };
  Kind kind = Silent;
  std::optional<Key> key;
};

// `code` names the physical key ("KeyA", "Enter", "Numpad8", "F11"); `key` is what
// it means with the layout and the locks ("a", "é", "Enter", and "ArrowUp" for the
// keypad's 8 with Num Lock off), both as the page's key events give them.
KeyMeaning MeanKeyDown(std::string_view code, std::string_view key, unsigned mods);

}  // namespace gloam::web
