/*
 * Turns the window's settings into a few "key = value" lines and back, and keeps them in a file.
 * Loading checks that the path is a regular file of modest size, reads it whole and parses it; one
 * bad line rejects the entire text, so the caller gets either everything the file says or plain
 * defaults with a complaint. Saving resolves symlinks, clears old temporaries, writes and syncs a
 * new file in the target's folder, then renames it over the target. That order is what keeps a
 * half-written file from ever standing under the real name. The system-call helpers pass their
 * failure reason through errno, so it must be read before another call changes it.
 */
#include "backends/desktop/desktop_settings.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace gloam::desktop {

namespace {

// Far more than the file ever holds; anything larger is not our file.
constexpr std::uintmax_t kLargestFile = 64 * 1024;

// Only spaces and tabs count as blank here; the line parser takes off a carriage return before
// calling this. Text of nothing but blanks gives an empty view. The result points into the
// caller's text and lives no longer than it.
std::string_view Trim(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A piece of the file fit to stand in a message: printable ASCII, not too long.
std::string Shown(std::string_view text) {
  std::string shown;
  for (char ch : text.substr(0, 40)) shown += (ch >= 0x20 && ch < 0x7F) ? ch : '?';
  if (text.size() > 40) shown += "...";
  return shown;
}

// Compares without regard to ASCII case, but folds only `text`: `word` must already be lower case
// or it can never match.
bool Lower(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != word[i]) return false;
  }
  return true;
}

// Three outcomes: nullopt means the word is not a switch at all, which the caller must keep apart
// from a valid "no".
std::optional<bool> ParseSwitch(std::string_view value) {
  for (const char* yes : {"yes", "true", "on", "1"})
    if (Lower(value, yes)) return true;
  for (const char* no : {"no", "false", "off", "0"})
    if (Lower(value, no)) return false;
  return std::nullopt;
}

std::optional<int> ParseSide(std::string_view digits) {
  // The digit check comes first because from_chars would take a leading minus sign. It also
  // refuses blanks, so "1280 x 960" is rejected while "1280x960" passes.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too large for an int ends here with an out-of-range error, before the limits below
  // are looked at.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value < 1 || value > kLargestWindowSide) return std::nullopt;
  return value;
}

// Unset, empty and relative values all come back as nullptr, so a caller needs one test before it
// tries the next variable.
const char* AbsoluteOrNull(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  // Relative paths in these variables are to be ignored.
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

}  // namespace

std::optional<WindowSettings> ParseSettings(std::string_view text, std::string& why) {
  WindowSettings settings;
  bool sawFullScreen = false, sawWindow = false, sawScaling = false, sawSpeak = false;
  int number = 0;
  while (!text.empty()) {
    // Counts blank and comment lines too, so the number in a message matches what an editor shows.
    ++number;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still parsed: `end` is npos, substr takes the rest, and the
    // empty remainder ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    // Splits at the first '=': "window = 1280x960" gives the key "window" and the value "1280x960"
    // once trimmed. Any later '=' stays in the value and is judged there.
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      why = where + "no '=' in \"" + Shown(line) + "\"";
      return std::nullopt;
    }
    std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    // Keys must match exactly, case included, though the words given as values may be in either
    // case.
    if (key == "fullscreen") {
      auto on = ParseSwitch(value);
      // A repeated key is refused even when both values agree, and the repeat is what gets
      // reported if the second value is bad as well.
      if (!on || sawFullScreen) {
        why = where + (sawFullScreen ? "fullscreen given twice" : "fullscreen wants yes or no, not \"" + Shown(value) + "\"");
        return std::nullopt;
      }
      settings.fullScreen = *on;
      sawFullScreen = true;
    } else if (key == "window") {
      size_t cross = value.find_first_of("xX");
      auto width = cross == std::string_view::npos ? std::nullopt : ParseSide(value.substr(0, cross));
      // Everything after the first x must be digits, so "800x600x2" fails on the height "600x2".
      auto height = cross == std::string_view::npos ? std::nullopt : ParseSide(value.substr(cross + 1));
      if (!width || !height || sawWindow) {
        why = where + (sawWindow ? "window given twice"
                                 : "window wants WIDTHxHEIGHT up to " + std::to_string(kLargestWindowSide) +
                                       ", not \"" + Shown(value) + "\"");
        return std::nullopt;
      }
      settings.width = *width;
      settings.height = *height;
      sawWindow = true;
    } else if (key == "scaling") {
      const bool sharp = Lower(value, "sharp"), integer = Lower(value, "integer");
      if ((!sharp && !integer) || sawScaling) {
        why = where + (sawScaling ? "scaling given twice" : "scaling wants sharp or integer, not \"" + Shown(value) + "\"");
        return std::nullopt;
      }
      settings.scaling = sharp ? Scaling::Sharp : Scaling::Integer;
      sawScaling = true;
    } else if (key == "speak") {
      auto on = ParseSwitch(value);
      if (!on || sawSpeak) {
        why = where + (sawSpeak ? "speak given twice" : "speak wants yes or no, not \"" + Shown(value) + "\"");
        return std::nullopt;
      }
      settings.speak = *on;
      sawSpeak = true;
    } else {
      why = where + "no setting named \"" + Shown(key) + "\"";
      return std::nullopt;
    }
  }
  return settings;
}

