// The machine in a window: SDL's window, keyboard, audio device and the real clock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/backend.h"
#include "machine/key_script.h"

namespace gloam {

struct DesktopOptions {
  // A key script to type into the window (see replay.h); none: the player types.
  std::vector<ScriptStep> steps;
  // The time of day at which the run begins; without it, the real one.
  std::optional<double> startTimeOfDay;
};

// Opens the window and, where there is one, the audio device (without it the run is
// silent). Returns nullptr with a one-line reason when no window can be opened.
// The window shows the screen that was last passed to Present.
std::unique_ptr<Backend> CreateDesktopBackend(std::string& error, DesktopOptions options = {});

}  // namespace gloam
