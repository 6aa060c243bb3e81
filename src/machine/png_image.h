// Writing 0xAARRGGBB pixels as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gloam {
bool WritePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height);
}  // namespace gloam
