// The window's tie to its X display. When the X server goes away under a running
// game (killed, its connection cut), the X library says a line of its own and ends
// the process on the spot: the screenshot, the text dump and the window's settings
// would never be written. Watched, the loss is said in one line of ours and the run
// ends as if the window had been closed.
#pragma once

#include <string>

struct SDL_Window;

namespace gloam::desktop {

// The Wayland client library's own lines (such as a missing XDG_RUNTIME_DIR) are
// kept off the player's terminal: where no window can be opened, the window says so in
// one line of its own, with the reason this function returns (empty when it knows
// none). Called before the window is opened.
void QuietDisplayLibraries();
std::string DisplayTrouble();

class DisplayWatch {
 public:
  // Watches the display of `window` when it is an X display (nothing otherwise).
  void Watch(SDL_Window* window);
  // The display has gone: nothing more can be shown or typed.
  static bool Lost();
};

}  // namespace gloam::desktop
