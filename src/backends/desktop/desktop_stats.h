// The window's timing figures, printed on standard error at the end of a run when
// GLOAM_DESKTOP_STATS is set: first frame, key to screen, sound latency.
#pragma once

#include <cstdint>

namespace gloam::desktop {

class DesktopWindow;
class SdlAudio;

class DesktopStats {
 public:
  DesktopStats();
  bool Enabled() const { return enabled_; }

  // A key event came from the window system at its time `ticks` (milliseconds).
  void KeyEvent(uint32_t ticks) { keyEventTicks_ = ticks; }
  // Keys reached the keyboard at machine time `now`.
  void KeysDelivered(double now);
  // A frame went to the display at `now`; `showsSomething` when it is not all black.
  void FramePresented(double now, bool showsSomething);

  void Print(const DesktopWindow& window, const SdlAudio* audio, const char* silentWhy) const;

 private:
  bool enabled_ = false;
  int presents_ = 0;
  double firstFrameAt_ = -1;
  double firstFrameWall_ = 0;
  uint32_t keyEventTicks_ = 0;      // the window system's time of the last key event
  double keyDeliveredAt_ = -1;      // when a key last reached the keyboard, until shown
  double worstKeyDelivery_ = 0;     // key event to keyboard, window-system milliseconds
  double worstKeyToFrame_ = 0;      // key on the keyboard to the next frame shown
};

}  // namespace gloam::desktop
