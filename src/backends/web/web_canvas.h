// The page's canvas: the machine's screen drawn into it, at most once a display
// refresh and only when what the screen shows has changed. The page scales the
// canvas by whole multiples; its pixels stay the screen's own 640 x 480.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "backends/realtime/shown_frame.h"
#include "machine/screen.h"

namespace gloam::web {

class WebCanvas {
 public:
  static constexpr double kRefreshPeriod = 1.0 / 60.0;

  // The next display refresh after `now`.
  double NextRefresh(double now) const;
  // When a change waiting to be shown may be shown; never when none waits.
  double PresentDeadline(const Screen& screen) const;
  // Draws the screen if something waits and the refresh allows it at `now` (or at
  // once with `now` ignored when `forced`). True when the canvas changed.
  bool ShowIfDue(const Screen& screen, double now, bool forced = false);

 private:
  bool TakeScreen(const Screen& screen);

  uint64_t seenRevision_ = 0;
  bool changePending_ = false;
  double presentAllowedAt_ = 0;
  std::vector<uint32_t> canvasPixels_;
  ShownFrame shown_;
};

}  // namespace gloam::web
