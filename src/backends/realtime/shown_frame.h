// What a backend that shows the screen (the window, the page) has on show, as
// 0xAARRGGBB pixels, and whether the screen now shows something else. The menu draws
// its picture again on every pass: most revisions change nothing that can be seen,
// and those cost a comparison, not a frame.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/screen.h"

namespace gloam {

class ShownFrame {
 public:
  // Takes the screen when what it shows differs from what is on show (or nothing
  // is); true when it did, and Pixels() then hold the new frame.
  bool Take(const Screen& screen);
  // What is on show was lost (a renderer's texture went): the next Take takes.
  void Forget() { anyShown_ = false; }

  bool AnyShown() const { return anyShown_; }
  // Rows of Screen::kWidth pixels: 480 for graphics, 400 for the text screen.
  const std::vector<uint32_t>& Pixels() const { return frame_; }
  int Height() const { return height_; }
  // Whether any pixel on show is not black.
  bool ShowsSomething() const;

 private:
  bool anyShown_ = false;
  ScreenMode shownMode_ = ScreenMode::Text;
  std::vector<uint8_t> shownColours_;
  std::array<Rgb6, 16> shownPalette_{};
  std::vector<uint32_t> frame_;
  std::vector<uint32_t> scratch_;
  int height_ = Screen::kHeight;
};

}  // namespace gloam
