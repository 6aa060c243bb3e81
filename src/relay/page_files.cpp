#include "relay/page_files.h"

#include <algorithm>
#include <system_error>

namespace gloam::relay {

namespace {
bool IsPlainNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}
}  // namespace

std::optional<std::filesystem::path> PageFile(const std::filesystem::path& folder, std::string_view target) {
  // The query and the fragment name no file (#join=CODE never reaches the relay).
  target = target.substr(0, target.find_first_of("?#"));
  if (target.empty() || target.front() != '/' || target.size() > 512) return std::nullopt;
  std::filesystem::path relative;
  std::string_view rest = target.substr(1);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty()) {
      if (slash == std::string_view::npos) break;
      return std::nullopt;  // "//"
    }
    if (part.front() == '.') return std::nullopt;  // "..", ".", hidden files
    for (char c : part)
      if (!IsPlainNameChar(c)) return std::nullopt;
    relative /= std::string(part);
  }
  if (target.back() == '/') relative /= "index.html";
  std::error_code error;
  auto root = std::filesystem::canonical(folder, error);
  if (error) return std::nullopt;
  auto file = std::filesystem::canonical(root / relative, error);
  if (error || !std::filesystem::is_regular_file(file, error)) return std::nullopt;
  // Inside the folder, after every link is followed.
  auto [end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (end != root.end()) return std::nullopt;
  return file;
}

std::string_view PageContentType(const std::filesystem::path& file) {
  auto ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".css") return "text/css";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".json") return "application/json";
  if (ext == ".webmanifest") return "application/manifest+json";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace gloam::relay
