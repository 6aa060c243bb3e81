#include "backends/web/web_canvas.h"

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
  const int height = shown_.Height();
  int top = height < Screen::kHeight ? kTextTop : 0;
  GloamDrawCanvas(canvasPixels_.data(), Screen::kWidth, height, top);
  presentAllowedAt_ = NextRefresh(now);
  return true;
}

// Takes the screen when what it shows differs from what is on show.
bool WebCanvas::TakeScreen(const Screen& screen) {
  if (!shown_.Take(screen)) return false;
  const std::vector<uint32_t>& frame = shown_.Pixels();
  const size_t count = static_cast<size_t>(Screen::kWidth) * static_cast<size_t>(shown_.Height());
  canvasPixels_.resize(count);
  // Either screen renders whole rows of kWidth pixels.
  for (size_t i = 0; i < count && i < frame.size(); ++i) canvasPixels_[i] = CanvasPixel(frame[i]);
  return true;
}

}  // namespace gloam::web
