// The picture services of the graphics screen: palettes, band files, block images,
// lines and circles.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "console/band_file.h"
#include "console/console.h"

namespace gloam {

enum class GamePalette { A, B };

// Entries 1..15 of a game palette (entry 0 is the standard black).
const std::array<Rgb6, 16>& GamePaletteTable(GamePalette palette);

// 13,001 entries of 32 bits: where a band's image is loaded and drawn from.
class PictureBuffer {
 public:
  // A failed allocation is a run-time failure.
  PictureBuffer();
  uint8_t* Bytes() { return bytes_.get(); }
  const uint8_t* Bytes() const { return bytes_.get(); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
};

void SetPaletteEntry(Console& console, int16_t colour, int32_t value);
void SetGamePalette(Console& console, GamePalette palette);
void LoadBand(Console& console, const std::string& fileName, PictureBuffer& buffer);
void DrawBlockImage(Console& console, int16_t x, int16_t y, const PictureBuffer& buffer);
void ShowPicture(Console& console, const std::string& setName, PictureBuffer& buffer);
void DrawLine(Console& console, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void DrawCircle(Console& console, int16_t x, int16_t y, float radius);

}  // namespace gloam
