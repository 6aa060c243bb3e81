/*
 * Checks, draws and encodes planar block images, and reads the header that precedes them in a band
 * file. An image is its width and height as two 16-bit words, low byte first, then for each row
 * four plane rows, where plane 0 gives bit 0 of the colour and plane 3 gives bit 3.
 * CheckBlockImage must pass before DrawPlanarImage, which reads and writes without bounds checks.
 * Drawing goes from the widest step to the narrowest: 32 pixels where AVX2 is present, then 8,
 * then single pixels for a last partial byte.
 */
#include "console/band_file.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
      // Copying the bytes, rather than shifting them into place, keeps the leftmost pixel first
      // whatever the machine's byte order: 0x81 becomes 1,0,0,0,0,0,0,1.
      std::memcpy(&spread[b], bytes, 8);
    }
  }
};
const SpreadTable& Spread() {
  static const SpreadTable table;
  return table;
}
}  // namespace

// Only splits the 7 bytes into fields; the marker and the length are not checked here.
BandHeader ParseBandHeader(const uint8_t* h) {
  BandHeader header;
  header.marker = h[0];
  header.segment = Word(h + 1);
  header.offset = Word(h + 3);
  header.length = Word(h + 5);
  return header;
}

// An image longer than its width and height need is accepted, a shorter one is not. For example,
// 640 x 161 needs 4 + 161 * 4 * 80 = 51,524 bytes.
std::optional<std::string> CheckImageSize(size_t imageLength, int width, int height) {
  if (imageLength > kPictureBufferBytes)
    return "the image is " + std::to_string(imageLength) + " bytes, more than the " +
           std::to_string(kPictureBufferBytes) + " of the picture buffer";
  if (width > kScreenWidth) return "the image is " + std::to_string(width) + " pixels wide, more than 640";
  size_t needed = BlockImageBytes(width, height);
  if (needed > imageLength)
    return "a " + std::to_string(width) + " x " + std::to_string(height) + " image needs " +
           std::to_string(needed) + " bytes but the band holds " + std::to_string(imageLength);
  return std::nullopt;
}

std::optional<std::string> CheckBlockImage(std::span<const uint8_t> image, int x, int y) {
  if (image.size() < 4 && image.size() <= kPictureBufferBytes)
    return "the image is too short to hold its width and height";
  int width = image.size() >= 4 ? Word(image.data()) : 0;
  int height = image.size() >= 4 ? Word(image.data() + 2) : 0;
  // The size check comes first, so a bad width is reported as such and not as a wrong position.
  if (auto why = CheckImageSize(image.size(), width, height)) return why;
  // The last column and row are x + width - 1 and y + height - 1: a 40 pixel wide image at x = 600
  // ends on column 639 and just fits.
  if (x < 0 || y < 0 || x + width - 1 > kScreenWidth - 1 || y + height - 1 > kScreenHeight - 1)
    return "a " + std::to_string(width) + " x " + std::to_string(height) + " image at (" + std::to_string(x) +
           ", " + std::to_string(y) + ") does not lie wholly on the screen";
  return std::nullopt;
}

