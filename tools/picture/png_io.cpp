// PNG in and out through libpng's simplified interface.
#include <png.h>

#include <cstring>

#include "picture_set.h"

namespace gloam::picture {

std::optional<RgbImage> ReadPng(const std::string& path, std::string& error, int wantWidth, int wantHeight) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    error = path + ": cannot read it as a PNG (" + png.message + ")";
    return std::nullopt;
  }
  // The size is in the header: an image of the wrong size is refused before a pixel
  // of it is decoded (a small file may claim a huge image).
  if (wantWidth > 0 && (png.width != static_cast<png_uint_32>(wantWidth) ||
                        png.height != static_cast<png_uint_32>(wantHeight))) {
    error = path + ": the image is " + std::to_string(png.width) + " x " + std::to_string(png.height) +
            " pixels; a picture set is exactly " + std::to_string(wantWidth) + " x " + std::to_string(wantHeight) +
            ". Nothing was written.";
    png_image_free(&png);
    return std::nullopt;
  }
  png.format = PNG_FORMAT_RGB;
  RgbImage image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  // Transparent parts land on the screen's background, colour 0.
  png_color black{0, 0, 0};
  if (!png_image_finish_read(&png, &black, image.rgb.data(), 0, nullptr)) {
    error = path + ": cannot decode it (" + png.message + ")";
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

bool WritePng(const std::string& path, const RgbImage& image, std::string& error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr)) {
    error = path + ": cannot write it (" + png.message + ")";
    return false;
  }
  return true;
}

}  // namespace gloam::picture
