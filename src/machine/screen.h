// The display: a 640 x 480 framebuffer of colour numbers with a 16-entry palette of
// 6-bit levels, an 80 x 25 character screen, and a text grid for each screen that
// records which character stands in which cell in which colour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gloam {

enum class ScreenMode { Text, Graphics };

struct Rgb6 {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb6&) const = default;
};

struct TextCell {
  uint8_t ch = ' ';
  uint8_t fg = 0;
  bool printed = false;  // false: nothing was printed here since the last clear
};

class Screen {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;
  static constexpr int kCols = 80;
  static constexpr int kTextRows = 25;
  static constexpr int kGraphicsRows = 30;
  static constexpr int kCellWidth = 8;
  static constexpr int kCellHeight = 16;

  Screen();

  // The palette every switch to graphics starts from.
  static const std::array<Rgb6, 16>& StandardPalette();

  ScreenMode Mode() const { return mode_; }
  // A real switch: the other screen, blank, with the standard palette.
  void SwitchTo(ScreenMode mode);
  // Every pixel and cell to colour 0.
  void Clear();
  int Rows() const { return mode_ == ScreenMode::Text ? kTextRows : kGraphicsRows; }

  // Graphics framebuffer, row-major, one colour number a byte.
  uint8_t* Pixels() { return pixels_.data(); }
  const uint8_t* Pixels() const { return pixels_.data(); }
  void SetPixel(int x, int y, uint8_t colour);
  // A block of pixels was written directly; the rectangle's text cells lose their
  // characters where the block covers them. `changed` false: the pixels came out as
  // they were, so nothing needs showing again unless a character went.
  void PixelsChanged(int x, int y, int w, int h, bool changed = true);

  // One character into cell (row, col), both from 1. On the graphics screen the
  // whole 8 x 16 cell is painted: glyph in fg, the rest in colour 0.
  void PutChar(int row, int col, uint8_t ch, uint8_t fg);
  // Rows 1 .. lastRow move up one; lastRow becomes blank.
  void ScrollUp(int lastRow);

  void SetPaletteEntry(int index, Rgb6 value);
  Rgb6 PaletteEntry(int index) const { return palette_[index]; }

  const TextCell& Cell(int row, int col) const;
  // The characters of one row (from 1) of the showing screen as code page 437 bytes,
  // cells that hold no printed character as blanks.
  std::string RowText(int row) const;

  // Changes whenever anything visible changes; lets a backend present only when needed.
  uint64_t Revision() const { return revision_; }

  // Where the next typed character of a line entry goes, and in which colour: a
  // window draws its blinking cursor there. Not part of the picture: the pixels, the
  // revision and every screenshot stay as they are.
  struct InputCursor {
    int row = 0, col = 0;  // from 1
    uint8_t fg = 0;
    bool operator==(const InputCursor&) const = default;
  };
  void SetInputCursor(int row, int col, uint8_t fg) { inputCursor_ = InputCursor{row, col, fg}; }
  void ClearInputCursor() { inputCursor_.reset(); }
  const std::optional<InputCursor>& InputCursorAt() const { return inputCursor_; }

  // The visible screen as 0xAARRGGBB pixels: 640 x 480 for graphics, 640 x 400 for text.
  void Render(std::vector<uint32_t>& out, int& width, int& height) const;

 private:
  std::vector<TextCell>& Grid() { return mode_ == ScreenMode::Text ? textGrid_ : graphicsGrid_; }
  const std::vector<TextCell>& Grid() const {
    return mode_ == ScreenMode::Text ? textGrid_ : graphicsGrid_;
  }

  ScreenMode mode_ = ScreenMode::Text;
  std::vector<uint8_t> pixels_;
  std::vector<TextCell> textGrid_;
  std::vector<TextCell> graphicsGrid_;
  std::array<Rgb6, 16> palette_{};
  uint64_t revision_ = 1;
  std::optional<InputCursor> inputCursor_;
};

// 6-bit level to 8-bit, full range (63 -> 255).
inline uint8_t Level8(uint8_t level6) {
  return static_cast<uint8_t>((level6 * 255 + 31) / 63);
}

}  // namespace gloam
