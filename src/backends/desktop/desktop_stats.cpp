/*
 * Gathers timing figures while the window runs and prints them on standard error when asked. A
 * typed key's time waits in `typedAt_`, moves to `deliveredAt_` once the key reaches the keyboard,
 * and becomes a duration in `keyToScreen_` at the next frame presented. The `now` values are
 * subtracted from one another, so they must all come from one clock, in seconds.
 */
#include "backends/desktop/desktop_stats.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "backends/desktop/desktop_window.h"
#include "backends/desktop/sdl_audio.h"

namespace gloam::desktop {

DesktopStats::DesktopStats() {
  const char* stats = std::getenv("GLOAM_DESKTOP_STATS");
  enabled_ = stats != nullptr && *stats != '\0';
}

// Moves only the oldest waiting key, so stream keys are matched to typed ones in order; with none
// waiting the step is ignored.
void DesktopStats::StreamKeyTyped() {
  if (!enabled_ || typedAt_.empty()) return;
  deliveredAt_.push_back(typedAt_.front());
  typedAt_.pop_front();
}

void DesktopStats::KeysDelivered(double now) {
  if (!enabled_) return;
  deliveredAt_.insert(deliveredAt_.end(), typedAt_.begin(), typedAt_.end());
  typedAt_.clear();
  // Both tick counts are unsigned 32-bit milliseconds, so the difference stays right when the
  // counter wraps.
  worstKeyDelivery_ = std::max(worstKeyDelivery_, (SDL_GetTicks() - keyEventTicks_) / 1e3);
  // Keeps the earliest delivery since the last frame, so the longest wait is measured.
  if (keyDeliveredAt_ < 0) keyDeliveredAt_ = now;
}

void DesktopStats::FramePresented(double now, bool showsSomething) {
  ++presents_;
  for (double at : deliveredAt_) keyToScreen_.push_back(now - at);
  deliveredAt_.clear();
  if (keyDeliveredAt_ >= 0) {
    // A key that changes nothing on the screen says nothing here.
    double took = now - keyDeliveredAt_;
    // A key delivered at 10.00 with a frame at 10.02 counts as 20 ms; a frame at 10.60 is left out
    // here, though `keyToScreen_` keeps it.
    if (took < 0.5) worstKeyToFrame_ = std::max(worstKeyToFrame_, took);
    keyDeliveredAt_ = -1;
  }
  // The first frame that shows anything: on a start-up, the sound question.
  if (enabled_ && firstFrameAt_ < 0 && showsSomething) {
    firstFrameAt_ = now;
    firstFrameWall_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
}

void DesktopStats::Print(const DesktopWindow& window, const SdlAudio* audio, const char* silentWhy) const {
  if (!enabled_) return;
  const char* audioDriver = audio ? SDL_GetCurrentAudioDriver() : nullptr;
  std::fprintf(stderr, "desktop: video %s, renderer %s, refresh %.1f Hz, audio %s%s%s\n", window.VideoDriver(),
               window.RendererName(), 1.0 / window.RefreshPeriod(), audioDriver ? audioDriver : "none (silent: ",
               audioDriver ? "" : silentWhy, audioDriver ? "" : ")");
  std::fprintf(stderr, "desktop: first frame %.1f ms after the window opened (wall clock %.6f), %d presents\n",
               firstFrameAt_ * 1e3, firstFrameWall_, presents_);
  std::fprintf(stderr, "desktop: key event to keyboard at worst %.0f ms, key to next frame at worst %.1f ms\n",
               worstKeyDelivery_ * 1e3, worstKeyToFrame_ * 1e3);
  if (!keyToScreen_.empty()) {
    std::vector<double> took = keyToScreen_;
    std::sort(took.begin(), took.end());
    auto at = [&took](double part) {
      // With 10 keys p50 takes index 5 and p99 index 9 (9.9 cut down); `size() - 1` relies on the
      // check for empty above.
      return took[std::min(took.size() - 1, static_cast<size_t>(part * static_cast<double>(took.size())))];
    };
    std::fprintf(stderr, "desktop: key to screen: %zu keys, p50 %.2f ms, p99 %.2f ms, worst %.2f ms\n", took.size(),
                 at(0.5) * 1e3, at(0.99) * 1e3, took.back() * 1e3);
  }
  if (audio) {
    std::fprintf(stderr, "desktop: device buffer %d frames; card latency worst %.1f ms, last %.1f ms\n",
                 audio->DeviceFrames(), audio->WorstCardLatency() * 1e3, audio->LastCardLatency() * 1e3);
  }
}

}  // namespace gloam::desktop
