// Pieces of a message appended in turn (GCC 12 sees a false overlap in "x" + std::string).
#pragma once

#include <string>
#include <string_view>

namespace gloam {

template <typename... Parts>
std::string Joined(const Parts&... parts) {
  std::string text;
  (text.append(std::string_view(parts)), ...);
  return text;
}

}  // namespace gloam
