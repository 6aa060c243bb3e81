/*
 * Keeps a pixel buffer and two character grids, with the mode choosing which grid is in use. In
 * graphics mode a printed character is painted into the pixels at once and also recorded in its
 * cell, so its text can be read back. In text mode only the cell is recorded, and Render draws the
 * glyphs. Code that writes through Pixels() has to call PixelsChanged afterwards, as only that
 * raises the revision and drops covered characters.
 */
#include "machine/screen.h"

#include <algorithm>
#include <cstring>

#include "machine/font_8x16.h"

namespace gloam {

namespace {
constexpr int kTextScreenHeight = Screen::kTextRows * Screen::kCellHeight;  // 400
}

const std::array<Rgb6, 16>& Screen::StandardPalette() {
  static const std::array<Rgb6, 16> palette = {{
      {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
      {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
      {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
  }};
  return palette;
}

Screen::Screen()
    : pixels_(kWidth * kHeight, 0),
      textGrid_(kCols * kTextRows),
      graphicsGrid_(kCols * kGraphicsRows),
      palette_(StandardPalette()) {}

// The current mode is not compared, so switching to the mode already showing also blanks it and
// resets the palette.
void Screen::SwitchTo(ScreenMode mode) {
  mode_ = mode;
  palette_ = StandardPalette();
  Clear();
}

void Screen::Clear() {
  std::fill(pixels_.begin(), pixels_.end(), 0);
  std::fill(textGrid_.begin(), textGrid_.end(), TextCell{});
  std::fill(graphicsGrid_.begin(), graphicsGrid_.end(), TextCell{});
  ++revision_;
}

void Screen::SetPixel(int x, int y, uint8_t colour) {
  if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
  pixels_[static_cast<size_t>(y) * kWidth + x] = colour & 15;
  ++revision_;
}

void Screen::PixelsChanged(int x, int y, int w, int h, bool changed) {
  if (changed) ++revision_;
  if (mode_ != ScreenMode::Graphics) return;
  // A picture drawn over text replaces it: the cells it covers wholly hold no
  // character any more.
  int firstCol = (x + kCellWidth - 1) / kCellWidth;
  // The first column rounds up and the last rounds down, so partly covered cells keep their
  // characters. With x = 4 and w = 20, pixels 4 to 23 give columns 1 to 2, counted from 0.
  int lastCol = (x + w) / kCellWidth - 1;
  int firstRow = (y + kCellHeight - 1) / kCellHeight;
  int lastRow = (y + h) / kCellHeight - 1;
  for (int r = std::max(firstRow, 0); r <= std::min(lastRow, kGraphicsRows - 1); ++r)
    for (int c = std::max(firstCol, 0); c <= std::min(lastCol, kCols - 1); ++c) {
      TextCell& cell = graphicsGrid_[static_cast<size_t>(r) * kCols + c];
      if (cell.printed) {
        cell = TextCell{};
        ++revision_;
      }
    }
}

// Positions outside the current mode's grid are ignored, which also keeps the painting below
// inside the framebuffer: 80 x 8 = 640 and 30 x 16 = 480.
void Screen::PutChar(int row, int col, uint8_t ch, uint8_t fg) {
  if (row < 1 || row > Rows() || col < 1 || col > kCols) return;
  Grid()[static_cast<size_t>(row - 1) * kCols + (col - 1)] = TextCell{ch, fg, true};
  if (mode_ == ScreenMode::Graphics) {
    const uint8_t* glyph = kFont8x16[ch];
    int x0 = (col - 1) * kCellWidth;
    int y0 = (row - 1) * kCellHeight;
    for (int gy = 0; gy < kCellHeight; ++gy) {
      uint8_t* line = &pixels_[static_cast<size_t>(y0 + gy) * kWidth + x0];
      // Bit 7 of a glyph byte is its leftmost pixel.
      for (int gx = 0; gx < kCellWidth; ++gx) line[gx] = (glyph[gy] & (0x80 >> gx)) ? (fg & 15) : 0;
    }
  }
  ++revision_;
}

// Rows below lastRow stay where they are. A lastRow of 1 moves nothing and just blanks the top
// row.
void Screen::ScrollUp(int lastRow) {
  lastRow = std::clamp(lastRow, 1, Rows());
  auto& grid = Grid();
  std::move(grid.begin() + kCols, grid.begin() + static_cast<long>(lastRow) * kCols, grid.begin());
  std::fill(grid.begin() + static_cast<long>(lastRow - 1) * kCols,
            grid.begin() + static_cast<long>(lastRow) * kCols, TextCell{});
  if (mode_ == ScreenMode::Graphics) {
    size_t rowBytes = static_cast<size_t>(kCellHeight) * kWidth;
    // Source and destination overlap by all but one row, hence memmove.
    std::memmove(pixels_.data(), pixels_.data() + rowBytes, (lastRow - 1) * rowBytes);
    std::memset(pixels_.data() + (lastRow - 1) * rowBytes, 0, rowBytes);
  }
  ++revision_;
}

// Pixels hold colour numbers, so a new entry recolours what is already drawn at the next Render.
// The index wraps at 16.
void Screen::SetPaletteEntry(int index, Rgb6 value) {
  palette_[index & 15] = value;
  ++revision_;
}

// Row and column count from 1 and are not checked here; the caller keeps them within Rows() and
// kCols.
const TextCell& Screen::Cell(int row, int col) const {
  return Grid()[static_cast<size_t>(row - 1) * kCols + (col - 1)];
}

void Screen::Render(std::vector<uint32_t>& out, int& width, int& height) const {
  uint32_t colours[16];
  for (int i = 0; i < 16; ++i) {
    const Rgb6& c = palette_[i];
    // Opaque alpha, then red, green and blue: {42, 0, 0} becomes 0xFFAA0000.
    colours[i] = 0xFF000000u | (uint32_t{Level8(c.r)} << 16) | (uint32_t{Level8(c.g)} << 8) | Level8(c.b);
  }
  width = kWidth;
  if (mode_ == ScreenMode::Graphics) {
    height = kHeight;
    out.resize(static_cast<size_t>(kWidth) * kHeight);
    // Masked because callers can put values above 15 in through Pixels().
    for (size_t i = 0; i < out.size(); ++i) out[i] = colours[pixels_[i] & 15];
    return;
  }
  // The character screen: each cell its glyph in its colour on black.
  height = kTextScreenHeight;
  // The background is palette entry 0, so it follows a change to that entry.
  out.assign(static_cast<size_t>(kWidth) * kTextScreenHeight, colours[0]);
  for (int row = 0; row < kTextRows; ++row) {
    for (int col = 0; col < kCols; ++col) {
      const TextCell& cell = textGrid_[static_cast<size_t>(row) * kCols + col];
      if (!cell.printed) continue;
      const uint8_t* glyph = kFont8x16[cell.ch];
      uint32_t fg = colours[cell.fg & 15];
      for (int gy = 0; gy < kCellHeight; ++gy) {
        uint32_t* line = &out[static_cast<size_t>(row * kCellHeight + gy) * kWidth + col * kCellWidth];
        for (int gx = 0; gx < kCellWidth; ++gx)
          if (glyph[gy] & (0x80 >> gx)) line[gx] = fg;
      }
    }
  }
}

std::string Screen::RowText(int row) const {
  std::string text(kCols, ' ');
  for (int col = 1; col <= kCols; ++col) {
    const TextCell& cell = Cell(row, col);
    if (cell.printed) text[col - 1] = static_cast<char>(cell.ch);
  }
  return text;
}

}  // namespace gloam
