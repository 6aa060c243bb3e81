#include "backends/desktop/desktop_settings.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace gloam::desktop {

namespace {

// Far more than the file ever holds; anything larger is not our file.
constexpr std::uintmax_t kLargestFile = 64 * 1024;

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

bool Lower(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != word[i]) return false;
  }
  return true;
}

std::optional<bool> ParseSwitch(std::string_view value) {
  for (const char* yes : {"yes", "true", "on", "1"})
    if (Lower(value, yes)) return true;
  for (const char* no : {"no", "false", "off", "0"})
    if (Lower(value, no)) return false;
  return std::nullopt;
}

std::optional<int> ParseSide(std::string_view digits) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value < 1 || value > kLargestWindowSide) return std::nullopt;
  return value;
}

const char* AbsoluteOrNull(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  // Relative paths in these variables are to be ignored.
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

}  // namespace

std::optional<WindowSettings> ParseSettings(std::string_view text, std::string& why) {
  WindowSettings settings;
  bool sawFullScreen = false, sawWindow = false;
  int number = 0;
  while (!text.empty()) {
    ++number;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      why = where + "no '=' in \"" + Shown(line) + "\"";
      return std::nullopt;
    }
    std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    if (key == "fullscreen") {
      auto on = ParseSwitch(value);
      if (!on || sawFullScreen) {
        why = where + (sawFullScreen ? "fullscreen given twice" : "fullscreen wants yes or no, not \"" + Shown(value) + "\"");
        return std::nullopt;
      }
      settings.fullScreen = *on;
      sawFullScreen = true;
    } else if (key == "window") {
      size_t cross = value.find_first_of("xX");
      auto width = cross == std::string_view::npos ? std::nullopt : ParseSide(value.substr(0, cross));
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
  if (settings.HasSize()) text += "window = " + std::to_string(settings.width) + "x" + std::to_string(settings.height) + "\n";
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
  if (status.type() == std::filesystem::file_type::not_found) return {};
  const std::string ignoring = "ignoring the settings file " + path.string() + ": ";
  if (ec) {
    complaint = ignoring + ec.message();
    return {};
  }
  if (status.type() != std::filesystem::file_type::regular) {
    complaint = ignoring + "not a regular file";
    return {};
  }
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kLargestFile) {
    complaint = ignoring + (ec ? ec.message() : "too large to be one");
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) {
    complaint = ignoring + "cannot be read";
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

bool SaveSettings(const std::filesystem::path& path, const WindowSettings& settings, std::string& why) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    why = "cannot make " + path.parent_path().string() + ": " + ec.message();
    return false;
  }
  std::filesystem::path fresh = path;
  fresh += ".new-" + std::to_string(getpid());
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << FormatSettings(settings);
    out.flush();
    if (!out) {
      why = "cannot write " + fresh.string();
      out.close();
      std::filesystem::remove(fresh, ec);
      return false;
    }
  }
  std::filesystem::rename(fresh, path, ec);
  if (ec) {
    why = "cannot replace " + path.string() + ": " + ec.message();
    std::filesystem::remove(fresh, ec);
    return false;
  }
  return true;
}

}  // namespace gloam::desktop
