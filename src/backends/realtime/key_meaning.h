// What a key-down of the window or the page means to the PC keyboard, in the terms
// both share; each maps its own events into them (desktop/key_map.h, web/web_keys.h).
#pragma once

#include <optional>

#include "machine/keyboard.h"

namespace gloam {

// Modifier state at a key-down, independent of the window system and the browser.
enum KeyMods : unsigned {
  kModShift = 1,
  kModCtrl = 2,
  kModAlt = 4,
  kModNumLock = 8,  // the window's: the keypad's digits are digits
  kModMeta = 16,    // the page's: the Command or Windows key, whose shortcuts are the browser's
};

// What a key-down means before its text (if any) is known.
struct KeyMeaning {
  enum Kind {
    Typed,       // `key` goes to the buffer now (Enter, Escape, cursor keys ...)
    Silent,      // a key-down that types nothing (Shift, Ctrl, Alt, Caps Lock, Ctrl+letter, a dead accent ...)
    Text,        // the window's: the character follows as text input
    FullScreen,  // Alt+Enter or F11: the window's or the page's own key, never the program's
    Screenshot,  // Ctrl+F5 or F12: the window's own key too
  };
  Kind kind = Silent;
  std::optional<Key> key;
};

}  // namespace gloam
