// The program's mark for a join: its version and a digest of the data it plays, so
// that two copies that would not play alike are refused at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace gloam::net {

// The version with its spaces as dashes, a plus and the digest of the data folder's
// files (by name and content, in order of name), cut to kMaxCompatBytes from the end.
std::string CompatMark(std::string_view version, const std::filesystem::path& dataFolder);

}  // namespace gloam::net
