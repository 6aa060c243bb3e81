/*
 * Picks a folder for screenshots, reserves a numbered file name in it and writes the picture
 * there. ScreenshotFolder only works out a path from the environment and the user-dirs file; it
 * creates nothing. SaveScreenshot makes that folder, has ClaimScreenshotName create an empty file,
 * then writes the PNG over it by name. Trouble with the wanted folder goes to `aside` and leads to
 * the current folder; trouble after that goes to `why` and ends the attempt.
 */
#include "backends/desktop/screenshots.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "machine/png_image.h"

namespace gloam::desktop {

namespace {

constexpr const char* kPrefix = "gloamwick-";
constexpr const char* kSuffix = ".png";
// The number in a name of ours, or -1.
long NumberOf(const std::string& name) {
  const size_t prefix = std::strlen(kPrefix), suffix = std::strlen(kSuffix);
  if (name.size() <= prefix + suffix || name.compare(0, prefix, kPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kSuffix) != 0)
    return -1;
  std::string digits = name.substr(prefix, name.size() - prefix - suffix);
  // At most nine digits, so the value fits even a 32-bit long and std::stol cannot throw. Longer
  // numbers are treated as foreign names.
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stol(digits);
}

std::string NameFor(long number) {
  char digits[24];
  // Four digits is a minimum width: 7 gives 0007, while 12345 keeps all five.
  std::snprintf(digits, sizeof digits, "%04ld", number);
  return std::string(kPrefix) + digits + kSuffix;
}

// The pictures folder as the desktop's user-dirs.dirs names it:
//   XDG_PICTURES_DIR="$HOME/Pictures"
std::filesystem::path PicturesFromUserDirs(const EnvLookup& env, const std::string& home) {
  std::filesystem::path file;
  const char* config = env("XDG_CONFIG_HOME");
  // Only an absolute path counts; a relative one is passed over as if the variable were unset.
  if (config != nullptr && config[0] == '/') {
    file = std::filesystem::path(config) / "user-dirs.dirs";
  } else if (!home.empty()) {
    file = std::filesystem::path(home) / ".config" / "user-dirs.dirs";
  } else {
    return {};
  }
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_PICTURES_DIR=\"";
  while (std::getline(in, line)) {
    // The key ends in the opening quote, so the length test makes sure that the final quote is a
    // second one and not that same character.
    if (line.compare(0, key.size(), key) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // "$HOME/Pictures" loses its first six characters, and "Pictures" is joined to `home`. Values
    // in neither this form nor absolute are skipped, and the search goes on.
    if (value.compare(0, 6, "$HOME/") == 0 && !home.empty()) return std::filesystem::path(home) / value.substr(6);
    if (!value.empty() && value[0] == '/') return value;
  }
  return {};
}

}  // namespace

std::filesystem::path ScreenshotFolder(const EnvLookup& env) {
  const char* pictures = env("XDG_PICTURES_DIR");
  if (pictures != nullptr && pictures[0] == '/') return std::filesystem::path(pictures) / "Gloamwick";
  const char* homeVar = env("HOME");
  std::string home = homeVar != nullptr && homeVar[0] == '/' ? homeVar : "";
  std::filesystem::path named = PicturesFromUserDirs(env, home);
  if (!named.empty()) return named / "Gloamwick";
  if (!home.empty()) return std::filesystem::path(home) / "Pictures" / "Gloamwick";
  return {};
}

std::optional<std::filesystem::path> ClaimScreenshotName(const std::filesystem::path& folder, std::string& why) {
  std::error_code ec;
  // Starting from 0 makes the first picture in an empty folder number 1; the -1 of foreign names
  // never wins. Gaps are not refilled: with 1 and 5 present, the next is 6.
  long highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    highest = std::max(highest, NumberOf(entry.path().filename().string()));
  }
  if (ec) {
    why = "cannot read " + folder.string() + ": " + ec.message();
    return std::nullopt;
  }
  // Another run may take a name between the look and the claim: then the next one.
  for (long number = highest + 1; number < highest + 1000; ++number) {
    std::filesystem::path path = folder / NameFor(number);
    // O_EXCL makes the check and the creation one step, so two runs cannot both get the same name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth another try; a cause such as missing permission would fail for
    // every number.
    if (errno != EEXIST) {
      why = "cannot create " + path.string() + ": " + std::strerror(errno);
      return std::nullopt;
    }
  }
  why = "no free name in " + folder.string();
  return std::nullopt;
}

std::optional<std::filesystem::path> SaveScreenshot(const Screen& screen, std::filesystem::path folder,
                                                    std::string& why, std::string& aside) {
  aside.clear();
  std::error_code ec;
  std::optional<std::filesystem::path> path;
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      aside = "cannot make " + folder.string() + ": " + ec.message();
    } else if (!std::filesystem::is_directory(folder, ec)) {
      aside = folder.string() + " is not a folder";
    } else {
      // The reason goes to `aside`, not `why`, since the current folder is still to be tried.
      path = ClaimScreenshotName(folder, aside);
    }
  }
  // Reached with `aside` empty when no folder was named, and then no notice is given.
  if (!path) {
    folder = std::filesystem::current_path(ec);
    if (ec) {
      why = "no folder to save in: " + ec.message();
      return std::nullopt;
    }
    if (!aside.empty()) aside = "the screenshot is in the current folder: " + aside;
    path = ClaimScreenshotName(folder, why);
    if (!path) return std::nullopt;
  }
  if (!WriteScreenPng(screen, path->string())) {
    why = "cannot write " + path->string();
    // Takes away the claimed file so that no empty or partial picture stays behind. The result in
    // `ec` is ignored, and `why` keeps the write failure.
    std::filesystem::remove(*path, ec);
    return std::nullopt;
  }
  return path;
}

}  // namespace gloam::desktop
