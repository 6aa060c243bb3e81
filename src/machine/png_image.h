// Writing 0xAARRGGBB pixels, or the screen, as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gloam {

class Screen;

bool WritePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height);
// The showing screen as the program drew it: 640 x 480, or the text screen at its size.
bool WriteScreenPng(const Screen& screen, const std::string& path);

}  // namespace gloam