std::string FormatSettings(const WindowSettings& settings) {
  std::string text = "# Gloamwick's window, as it was last left\n";
  text += std::string("fullscreen = ") + (settings.fullScreen ? "yes" : "no") + "\n";
  // Without a size the line is left out: "window = 0x0" would be refused by ParseSide and cost the
  // whole file at the next load.
  if (settings.HasSize()) text += "window = " + std::to_string(settings.width) + "x" + std::to_string(settings.height) + "\n";
  text += std::string("scaling = ") + (settings.scaling == Scaling::Sharp ? "sharp" : "integer") + "\n";
  // Written only once a player has turned it on, so the file of one who never did
  // reads as before.
  if (settings.speak) text += "speak = yes\n";
  return text;
}

EnvLookup ProcessEnvironment() {
  return [](const char* name) { return static_cast<const char*>(std::getenv(name)); };
}

std::filesystem::path SettingsPath(const EnvLookup& env) {
  if (const char* config = AbsoluteOrNull(env, "XDG_CONFIG_HOME")) {
    return std::filesystem::path(config) / "gloamwick" / "settings";
  }
  if (const char* home = AbsoluteOrNull(env, "HOME")) {
    return std::filesystem::path(home) / ".config" / "gloamwick" / "settings";
  }
  return {};
}

WindowSettings LoadSettings(const std::filesystem::path& path, std::string& complaint) {
  complaint.clear();
  if (path.empty()) return {};
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  // Tested before `ec`, which may also be set for a missing file: a first run without settings is
  // no cause for a complaint.
  if (status.type() == std::filesystem::file_type::not_found) return {};
  const std::string ignoring = "ignoring the settings file " + path.string() + ": ";
  if (ec) {
    complaint = ignoring + ec.message();
    return {};
  }
  // Opening something like a named pipe for reading could block the start, so this is settled
  // before the open. status follows symlinks, so a link to a regular file passes.
  if (status.type() != std::filesystem::file_type::regular) {
    complaint = ignoring + "not a regular file";
    return {};
  }
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kLargestFile) {
    complaint = ignoring + (ec ? ec.message() : "too large to be one");
    return {};
  }
  // Streams need not set errno; cleared here, it adds a reason below only if something since has
  // set it.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // An empty file marks `text` as failed, not `in`, so it passes the check below and parses to the
  // defaults.
  if (in) text << in.rdbuf();
  if (!in || in.bad()) {
    complaint = ignoring + "cannot be read" + (errno ? std::string(": ") + std::strerror(errno) : "");
    return {};
  }
  std::string why;
  std::optional<WindowSettings> settings = ParseSettings(text.str(), why);
  if (!settings) {
    complaint = ignoring + why;
    return {};
  }
  return *settings;
}