namespace {

// Eight pixels at a time through the spread table.
bool DrawRowBytes(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3, int from,
                  int to, uint8_t* out) {
  // `from` and `to` count plane bytes, each worth eight pixels, so pixel addresses are b * 8.
  const auto& spread = Spread().spread;
  uint64_t differ = 0;
  for (int b = from; b < to; ++b) {
    // Each spread byte is 0 or 1, so shifts of up to 3 stay inside their own byte and eight
    // colours are joined at once. A pixel set in planes 0 and 2 becomes 1 | 4 = 5.
    uint64_t pixels = spread[p0[b]] | (spread[p1[b]] << 1) | (spread[p2[b]] << 2) | (spread[p3[b]] << 3);
    uint64_t old;
    std::memcpy(&old, out + b * 8, 8);
    // Differences are gathered over the whole row and tested once at the end, so the loop needs no
    // branch.
    differ |= old ^ pixels;
    std::memcpy(out + b * 8, &pixels, 8);
  }
  return differ != 0;
}

#if defined(__x86_64__)
inline int32_t Four(const uint8_t* p) {
  int32_t four;
  std::memcpy(&four, p, 4);
  return four;
}

// Thirty-two pixels at a time: each plane byte is spread over eight lanes, its bits
// tested against one mask, and the planes weighted and joined. The menu draws its
// whole picture between two key polls, so this is where its time goes.
__attribute__((target("avx2"))) int DrawRowBytesWide(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                                                     const uint8_t* p3, int bytes, uint8_t* out, bool& changed) {
  // The shuffle picks bytes only within its own 128-bit half. The four plane bytes are repeated
  // through the whole register first, so the upper half can reach bytes 2 and 3 as well.
  const __m256i spreadIndex = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                               2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bits = _mm256_setr_epi8(
      char(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1, char(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1,  //
      char(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1, char(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1);
  const __m256i w1 = _mm256_set1_epi8(1), w2 = _mm256_set1_epi8(2), w4 = _mm256_set1_epi8(4),
                w8 = _mm256_set1_epi8(8);
// For one plane, a pixel whose bit is set compares equal to its mask and becomes 0xFF, which the
// last AND cuts down to the plane's weight; the others become 0.
#define GLOAM_PLANE(p, weight)                                                                     \
  _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(                                               \
                                         _mm256_shuffle_epi8(_mm256_set1_epi32(Four((p) + b)), spreadIndex), \
                                         bits),                                                      \
                                     bits),                                                          \
                   weight)
  int b = 0;
  __m256i differ = _mm256_setzero_si256();
  for (; b + 4 <= bytes; b += 4) {
    __m256i pixels = _mm256_or_si256(_mm256_or_si256(GLOAM_PLANE(p0, w1), GLOAM_PLANE(p1, w2)),
                                     _mm256_or_si256(GLOAM_PLANE(p2, w4), GLOAM_PLANE(p3, w8)));
    auto* at = reinterpret_cast<__m256i*>(out + b * 8);
    differ = _mm256_or_si256(differ, _mm256_xor_si256(_mm256_loadu_si256(at), pixels));
    _mm256_storeu_si256(at, pixels);
  }
  changed = changed || !_mm256_testz_si256(differ, differ);
#undef GLOAM_PLANE
  // The count of plane bytes done, a multiple of four; the caller draws the remaining ones from
  // there.
  return b;
}

// The processor is asked once and the answer kept, as this is called for every row.
bool HasWideRows() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

bool DrawPlanarImage(const uint8_t* image, int x, int y, uint8_t* framebuffer) {
  bool changed = false;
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
    int done = 0;
#if defined(__x86_64__)
    if (HasWideRows()) done = DrawRowBytesWide(p0, p1, p2, p3, wholeBytes, out, changed);
#endif
    // The draw stands before the || on purpose: the other way round, a row already known to have
    // changed would skip its remaining bytes.
    changed = DrawRowBytes(p0, p1, p2, p3, done, wholeBytes, out) || changed;
    // The bits of the last byte that lie beyond the width are ignored.
    for (int i = wholeBytes * 8; i < width; ++i) {
      // A width of 12 has one whole byte and a plane row of two; pixels 8 to 11 come from the top
      // four bits of the second.
      int byte = i / 8;
      uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
      auto colour = static_cast<uint8_t>(((p0[byte] & mask) ? 1 : 0) | ((p1[byte] & mask) ? 2 : 0) |
                                         ((p2[byte] & mask) ? 4 : 0) | ((p3[byte] & mask) ? 8 : 0));
      changed = changed || out[i] != colour;
      out[i] = colour;
    }
    data += 4 * rowBytes;
  }
  return changed;
}

// The buffer starts as zeros, which leaves the header's segment and offset at 0 and lets the pixel
// loop only set bits.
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
      // Only the low four bits of a colour number are stored. Colour 5 at column 10 sets bit 0x20
      // in byte 1 of planes 0 and 2.
      uint8_t colour = pixels[static_cast<size_t>(r) * width + i] & 15;
      for (int plane = 0; plane < 4; ++plane)
        if (colour & (1 << plane)) row[plane * rowBytes + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
  }
  return file;
}

}  // namespace gloam
