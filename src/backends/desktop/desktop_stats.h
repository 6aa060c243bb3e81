// The window's timing figures, printed on standard error at the end of a run when
// GLOAM_DESKTOP_STATS is set: first frame, key to screen, sound latency.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace gloam::desktop {

class DesktopWindow;
class SdlAudio;

class DesktopStats {
 public:
  DesktopStats();
  bool Enabled() const { return enabled_; }

  // A key event came from the window system at its time `ticks` (milliseconds).
  void KeyEvent(uint32_t ticks) { keyEventTicks_ = ticks; }
  // A key that types went down, handled at machine time `now`.
  void KeyTyped(double now) {
    if (enabled_) typedAt_.push_back(now);
  }
  // Keys reached the keyboard at machine time `now`.
  void KeysDelivered(double now);
  // A step of a stream typed a key the player typed before (a guest's, come back from
  // the host).
  void StreamKeyTyped();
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
  // Key to screen: when each key went down, until it reaches the keyboard; then until
  // the next frame; and the seconds each took.
  std::deque<double> typedAt_;
  std::vector<double> deliveredAt_;
  std::vector<double> keyToScreen_;
};

}  // namespace gloam::desktop
