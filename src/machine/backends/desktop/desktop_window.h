// The window itself: opening it, showing the machine's screen in it at whole
// multiples with crisp pixels, and full screen. Presents at most once a display
// refresh, and only when what the screen shows has changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/screen.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace gloam::desktop {

class DesktopWindow {
 public:
  DesktopWindow() = default;
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // Opens the window; false with a one-line reason when none can be opened.
  bool Open(std::string& error);
  double RefreshPeriod() const { return refreshPeriod_; }
  // The next display refresh after `now`.
  double NextRefresh(double now) const;

  void ToggleFullScreen();
  // The window system uncovered or resized the window: paint it again.
  void NeedRepaint() { repaint_ = true; }
  // The renderer lost its texture: upload the screen again.
  void TextureLost();

  // When a change waiting to be shown may be shown; never when none waits.
  double PresentDeadline(const Screen& screen) const;
  // Shows the screen if something waits and the refresh allows it at `now`. True
  // when a frame went to the display.
  bool ShowIfDue(const Screen& screen, double now);
  // Whether the last frame shown has any pixel that is not black.
  bool ShowsSomething() const;

  const char* VideoDriver() const;
  const char* RendererName() const;

 private:
  bool TakeScreen(const Screen& screen);
  void Paint();

  bool videoUp_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  double refreshPeriod_ = 1.0 / 60.0;
  bool fullScreen_ = false;

  uint64_t seenRevision_ = 0;
  bool changePending_ = false;
  bool repaint_ = false;
  double presentAllowedAt_ = 0;
  bool anyShown_ = false;
  ScreenMode shownMode_ = ScreenMode::Text;
  std::vector<uint8_t> shownPixels_;
  std::array<Rgb6, 16> shownPalette_{};
  std::vector<uint32_t> frame_;
  std::vector<uint32_t> scratch_;
  int frameHeight_ = Screen::kHeight;
};

}  // namespace gloam::desktop
