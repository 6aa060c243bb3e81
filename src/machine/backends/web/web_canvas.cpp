#include "machine/backends/web/web_canvas.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace gloam::web {

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();
// The character screen is 400 rows high: it stands in the middle of the 480-row
// picture area, so the canvas keeps its size when the screen switches.
constexpr int kTextHeight = Screen::kTextRows * Screen::kCellHeight;
constexpr int kTextTop = (Screen::kHeight - kTextHeight) / 2;

// Red, green, blue, opaque, in the byte order the canvas takes.
uint32_t CanvasPixel(uint32_t argb) {
  return 0xFF000000u | ((argb & 0xFFu) << 16) | (argb & 0xFF00u) | ((argb >> 16) & 0xFFu);
}

}  // namespace

// Puts `height` rows of canvas pixels at row `top`, black above and below them.
EM_JS(void, GloamDrawCanvas, (const uint32_t* pixels, int width, int height, int top), {
  var canvas = Module.canvas;
  if (!canvas) return;
  var context = canvas.getContext("2d", {alpha: false});
  var bytes = new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4);
  if (height < canvas.height) {
    context.fillStyle = "#000";
    context.fillRect(0, 0, canvas.width, canvas.height);
  }
  context.putImageData(new ImageData(bytes, width, height), 0, top);
  var machine = Module.webMachine;
  if (machine) {
    machine.counts.framesShown++;
    machine.lastFrameAt = performance.now();
    if (machine.frameTimes.length < 16) machine.frameTimes.push(machine.lastFrameAt);
  }
});

double WebCanvas::NextRefresh(double now) const {
  return (std::floor(now / kRefreshPeriod) + 1.0) * kRefreshPeriod;
}

double WebCanvas::PresentDeadline(const Screen& screen) const {
  bool waiting = changePending_ || screen.Revision() != seenRevision_;
  return waiting ? presentAllowedAt_ : kNever;
}

bool WebCanvas::ShowIfDue(const Screen& screen, double now, bool forced) {
  if (screen.Revision() != seenRevision_) changePending_ = true;
  if (!changePending_) return false;
  if (!forced && now < presentAllowedAt_) return false;
  seenRevision_ = screen.Revision();
  changePending_ = false;
  if (!TakeScreen(screen)) return false;
  int top = frameHeight_ < Screen::kHeight ? kTextTop : 0;
  GloamDrawCanvas(canvasPixels_.data(), Screen::kWidth, frameHeight_, top);
  ++framesShown_;
  presentAllowedAt_ = NextRefresh(now);
  return true;
}

// Takes the screen when what it shows differs from what is on show. The menu draws
// its picture again on every pass: most revisions change nothing that can be seen,
// and those cost a comparison, not a frame.
bool WebCanvas::TakeScreen(const Screen& screen) {
  bool same = anyShown_ && screen.Mode() == shownMode_;
  int width = 0, height = 0;
  if (screen.Mode() == ScreenMode::Graphics) {
    const size_t size = static_cast<size_t>(Screen::kWidth) * Screen::kHeight;
    for (int i = 0; same && i < 16; ++i) same = screen.PaletteEntry(i) == shownPalette_[i];
    same = same && shownPixels_.size() == size && std::memcmp(shownPixels_.data(), screen.Pixels(), size) == 0;
    if (same) return false;
    shownPixels_.assign(screen.Pixels(), screen.Pixels() + size);
    for (int i = 0; i < 16; ++i) shownPalette_[i] = screen.PaletteEntry(i);
    screen.Render(frame_, width, height);
  } else {
    screen.Render(scratch_, width, height);
    if (same && scratch_ == frame_) return false;
    std::swap(scratch_, frame_);
  }
  shownMode_ = screen.Mode();
  anyShown_ = true;
  frameHeight_ = std::min(height, Screen::kHeight);
  const size_t count = static_cast<size_t>(Screen::kWidth) * static_cast<size_t>(frameHeight_);
  canvasPixels_.resize(count);
  // Either screen renders whole rows of kWidth pixels.
  for (size_t i = 0; i < count && i < frame_.size(); ++i) canvasPixels_[i] = CanvasPixel(frame_[i]);
  return true;
}

}  // namespace gloam::web
