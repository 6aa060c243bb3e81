// What the window remembers between runs: full screen or not, and the size of the
// window. A few lines of text in the user's configuration folder:
//
//   # Gloamwick's window, as it was last left
//   fullscreen = no
//   window = 1280x960
//   scaling = sharp
//   speak = no
//
// `scaling`: sharp (the largest whole multiple of the picture, then one smooth step
// to fill the window at 4:3) or integer (whole multiples only, black round them).
// `speak`: whether the window says what the game shows and waits for, through the
// desktop's speech service (the player writes it; --speak and --no-speak override it).
//
// A file that is broken or cannot be read is ignored, with one line on standard
// error; it never stops the game.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace gloam::desktop {

enum class Scaling { Sharp, Integer };

struct WindowSettings {
  bool fullScreen = false;
  // The window's size when not full screen; none: the window picks its own.
  int width = 0;
  int height = 0;
  Scaling scaling = Scaling::Sharp;
  bool speak = false;
  bool HasSize() const { return width > 0 && height > 0; }
  bool operator==(const WindowSettings&) const = default;
};

// The largest window side the file may name.
inline constexpr int kLargestWindowSide = 16384;

// The settings a file's text holds; nullopt with the reason (naming the line) when
// the text is broken. Blank lines and lines starting with '#' are skipped; keys
// the file leaves out keep their defaults.
std::optional<WindowSettings> ParseSettings(std::string_view text, std::string& why);
std::string FormatSettings(const WindowSettings& settings);

// A variable of the environment, or nullptr.
using EnvLookup = std::function<const char*(const char*)>;
EnvLookup ProcessEnvironment();

// $XDG_CONFIG_HOME/gloamwick/settings, else ~/.config/gloamwick/settings; empty
// when neither can be named.
std::filesystem::path SettingsPath(const EnvLookup& env);

// The settings in `path`; the defaults when there is no such file, and also when it
// is broken or unreadable, which `complaint` then says in one line (else empty).
WindowSettings LoadSettings(const std::filesystem::path& path, std::string& complaint);
// Writes the settings whole: a new file, on the disk before it is moved over the old
// one, so that a crash leaves one or the other. A symlink is written through (the file
// it names is replaced, the link stays); temporaries that earlier saves left when they
// were killed are removed. False with the reason, the system's own words included.
bool SaveSettings(const std::filesystem::path& path, const WindowSettings& settings, std::string& why);

}  // namespace gloam::desktop
