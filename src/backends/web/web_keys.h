// The page's keys as the PC keyboard would have typed them. A key event of the page
// names the physical key and what it means on the player's layout at once, so one
// event is one key-down: there is nothing to pair, as the window must.
#pragma once

#include <string_view>

#include "backends/realtime/key_meaning.h"

namespace gloam::web {

// `code` names the physical key ("KeyA", "Enter", "Numpad8", "F11"); `key` is what
// it means with the layout and the locks ("a", "é", "Enter", and "ArrowUp" for the
// keypad's 8 with Num Lock off), both as the page's key events give them; `mods` holds
// KeyMods bits (Shift, Ctrl, Alt, Meta). The meaning is Typed, Silent or FullScreen.
KeyMeaning MeanKeyDown(std::string_view code, std::string_view key, unsigned mods);

}  // namespace gloam::web
