// The window's screenshot keys: the screen as the program drew it, saved as a PNG
// under a numbered name in the player's pictures folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "backends/desktop/desktop_settings.h"

namespace gloam {
class Screen;
}

namespace gloam::desktop {

// Where screenshots go: $XDG_PICTURES_DIR/Gloamwick, else the pictures folder that
// $XDG_CONFIG_HOME/user-dirs.dirs names (plus /Gloamwick), else ~/Pictures/Gloamwick;
// empty when none can be named (then the current folder is used).
std::filesystem::path ScreenshotFolder(const EnvLookup& env);

// Claims the next free name gloamwick-NNNN.png in `folder`, one past the highest
// number already there, by creating it empty: an earlier file is never overwritten,
// even by another run saving at the same moment.
std::optional<std::filesystem::path> ClaimScreenshotName(const std::filesystem::path& folder, std::string& why);

// Saves the showing screen in `folder` (ScreenshotFolder's, which the host names;
// made when missing; the current folder when none is named, or when it cannot be made
// or written, `aside` then saying why in one line, else empty). The file's path, or
// nullopt with the reason.
std::optional<std::filesystem::path> SaveScreenshot(const Screen& screen, std::filesystem::path folder,
                                                    std::string& why, std::string& aside);

}  // namespace gloam::desktop
