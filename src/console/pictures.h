// The picture services of the graphics screen: palettes, band files, block images,
// lines and circles.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  // Bytes handed out to be written: what they hold is no longer known to be a band
  // file's as it was loaded.
  uint8_t* Bytes() {
    Settle();
    loaded_ = 0;
    return bytes_.get();
  }
  const uint8_t* Bytes() const {
    Settle();
    return bytes_.get();
  }
  // Which kept reading of a band file the buffer holds as it was loaded, each reading
  // numbered afresh; 0 when that is not known.
  uint64_t Loaded() const { return loaded_; }
  // What a block image is drawn from: the bytes of the last band loaded, as Bytes()
  // holds them up to that band's image length, without copying them there first.
  const uint8_t* Image() const {
    return layers_.empty() ? bytes_.get() : layers_.back().file->data() + kBandHeaderBytes;
  }

 private:
  friend void LoadBand(Console&, const std::string&, PictureBuffer&);
  // A kept band file loaded into the buffer and not copied there yet: the buffer's
  // first `length` bytes are the file's from its header on. The file's bytes run to a
  // whole buffer past the header.
  struct Layer {
    std::shared_ptr<const std::vector<uint8_t>> file;
    size_t length = 0;
  };
  void Lay(std::shared_ptr<const std::vector<uint8_t>> file, size_t length);
  // Copies what was laid into the bytes, oldest first.
  void Settle() const;

  std::unique_ptr<uint8_t[]> bytes_;
  mutable std::vector<Layer> layers_;
  uint64_t loaded_ = 0;
};

void SetPaletteEntry(Console& console, int16_t colour, int32_t value);
void SetGamePalette(Console& console, GamePalette palette);
// The file is looked at every time. One that has stood unchanged for a while (see
// SetBandSettleTime) is read once and taken from memory for as long as it stays so;
// a file changed, replaced, gone or no longer readable is opened and read again.
void LoadBand(Console& console, const std::string& fileName, PictureBuffer& buffer);
// How long a band file must have stood unchanged when it is read for its bytes to be
// kept: a change within the file system's step of time could leave its stamp as it
// was. Two seconds; none in the page, whose pictures are packed into it and never
// written; tests make it shorter.
void SetBandSettleTime(Console& console, double seconds);
void DrawBlockImage(Console& console, int16_t x, int16_t y, const PictureBuffer& buffer);
void ShowPicture(Console& console, const std::string& setName, PictureBuffer& buffer);
void DrawLine(Console& console, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void DrawCircle(Console& console, int16_t x, int16_t y, float radius);

}  // namespace gloam
