/*
 * Chains the name and bytes of each regular file directly in the folder into one 64-bit hash and
 * appends it to the version, wherever the folder lies.
 */
#include "net/compat_mark.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "net/state_digest.h"
#include "protocol/messages.h"

namespace gloam::net {

std::string CompatMark(std::string_view version, const std::filesystem::path& dataFolder) {
  std::string mark;
  for (char c : version) mark += c == ' ' ? '-' : c;
  // The files the program reads, by name and content, in order of name.
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dataFolder, ec))
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  // A directory is listed in no set order, and the chained hash depends on order: unsorted, equal
  // folders could give different marks.
  std::sort(files.begin(), files.end());
  uint64_t hash = Fnv1a("");
  for (const auto& file : files) {
    hash = Fnv1a(file.filename().string(), hash);
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    hash = Fnv1a(bytes, hash);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  mark += '+';
  // Highest digit first with leading zeros kept, so a hash of 0x2a gives fourteen zeros, then 2a.
  for (int i = 15; i >= 0; --i) mark += kHex[(hash >> (4 * i)) & 15];
  // The cut takes the front, so the version loses characters before the digest does.
  if (mark.size() > kMaxCompatBytes) mark.erase(0, mark.size() - kMaxCompatBytes);
  return mark;
}

}  // namespace gloam::net
