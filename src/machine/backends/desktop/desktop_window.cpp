/*
 * Opens an SDL window and copies the machine's screen into it through one streaming texture. A
 * successful Open has to come first, since the drawing and full-screen calls use the window,
 * renderer and texture it creates. After that ShowIfDue drives the work: it notices a new screen
 * revision, waits until the refresh allows a frame, lets TakeScreen refill the texture if the
 * picture really differs, and has Paint draw it. NeedRepaint and TextureLost only set flags that
 * the next ShowIfDue acts on. The `now` passed in must come from one steadily advancing clock,
 * because the time of the next allowed frame is kept between calls.
 */
#include "machine/backends/desktop/desktop_window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace gloam::desktop {

namespace {
// Infinity, so that taking the minimum with another deadline leaves the other one standing.
constexpr double kNever = std::numeric_limits<double>::infinity();
// The character screen is 400 rows high: it stands in the middle of the 480-row
// picture area, so the window keeps its size when the screen switches.
constexpr int kTextHeight = Screen::kTextRows * Screen::kCellHeight;
// (480 - 400) / 2 = 40 black rows above the text and 40 below.
constexpr int kTextTop = (Screen::kHeight - kTextHeight) / 2;
}  // namespace

bool DesktopWindow::Open(std::string& error) {
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    return false;
  }
  videoUp_ = true;
  // With no display SDL falls back to drawing nowhere; a player would see nothing,
  // so that counts as no window unless it was asked for by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
      (asked == nullptr || std::strcmp(asked, driver) != 0)) {
    error = "cannot open a window: no display was found";
    return false;
  }

  // The largest whole multiple of the picture that fits the desktop comfortably.
  int scale = 1;
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
    // Integer division rounds down to a whole multiple: with 1100 usable rows, 990 / 480 gives 2,
    // while 1040 rows give 936 / 480 = 1. The smaller of the two directions wins, and never less
    // than 1.
    scale = std::max(1, std::min(usable.w * 9 / 10 / Screen::kWidth, usable.h * 9 / 10 / Screen::kHeight));
  }
  window_ = SDL_CreateWindow("Gloamwick", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             Screen::kWidth * scale, Screen::kHeight * scale, SDL_WINDOW_RESIZABLE);
  if (window_ == nullptr) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    return false;
  }
  SDL_SetWindowMinimumSize(window_, Screen::kWidth, Screen::kHeight);
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (renderer_ == nullptr) {
    error = std::string("cannot draw in the window: ") + SDL_GetError();
    return false;
  }
  // Whole multiples only, centred, black round the picture: crisp pixels at 4:3.
  SDL_RenderSetLogicalSize(renderer_, Screen::kWidth, Screen::kHeight);
  SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                               Screen::kWidth, Screen::kHeight);
  if (texture_ == nullptr) {
    error = std::string("cannot draw in the window: ") + SDL_GetError();
    return false;
  }
  SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
  SDL_DisplayMode mode{};
  int display = SDL_GetWindowDisplayIndex(window_);
  // A refresh rate of 0 means SDL does not know it; the default of 1/60 second then stays.
  if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) == 0 && mode.refresh_rate > 0) {
    refreshPeriod_ = 1.0 / mode.refresh_rate;
  }
  // Shows black until the first screen arrives.
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);
  return true;
}

DesktopWindow::~DesktopWindow() {
  // The texture belongs to the renderer and the renderer to the window, so they go in that order.
  // The null checks cover an Open that stopped halfway.
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
}

const char* DesktopWindow::VideoDriver() const { return videoUp_ ? SDL_GetCurrentVideoDriver() : "none"; }

const char* DesktopWindow::RendererName() const {
  SDL_RendererInfo info{};
  if (renderer_ == nullptr || SDL_GetRendererInfo(renderer_, &info) != 0 || info.name == nullptr) return "none";
  return info.name;
}

double DesktopWindow::NextRefresh(double now) const {
  // Refreshes are counted from time 0 of the caller's clock. At 60 Hz, 0.020 s gives floor(1.2) +
  // 1 = 2 periods, or 0.0333 s; a time exactly on a refresh gives the one after it.
  return (std::floor(now / refreshPeriod_) + 1.0) * refreshPeriod_;
}

