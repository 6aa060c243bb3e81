// The window itself: opening it, showing the machine's screen in it with crisp
// pixels (sharp: the largest whole multiple, then one smooth step to fill the window
// at 4:3; integer: whole multiples only), the blinking cursor of a line entry over
// it, and full screen. Presents at most once a display refresh, and only when what the screen
// shows has changed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backends/desktop/desktop_settings.h"
#include "backends/realtime/shown_frame.h"
#include "machine/screen.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace gloam::desktop {

// Something the window draws over the picture, never into it, in the picture's pixels
// (640 x 480, scaled with it): a box filled with `argb` (its alpha blends it) when
// `size` is 0, else `text` (code page 437) in the machine's own font, each glyph
// 8 x 16 pixels times `size`, its top left at (x, y).
struct OverlayPiece {
  int x = 0, y = 0, w = 0, h = 0;
  int size = 0;
  uint32_t argb = 0;
  std::string text;
  bool operator==(const OverlayPiece&) const = default;
};

class DesktopWindow {
 public:
  DesktopWindow() = default;
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // Opens the window, full screen or at the size the settings remember, with the
  // icon given (`iconSize` pixels square, 0xAARRGGBB; none when empty); false with
  // a one-line reason when none can be opened.
  bool Open(std::string& error, const WindowSettings& settings, std::span<const uint32_t> icon = {},
            int iconSize = 0);
  // Full screen, and the size of the window when it is not.
  WindowSettings Settings() const;
  SDL_Window* Sdl() const { return window_; }
  // The display has gone: the window is let go without a word to it (the X library
  // would wait for ever for its answer).
  void Abandon() { multiple_ = nullptr, texture_ = nullptr, renderer_ = nullptr, window_ = nullptr; }
  // The window's title; `ascii` stands in where UTF-8 cannot be had.
  void SetTitle(const char* utf8, const char* ascii);
  double RefreshPeriod() const { return refreshPeriod_; }
  // The next display refresh after `now`.
  double NextRefresh(double now) const;

  void ToggleFullScreen();
  // The window system uncovered the window: paint it again.
  void NeedRepaint() { repaint_ = true; }
  // The window's size changed: paint it again, and keep it no smaller than the
  // picture even where the window manager lets it shrink.
  void SizeChanged();
  // The renderer lost its texture: upload the screen again.
  void TextureLost();

  // When a change waiting to be shown may be shown, the cursor's next blink
  // included; never when none waits.
  double PresentDeadline(const Screen& screen) const;
  // Shows the screen if something waits and the refresh allows it at `now`. True
  // when a frame went to the display.
  bool ShowIfDue(const Screen& screen, double now);
  // Whether the last frame shown has any pixel that is not black.
  bool ShowsSomething() const;
  // What is drawn over the picture from the next frame on (the room panel); a change
  // paints the window again.
  void SetOverlay(std::vector<OverlayPiece> pieces);

  const char* VideoDriver() const;
  const char* RendererName() const;

 private:
  // The underscore of a line entry's cursor where the picture shows it.
  struct CursorMark {
    int x = 0, y = 0;
    uint32_t rgb = 0;
    bool operator==(const CursorMark&) const = default;
  };
  bool TakeScreen(const Screen& screen);
  // The cursor as it should show at `now`: none outside a line entry, and none in
  // the off half of its blink.
  std::optional<CursorMark> CursorAt(const Screen& screen, double now);
  void Paint();
  void PaintPicture(int scale);
  void PaintShown(int scale);
  void PaintOverlay(int scale);
  bool PaintSharp();

  bool videoUp_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  Scaling scaling_ = Scaling::Sharp;
  // The settings the window was opened with.
  WindowSettings openedWith_;
  // Sharp scaling at work, and the picture at a whole multiple that it draws into.
  bool sharp_ = false;
  SDL_Texture* multiple_ = nullptr;
  int multipleScale_ = 0;
  double refreshPeriod_ = 1.0 / 60.0;
  bool fullScreen_ = false;
  int windowedWidth_ = 0, windowedHeight_ = 0;
  bool regrownOnce_ = false;
  uint32_t lastShrinkRefusedAt_ = 0;

  uint64_t seenRevision_ = 0;
  bool changePending_ = false;
  bool repaint_ = false;
  double presentAllowedAt_ = 0;
  ShownFrame shown_;

  std::optional<Screen::InputCursor> cursorAt_;  // the line entry's, as last seen
  double cursorSince_ = 0;                        // when it last moved: it shows at once
  double nextBlink_ = 0;
  std::optional<CursorMark> shownCursor_;

  std::vector<OverlayPiece> overlay_;
  // The machine's font, white on clear, 16 glyphs a row, for the overlay's text;
  // filled again after the renderer loses its textures.
  SDL_Texture* glyphs_ = nullptr;
  bool glyphsFilled_ = false;
};

}  // namespace gloam::desktop
