// The machine in a window: SDL's window, keyboard, audio device and the real clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/stepped_backend.h"
#include "machine/script_steps.h"

namespace gloam {

struct DesktopOptions {
  // A key script to type into the window (see realtime/replay.h); none: the player types.
  ScriptSteps steps;
  // The time of day at which the run begins; without it, the real one.
  std::optional<double> startTimeOfDay;
  // What the host knows of the world: where the window's settings are kept (empty:
  // nowhere), where the screenshot keys save (empty: the current folder), and the
  // window's icon, `iconSize` pixels square, row by row, 0xAARRGGBB (empty: none).
  std::filesystem::path settingsPath;
  std::filesystem::path screenshotFolder;
  std::span<const uint32_t> icon;
  int iconSize = 0;
  // Standard output carries something else (the trace): the window's own lines, such
  // as "screenshot saved", go to standard error.
  bool standardOutputTaken = false;
};

// Opens the window and, where there is one, the audio device (without it the run is
// silent). Returns nullptr with a one-line reason when no window can be opened.
// The window shows the screen that was last passed to Present.
std::unique_ptr<SteppedBackend> CreateDesktopBackend(std::string& error, DesktopOptions options = {});

}  // namespace gloam
