// The machine in a window: SDL's window, keyboard, audio device and the real clock.
#pragma once

#include <memory>
#include <string>

#include "machine/backend.h"

namespace gloam {

// Opens the window and, where there is one, the audio device (without it the run is
// silent). Returns nullptr with a one-line reason when no window can be opened.
// The window shows the screen that was last passed to Present.
std::unique_ptr<Backend> CreateDesktopBackend(std::string& error);

}  // namespace gloam
