// Band files: a 7-byte header and a planar block image, the memory image the
// pictures are stored in. Shared by the game's loader and the picture-set tool.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gloam {

inline constexpr size_t kPictureBufferEntries = 13001;
inline constexpr size_t kPictureBufferBytes = kPictureBufferEntries * 4;  // 52,004
inline constexpr size_t kBandHeaderBytes = 7;
inline constexpr uint8_t kBandMarker = 0xFD;
// Where the three bands of a picture set are drawn, and their usual heights.
inline constexpr int kBandTop[3] = {0, 161, 321};
inline constexpr int kBandRows[3] = {161, 160, 159};

struct BandHeader {
  uint8_t marker = kBandMarker;
  uint16_t segment = 0;
  uint16_t offset = 0;
  uint16_t length = 0;  // image bytes L
};

BandHeader ParseBandHeader(const uint8_t* header7);

// Bytes of one plane row.
inline int PlaneRowBytes(int width) { return (width + 7) / 8; }
inline size_t BlockImageBytes(int width, int height) {
  return 4 + static_cast<size_t>(height) * 4 * static_cast<size_t>(PlaneRowBytes(width));
}

// Why a block image of `imageLength` bytes and the given width and height does not
// fit the picture buffer, in words, or nullopt when it does.
std::optional<std::string> CheckImageSize(size_t imageLength, int width, int height);

// Why a block image of `imageLength` bytes cannot be drawn at (x, y), in words, or
// nullopt when it can. `image` holds at least its first 4 bytes when imageLength >= 4.
std::optional<std::string> CheckBlockImage(std::span<const uint8_t> image, int x, int y);

// Draws a block image onto a 640 x 480 framebuffer of colour numbers; the caller has
// checked it. Replaces what was there, colour 0 included. Returns whether any pixel
// came out other than it was.
bool DrawPlanarImage(const uint8_t* image, int x, int y, uint8_t* framebuffer);

// A band file's bytes for `height` rows of `width` colour numbers (0..15).
std::vector<uint8_t> EncodeBandFile(const uint8_t* pixels, int width, int height);

}  // namespace gloam
