/*
 * Turns a request's path into a file under the served folder, then picks what is sent for it and
 * whether anything need be sent at all. PageFile comes first, as PageCopyFor relies on its path
 * being resolved and inside the folder. The tag is made from the file or copy that PageCopyFor
 * chose, and PageNotModified weighs it and the modification time against the request's headers.
 * The functions share no state; those that need the disk look at it afresh, so a file changed
 * between two calls can give them different answers.
 */
#include "relay/page_files.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <time.h>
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
    // npos + 1 wraps to 0, which would take the same rest again and never end, so the last part is
    // handled apart.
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
  // A closing slash leaves no empty part behind, since the loop stops once the rest is empty:
  // "/docs/" gives docs/index.html and "/" gives index.html.
  if (target.back() == '/') relative /= "index.html";
  std::error_code error;
  auto root = std::filesystem::canonical(folder, error);
  if (error) return std::nullopt;
  auto file = std::filesystem::canonical(root / relative, error);
  if (error || !std::filesystem::is_regular_file(file, error)) return std::nullopt;
  // Inside the folder, after every link is followed.
  auto [end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  // Compared part by part, not as text: with /srv/page as the root, /srv/page-old/a.js differs at
  // the root's last name and is refused.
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

namespace gloam::relay {

namespace {
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Each comma-separated item of a header, trimmed, to `each` until it returns true.
template <class Each>
bool AnyItem(std::string_view header, Each each) {
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view item = Trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (!item.empty() && each(item)) return true;
  }
  return false;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

bool Accepts(std::string_view acceptEncoding, std::string_view coding) {
  std::optional<bool> named, any;
  AnyItem(acceptEncoding, [&](std::string_view item) {
    size_t semi = item.find(';');
    std::string_view name = Trim(item.substr(0, semi));
    bool wanted = true;
    if (semi != std::string_view::npos) {
      std::string_view params = item.substr(semi + 1);
      size_t q = params.find_first_of("qQ");
      if (q != std::string_view::npos) {
        std::string_view value = Trim(params.substr(q + 1));
        if (!value.empty() && value.front() == '=') {
          value = Trim(value.substr(1));
          // q=0, q=0.0, q=0.000: refused; anything else is some liking.
          wanted = !(value.size() >= 1 && value.front() == '0' &&
                     value.find_first_not_of("0.", 0) == std::string_view::npos);
        }
      }
    }
    if (SameWord(name, coding)) named = wanted;
    if (name == "*") any = wanted;
    // False keeps AnyItem going, since a name later in the list must still be able to overrule
    // "*".
    return false;
  });
  // The coding's own entry outranks "*": "gzip;q=0, *" refuses gzip but takes br.
  return named ? *named : any.value_or(false);
}

PageCopy PageCopyFor(const std::filesystem::path& file, std::string_view acceptEncoding) {
  PageCopy copy{file, {}, false};
  std::error_code error;
  auto modified = std::filesystem::last_write_time(file, error);
  if (error) return copy;
  // br is tried first and wins where both are accepted; the encoding, once set, keeps gzip from
  // replacing it.
  for (auto [suffix, coding] : {std::pair{".br", "br"}, std::pair{".gz", "gzip"}}) {
    std::filesystem::path beside = file;
    beside += suffix;
    // Links are not followed here, so a linked copy is passed over: PageFile checked where the
    // file itself leads, not what stands beside it.
    auto status = std::filesystem::symlink_status(beside, error);
    if (error || !std::filesystem::is_regular_file(status)) continue;
    auto when = std::filesystem::last_write_time(beside, error);
    if (error || when < modified) continue;
    // Set even when this request takes no copy, as another request for the same path may get one.
    copy.varies = true;
    if (copy.encoding.empty() && Accepts(acceptEncoding, coding)) {
      copy.file = beside;
      copy.encoding = coding;
    }
  }
  return copy;
}

bool PageNameHasDigest(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '.' && name[i] != '-') continue;
    std::string_view part(name.data() + start, i - start);
    if (part.size() >= 16 && std::all_of(part.begin(), part.end(), IsHex)) return true;
    start = i + 1;
  }
  return false;
}

std::time_t PageModified(const std::filesystem::path& file) {
  std::error_code error;
  auto when = std::filesystem::last_write_time(file, error);
  if (error) return 0;
  // The file clock may count from another epoch than the system clock, so the time is converted
  // before it is made a time_t, which drops the fraction of a second.
  auto system = std::chrono::file_clock::to_sys(when);
  return std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(system));
}

std::string PageETag(const std::filesystem::path& sent) {
  std::error_code error;
  auto size = std::filesystem::file_size(sent, error);
  auto when = std::filesystem::last_write_time(sent, error);
  auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  char text[64];
  // The ticks stay in the file clock's own epoch, as tags are only compared for equality; a count
  // below zero prints as its unsigned value.
  std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(ticks));
  return text;
}

std::string HttpDate(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  std::string copy(Trim(text));
  std::tm parts{};
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (!end || *end != '\0') return std::nullopt;
  // timegm reads the parts as UTC, where mktime would shift them by the local time zone.
  return timegm(&parts);
}

bool PageNotModified(std::string_view ifNoneMatch, std::string_view ifModifiedSince, std::string_view etag,
                     std::time_t modified) {
  // A header that is there settles it, match or not: the date, with its whole seconds, could call
  // a file unchanged that changed within the same second.
  if (!Trim(ifNoneMatch).empty()) {
    return AnyItem(ifNoneMatch, [&](std::string_view tag) {
      if (tag == "*") return true;
      if (tag.rfind("W/", 0) == 0) tag.remove_prefix(2);
      return tag == etag;
    });
  }
  // An empty or unreadable date parses to nothing and means the file is sent.
  if (auto since = ParseHttpDate(ifModifiedSince)) return modified <= *since;
  return false;
}

}  // namespace gloam::relay
