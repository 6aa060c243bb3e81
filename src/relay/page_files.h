// The files of the page, as the relay serves them with --page DIR: a request's path
// to a file inside DIR, the type the browser is told it is, the copy compressed at
// build time that the browser accepts, and what tells a reload it has the file already.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gloam::relay {

// The file a request for `target` names inside `folder`, or nullopt where the path
// is not a plain one (no "..", no hidden names, no escapes, no backslashes) or the
// file is not a regular file inside the folder (a link that leads out of it included).
// "/" and a path ending in "/" name index.html.
std::optional<std::filesystem::path> PageFile(const std::filesystem::path& folder, std::string_view target);

// The content type of a page file, by its extension.
std::string_view PageContentType(const std::filesystem::path& file);

// What is sent for a page file: the file itself, or the copy the build compressed
// beside it (name.br, name.gz) where the request's Accept-Encoding takes it.
struct PageCopy {
  std::filesystem::path file;
  std::string_view encoding;  // "br", "gzip", or empty for the file as it is
  // Whether compressed copies stand beside the file, so that the answer depends on
  // the request's Accept-Encoding (and says so with Vary).
  bool varies = false;
};
// `file` is one PageFile gave. A copy is taken only when it is a regular file in the
// same folder and no older than the file (a copy left from an earlier build is not).
PageCopy PageCopyFor(const std::filesystem::path& file, std::string_view acceptEncoding);

// Whether an Accept-Encoding header takes `coding` ("gzip", "br"): named, or by "*",
// with no q=0.
bool Accepts(std::string_view acceptEncoding, std::string_view coding);

// Whether the file's name carries a digest of its contents (a part of 16 or more hex
// digits between dots or dashes, "gloamwick.3f9a0c2d7e1b4f60.wasm"): a new build
// gives such a file a new name, so the browser may keep it for a year.
bool PageNameHasDigest(const std::filesystem::path& file);

// The entity tag of what is sent (the file or its copy): its size and modification
// time, quoted. Each copy has its own, so a cache never takes one for another.
std::string PageETag(const std::filesystem::path& sent);
// The file's modification time, in seconds since the epoch.
std::time_t PageModified(const std::filesystem::path& file);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), and back (nullopt where it is
// not one).
std::string HttpDate(std::time_t when);
std::optional<std::time_t> ParseHttpDate(std::string_view text);

// Whether a request with these If-None-Match and If-Modified-Since headers has the
// file already (304): If-None-Match decides where it is there (a list of tags, or
// "*"; weak tags match too), If-Modified-Since only where it is not.
bool PageNotModified(std::string_view ifNoneMatch, std::string_view ifModifiedSince, std::string_view etag,
                     std::time_t modified);

}  // namespace gloam::relay