namespace {

// The file a settings path stands for: a symlink is followed to the file it names,
// so that a settings file kept elsewhere (with the rest of a person's dotfiles) is
// written where it is, and stays linked.
std::filesystem::path FollowLinks(std::filesystem::path path) {
  std::error_code ec;
  // The hop limit ends a ring of links. A link whose target does not exist yet is still followed,
  // so the save creates the file there.
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(path, ec); ++hops) {
    std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) break;
    // A relative target counts from the folder of the link itself: /a/settings pointing to ../b/s
    // becomes /a/../b/s.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// The prefix of the temporary files a save writes beside `path`.
std::string TemporaryPrefix(const std::filesystem::path& path) { return path.filename().string() + ".new-"; }

// Temporary files left beside `path` by saves that were cut short (the process
// killed before its rename): removed, unless their process still runs.
void RemoveStaleTemporaries(const std::filesystem::path& path) {
  const std::string prefix = TemporaryPrefix(path);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string digits = name.substr(prefix.size());
    // Nine digits at most fit both a long and a 32-bit process id, so stol below cannot throw. For
    // "settings.new-1234" the digits are "1234".
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(digits));
    // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH proves it
    // gone; a refusal for lack of permission means it runs, and its file stays.
    if (pid != getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove(entry.path(), ec);
  }
}

std::string Reason() { return errno ? std::strerror(errno) : "write failed"; }

// Writes `text` whole into a new file and onto the disk. False with `why`.
bool WriteNewFile(const std::filesystem::path& file, const std::string& text, mode_t mode, std::string& why) {
  // O_EXCL makes the open fail if the name exists, even as a symlink, so the caller removes any
  // leftover first.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    why = "cannot write " + file.string() + ": " + Reason();
    return false;
  }
  bool written = true;
  for (size_t done = 0; written && done < text.size();) {
    // A write may take only part: if 50 of 80 bytes go out, the next turn sends the remaining 30
    // from offset 50.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // On the disk before it replaces the old file: a crash leaves one or the other.
  if (written && ::fsync(fd) != 0) written = false;
  // Worded before close, which could overwrite errno; a close failure is reported only when
  // nothing failed earlier.
  if (!written) why = "cannot write " + file.string() + ": " + Reason();
  if (::close(fd) != 0 && written) {
    why = "cannot write " + file.string() + ": " + Reason();
    written = false;
  }
  return written;
}

}  // namespace

bool SaveSettings(const std::filesystem::path& path, const WindowSettings& settings, std::string& why) {
  const std::filesystem::path target = FollowLinks(path);
  // A bare file name has an empty parent path, which could be neither created nor opened as a
  // folder.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    why = "cannot make " + folder.string() + ": " + ec.message();
    return false;
  }
  RemoveStaleTemporaries(target);
  // A file there keeps its permissions.
  mode_t mode = 0644;
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) mode = old.st_mode & 07777;
  // In the target's own folder because rename cannot cross file systems. The process id in the
  // name is what lets a later save tell whether the writer still runs.
  std::filesystem::path fresh = folder / (TemporaryPrefix(target) + std::to_string(getpid()));
  // The stale sweep skips this process's own id, so a leftover from an earlier process with the
  // same number is removed here.
  std::filesystem::remove(fresh, ec);
  errno = 0;
  if (!WriteNewFile(fresh, FormatSettings(settings), mode, why)) {
    std::filesystem::remove(fresh, ec);
    return false;
  }
  if (::rename(fresh.c_str(), target.c_str()) != 0) {
    why = "cannot replace " + target.string() + ": " + Reason();
    std::filesystem::remove(fresh, ec);
    return false;
  }
  // The rename itself on the disk.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open or sync the folder does not fail the save: the new file already stands under
  // its final name.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace gloam::desktop
