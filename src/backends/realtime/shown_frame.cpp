/*
 * Tests each screen against copies kept from the last one taken: colour numbers and palette in
 * graphics mode, rendered pixels otherwise.
 */
#include "backends/realtime/shown_frame.h"

#include <algorithm>
#include <cstring>

namespace gloam {

bool ShownFrame::Take(const Screen& screen) {
  // False after a mode change or Forget(), which skips the comparisons and forces a take.
  bool same = anyShown_ && screen.Mode() == shownMode_;
  int width = 0, height = 0;
  if (screen.Mode() == ScreenMode::Graphics) {
    // The colour numbers and the palette say all: no need to render to compare.
    const size_t size = static_cast<size_t>(Screen::kWidth) * Screen::kHeight;
    for (int i = 0; same && i < 16; ++i) same = screen.PaletteEntry(i) == shownPalette_[i];
    same = same && shownColours_.size() == size && std::memcmp(shownColours_.data(), screen.Pixels(), size) == 0;
    if (same) return false;
    shownColours_.assign(screen.Pixels(), screen.Pixels() + size);
    for (int i = 0; i < 16; ++i) shownPalette_[i] = screen.PaletteEntry(i);
    screen.Render(frame_, width, height);
  } else {
    screen.Render(scratch_, width, height);
    if (same && scratch_ == frame_) return false;
    // Swapping avoids a copy; the old frame's buffer becomes the next scratch.
    std::swap(scratch_, frame_);
  }
  shownMode_ = screen.Mode();
  anyShown_ = true;
  height_ = std::min(height, Screen::kHeight);
  return true;
}

bool ShownFrame::ShowsSomething() const {
  // The mask drops the alpha byte, so opaque black, 0xFF000000, still counts as black.
  return anyShown_ && std::any_of(frame_.begin(), frame_.end(), [](uint32_t p) { return (p & 0xFFFFFF) != 0; });
}

}  // namespace gloam
