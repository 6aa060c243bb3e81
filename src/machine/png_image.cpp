/*
 * Packs 32-bit pixels into rows of RGB bytes and has libpng write them; a screen is first rendered
 * into such pixels, which also sets the size.
 */
#include "machine/png_image.h"

#include <png.h>

#include "machine/screen.h"

#include <cstdio>

namespace gloam {

bool WritePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    // The top byte is dropped: 0xFF102030 becomes 0x10, 0x20, 0x30.
    rgb[i * 3] = static_cast<uint8_t>(pixels[i] >> 16);
    rgb[i * 3 + 1] = static_cast<uint8_t>(pixels[i] >> 8);
    rgb[i * 3 + 2] = static_cast<uint8_t>(pixels[i]);
  }
  // The row stride of 0 tells libpng that the rows follow each other without padding.
  bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

bool WriteScreenPng(const Screen& screen, const std::string& path) {
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  screen.Render(pixels, width, height);
  return WritePng(path, pixels, width, height);
}

}  // namespace gloam