void DesktopWindow::ToggleFullScreen() {
  fullScreen_ = !fullScreen_;
  SDL_SetWindowFullscreen(window_, fullScreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  repaint_ = true;
}

void DesktopWindow::TextureLost() {
  // Clearing this makes TakeScreen skip its comparison, so even an unchanged screen is uploaded
  // again.
  anyShown_ = false;
  changePending_ = true;
  repaint_ = true;
}

double DesktopWindow::PresentDeadline(const Screen& screen) const {
  bool waiting = changePending_ || repaint_ || screen.Revision() != seenRevision_;
  // The time may already have passed, which means the frame can be shown at once.
  return waiting ? presentAllowedAt_ : kNever;
}

bool DesktopWindow::ShowIfDue(const Screen& screen, double now) {
  if (screen.Revision() != seenRevision_) changePending_ = true;
  if (!changePending_ && !repaint_) return false;
  // The flags stay set, so a later call shows the change; several changes within one refresh
  // become one frame.
  if (now < presentAllowedAt_) return false;
  bool changed = false;
  if (changePending_) {
    seenRevision_ = screen.Revision();
    changed = TakeScreen(screen);
  }
  changePending_ = false;
  // A revision that looks the same leaves presentAllowedAt_ alone, so the next real change is not
  // held back by it.
  if (!changed && !repaint_) return false;
  Paint();
  repaint_ = false;
  presentAllowedAt_ = NextRefresh(now);
  return true;
}

bool DesktopWindow::ShowsSomething() const {
  // The mask drops the alpha byte: opaque black, 0xFF000000, counts as black.
  return anyShown_ && std::any_of(frame_.begin(), frame_.end(), [](uint32_t p) { return (p & 0xFFFFFF) != 0; });
}

// Copies the screen into the texture when what it shows differs from what is on
// show. The menu draws its picture again on every pass: most revisions change
// nothing that can be seen, and those cost a comparison, not a frame.
bool DesktopWindow::TakeScreen(const Screen& screen) {
  bool same = anyShown_ && screen.Mode() == shownMode_;
  int width = 0, height = 0;
  if (screen.Mode() == ScreenMode::Graphics) {
    const size_t size = static_cast<size_t>(Screen::kWidth) * Screen::kHeight;
    for (int i = 0; same && i < 16; ++i) same = screen.PaletteEntry(i) == shownPalette_[i];
    // The size check comes before memcmp because shownPixels_ is empty until the first graphics
    // screen.
    same = same && shownPixels_.size() == size && std::memcmp(shownPixels_.data(), screen.Pixels(), size) == 0;
    if (same) return false;
    shownPixels_.assign(screen.Pixels(), screen.Pixels() + size);
    for (int i = 0; i < 16; ++i) shownPalette_[i] = screen.PaletteEntry(i);
    screen.Render(frame_, width, height);
  } else {
    // Text is compared after rendering, so the new picture goes into scratch_ and frame_ keeps
    // what is on show until they are known to differ.
    screen.Render(scratch_, width, height);
    if (same && scratch_ == frame_) return false;
    std::swap(scratch_, frame_);
  }
  shownMode_ = screen.Mode();
  anyShown_ = true;
  width = std::min(width, Screen::kWidth);
  height = std::min(height, Screen::kHeight);
  frameHeight_ = height;
  SDL_Rect area{0, 0, width, height};
  SDL_UpdateTexture(texture_, &area, frame_.data(), width * static_cast<int>(sizeof(uint32_t)));
  return true;
}

void DesktopWindow::Paint() {
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (anyShown_) {
    SDL_Rect source{0, 0, Screen::kWidth, frameHeight_};
    // A frame of 400 rows is placed at row 40 and a full one at row 0. The source is cut to the
    // same height, so rows left in the texture by a taller picture do not appear.
    SDL_Rect place{0, frameHeight_ < Screen::kHeight ? kTextTop : 0, Screen::kWidth, frameHeight_};
    SDL_RenderCopy(renderer_, texture_, &source, &place);
  }
  SDL_RenderPresent(renderer_);
}

}  // namespace gloam::desktop
