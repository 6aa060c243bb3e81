// The files of the page, as the relay serves them with --page DIR: a request's path
// to a file inside DIR, and the type the browser is told it is.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace gloam::relay {

// The file a request for `target` names inside `folder`, or nullopt where the path
// is not a plain one (no "..", no hidden names, no escapes, no backslashes) or the
// file is not a regular file inside the folder (a link that leads out of it included).
// "/" and a path ending in "/" name index.html.
std::optional<std::filesystem::path> PageFile(const std::filesystem::path& folder, std::string_view target);

// The content type of a page file, by its extension.
std::string_view PageContentType(const std::filesystem::path& file);

}  // namespace gloam::relay
