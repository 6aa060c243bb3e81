#include "console/band_file.h"

#include <array>
#include <cstring>

namespace gloam {

namespace {
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// For every plane byte, its eight bits spread over eight pixel bytes (bit value 1),
// leftmost pixel first in memory.
struct SpreadTable {
  std::array<uint64_t, 256> spread{};
  SpreadTable() {
    for (int b = 0; b < 256; ++b) {
      uint8_t bytes[8];
      for (int i = 0; i < 8; ++i) bytes[i] = (b & (0x80 >> i)) ? 1 : 0;
      std::memcpy(&spread[b], bytes, 8);
    }
  }
};
const SpreadTable& Spread() {
  static const SpreadTable table;
  return table;
}
}  // namespace

BandHeader ParseBandHeader(const uint8_t* h) {
  BandHeader header;
  header.marker = h[0];
  header.segment = Word(h + 1);
  header.offset = Word(h + 3);
  header.length = Word(h + 5);
  return header;
}

std::optional<std::string> CheckBlockImage(std::span<const uint8_t> image, int x, int y) {
  if (image.size() > kPictureBufferBytes)
    return "the image is " + std::to_string(image.size()) + " bytes, more than the " +
           std::to_string(kPictureBufferBytes) + " of the picture buffer";
  if (image.size() < 4) return "the image is too short to hold its width and height";
  int width = Word(image.data());
  int height = Word(image.data() + 2);
  if (width > kScreenWidth) return "the image is " + std::to_string(width) + " pixels wide, more than 640";
  size_t needed = BlockImageBytes(width, height);
  if (needed > image.size())
    return "a " + std::to_string(width) + " x " + std::to_string(height) + " image needs " +
           std::to_string(needed) + " bytes but the band holds " + std::to_string(image.size());
  if (x < 0 || y < 0 || x + width - 1 > kScreenWidth - 1 || y + height - 1 > kScreenHeight - 1)
    return "a " + std::to_string(width) + " x " + std::to_string(height) + " image at (" + std::to_string(x) +
           ", " + std::to_string(y) + ") does not lie wholly on the screen";
  return std::nullopt;
}

void DrawPlanarImage(const uint8_t* image, int x, int y, uint8_t* framebuffer) {
  const auto& spread = Spread().spread;
  int width = Word(image);
  int height = Word(image + 2);
  int rowBytes = PlaneRowBytes(width);
  const uint8_t* data = image + 4;
  int wholeBytes = width / 8;
  for (int r = 0; r < height; ++r) {
    const uint8_t* p0 = data;
    const uint8_t* p1 = p0 + rowBytes;
    const uint8_t* p2 = p1 + rowBytes;
    const uint8_t* p3 = p2 + rowBytes;
    uint8_t* out = framebuffer + static_cast<size_t>(y + r) * kScreenWidth + x;
    for (int b = 0; b < wholeBytes; ++b) {
      uint64_t pixels = spread[p0[b]] | (spread[p1[b]] << 1) | (spread[p2[b]] << 2) | (spread[p3[b]] << 3);
      std::memcpy(out + b * 8, &pixels, 8);
    }
    // The bits of the last byte that lie beyond the width are ignored.
    for (int i = wholeBytes * 8; i < width; ++i) {
      int byte = i / 8;
      uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
      out[i] = static_cast<uint8_t>(((p0[byte] & mask) ? 1 : 0) | ((p1[byte] & mask) ? 2 : 0) |
                                    ((p2[byte] & mask) ? 4 : 0) | ((p3[byte] & mask) ? 8 : 0));
    }
    data += 4 * rowBytes;
  }
}

std::vector<uint8_t> EncodeBandFile(const uint8_t* pixels, int width, int height) {
  size_t imageBytes = BlockImageBytes(width, height);
  std::vector<uint8_t> file(kBandHeaderBytes + imageBytes, 0);
  file[0] = kBandMarker;
  file[5] = static_cast<uint8_t>(imageBytes & 0xFF);
  file[6] = static_cast<uint8_t>(imageBytes >> 8);
  uint8_t* image = file.data() + kBandHeaderBytes;
  image[0] = static_cast<uint8_t>(width & 0xFF);
  image[1] = static_cast<uint8_t>(width >> 8);
  image[2] = static_cast<uint8_t>(height & 0xFF);
  image[3] = static_cast<uint8_t>(height >> 8);
  int rowBytes = PlaneRowBytes(width);
  for (int r = 0; r < height; ++r) {
    uint8_t* row = image + 4 + static_cast<size_t>(r) * 4 * rowBytes;
    for (int i = 0; i < width; ++i) {
      uint8_t colour = pixels[static_cast<size_t>(r) * width + i] & 15;
      for (int plane = 0; plane < 4; ++plane)
        if (colour & (1 << plane)) row[plane * rowBytes + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
  }
  return file;
}

}  // namespace gloam
