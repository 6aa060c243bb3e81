#include "backends/desktop/desktop_window.h"

#include <SDL.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>

#include "machine/font_8x16.h"

namespace gloam::desktop {

namespace {
constexpr double kNever = std::numeric_limits<double>::infinity();
// The VGA blinks its cursor every 16 frames of its 70 a second: on for 16, off for 16.
constexpr double kBlinkHalf = 16.0 / 70.0;
// The cursor is the underscore of the VGA's text mode: scan lines 13 and 14 of the
// cell's 16.
constexpr int kCursorTop = 13;
constexpr int kCursorLines = 2;
// A window the window manager lets shrink below the picture is grown back, but no
// more often than this (milliseconds), lest we argue with one that insists.
constexpr uint32_t kRegrowPause = 500;
// The character screen is 400 rows high: it stands in the middle of the 480-row
// picture area, so the window keeps its size when the screen switches.
constexpr int kTextHeight = Screen::kTextRows * Screen::kCellHeight;
constexpr int kTextTop = (Screen::kHeight - kTextHeight) / 2;

// Whether the only OpenGL here draws on the processor: no GPU's render node (nor
// NVIDIA's own device) is there to draw with, or Mesa is told to draw in software.
// Such an OpenGL starts a thread a core and a second context for the window's
// surface, where SDL's own software renderer opens in a third of the time and a
// sixth of the memory; with a GPU nothing changes.
bool OnlySoftwareOpenGl() {
#if defined(__linux__)
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (software != nullptr && *software != '\0' && std::strcmp(software, "0") != 0 &&
      std::strcmp(software, "false") != 0) {
    return true;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (std::string_view(entry.path().filename().c_str()).starts_with("renderD")) return false;
  }
  return !std::filesystem::exists("/dev/nvidia0", ec);
#else
  return false;
#endif
}

// The overlay's font: the 256 glyphs of the machine's, 16 to a row.
constexpr int kGlyphsWidth = 16 * Screen::kCellWidth;
constexpr int kGlyphsHeight = 16 * Screen::kCellHeight;

// The largest 4:3 rectangle in a `width` x `height` output, centred.
SDL_Rect FourByThree(int width, int height) {
  int w = width, h = width * 3 / 4;
  if (h > height) {
    h = height;
    w = height * 4 / 3;
  }
  return SDL_Rect{(width - w) / 2, (height - h) / 2, w, h};
}
}  // namespace

bool DesktopWindow::Open(std::string& error, const WindowSettings& settings, std::span<const uint32_t> icon,
                         int iconSize) {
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

  // The size the window was last left at, else the largest whole multiple of the
  // picture that fits the desktop comfortably.
  int scale = 1;
  SDL_Rect usable{};
  bool knowsDesktop = SDL_GetDisplayUsableBounds(0, &usable) == 0;
  if (knowsDesktop) {
    scale = std::max(1, std::min(usable.w * 9 / 10 / Screen::kWidth, usable.h * 9 / 10 / Screen::kHeight));
  }
  int width = Screen::kWidth * scale, height = Screen::kHeight * scale;
  if (settings.HasSize()) {
    width = std::max(settings.width, Screen::kWidth);
    height = std::max(settings.height, Screen::kHeight);
    // A size left on a larger desktop than this one.
    if (knowsDesktop) {
      width = std::min(width, std::max(usable.w, Screen::kWidth));
      height = std::min(height, std::max(usable.h, Screen::kHeight));
    }
  }
  // Hidden until the renderer is made (which may make the window again for a visual
  // of its liking), and full screen from the start if so left: nothing flashes up
  // first. The size stays the window's for when full screen is left.
  fullScreen_ = settings.fullScreen;
  window_ = SDL_CreateWindow("Gloamwick", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN |
                                 (fullScreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
  if (window_ == nullptr) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    return false;
  }
  windowedWidth_ = width;
  windowedHeight_ = height;
  // The same gravestone and candle the desktop's menus show.
  if (iconSize > 0 && icon.size() == static_cast<size_t>(iconSize) * static_cast<size_t>(iconSize)) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(icon.data()), iconSize, iconSize,
                                                              32, iconSize * 4, SDL_PIXELFORMAT_ARGB8888);
    if (surface != nullptr) {
      SDL_SetWindowIcon(window_, surface);
      SDL_FreeSurface(surface);
    }
  }
  // A renderer asked for by name (SDL_RENDER_DRIVER) is SDL's to find.
  if (SDL_GetHint(SDL_HINT_RENDER_DRIVER) == nullptr && OnlySoftwareOpenGl()) {
    // Its window surface straight through the window system, not an OpenGL texture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  }
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (renderer_ == nullptr) {
    error = std::string("cannot draw in the window: ") + SDL_GetError();
    return false;
  }
  openedWith_ = settings;
  // Sharp: drawn at the largest whole multiple, then one smooth step to the largest
  // 4:3 the window holds (Paint). Integer, or where the renderer cannot draw into a
  // texture: whole multiples only, centred, black round the picture.
  scaling_ = settings.scaling;
  sharp_ = scaling_ == Scaling::Sharp && SDL_RenderTargetSupported(renderer_) == SDL_TRUE;
  if (!sharp_) {
    SDL_RenderSetLogicalSize(renderer_, Screen::kWidth, Screen::kHeight);
    SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
  }
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                               Screen::kWidth, Screen::kHeight);
  if (texture_ == nullptr) {
    error = std::string("cannot draw in the window: ") + SDL_GetError();
    return false;
  }
  SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
  // The overlay's font; without it the overlay shows its boxes alone.
  glyphs_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, kGlyphsWidth,
                              kGlyphsHeight);
  if (glyphs_ != nullptr) {
    SDL_SetTextureScaleMode(glyphs_, SDL_ScaleModeNearest);
    SDL_SetTextureBlendMode(glyphs_, SDL_BLENDMODE_BLEND);
  }
  SDL_DisplayMode mode{};
  int display = SDL_GetWindowDisplayIndex(window_);
  if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) == 0 && mode.refresh_rate > 0) {
    refreshPeriod_ = 1.0 / mode.refresh_rate;
  }
  // Only now: a window made again for the renderer has lost the size hints set
  // before. Window managers that honour the minimum keep the window from
  // shrinking past the picture; SizeChanged deals with the others.
  SDL_SetWindowMinimumSize(window_, Screen::kWidth, Screen::kHeight);
  SDL_ShowWindow(window_);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);
  return true;
}

WindowSettings DesktopWindow::Settings() const {
  // What the window does not change itself (its voice) stays as the file had it.
  WindowSettings now = openedWith_;
  now.fullScreen = fullScreen_;
  now.width = windowedWidth_;
  now.height = windowedHeight_;
  now.scaling = scaling_;
  return now;
}

void DesktopWindow::SetTitle(const char* utf8, const char* ascii) {
  if (window_ == nullptr) return;
  // The X window system converts a title by the program's character set, which is
  // plain ASCII unless set: for the moment of the call it is UTF-8, or, where the
  // system has no UTF-8, the title is plain ASCII.
  std::string before = std::setlocale(LC_CTYPE, nullptr);
  bool utf8Set = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  SDL_SetWindowTitle(window_, utf8Set ? utf8 : ascii);
  if (utf8Set) std::setlocale(LC_CTYPE, before.c_str());
}

void DesktopWindow::SizeChanged() {
  repaint_ = true;
  int width = 0, height = 0;
  SDL_GetWindowSize(window_, &width, &height);
  const uint32_t flags = SDL_GetWindowFlags(window_);
  if (!fullScreen_ && (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED)) == 0) {
    if (width < Screen::kWidth || height < Screen::kHeight) {
      // The minimum size is only a hint: without a window manager, or with one that
      // ignores it, a window can still be made smaller than the picture.
      const uint32_t now = SDL_GetTicks();
      if (!regrownOnce_ || now - lastShrinkRefusedAt_ >= kRegrowPause) {
        regrownOnce_ = true;
        lastShrinkRefusedAt_ = now;
        SDL_SetWindowSize(window_, std::max(width, Screen::kWidth), std::max(height, Screen::kHeight));
      }
    } else {
      windowedWidth_ = width;
      windowedHeight_ = height;
    }
  }
  // Should the window stay too small all the same, the picture is shown whole at
  // less than its size rather than cut.
  int outWidth = 0, outHeight = 0;
  if (!sharp_ && SDL_GetRendererOutputSize(renderer_, &outWidth, &outHeight) == 0) {
    bool fits = outWidth >= Screen::kWidth && outHeight >= Screen::kHeight;
    SDL_RenderSetIntegerScale(renderer_, fits ? SDL_TRUE : SDL_FALSE);
  }
}

DesktopWindow::~DesktopWindow() {
  if (glyphs_ != nullptr) SDL_DestroyTexture(glyphs_);
  if (multiple_ != nullptr) SDL_DestroyTexture(multiple_);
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
  return (std::floor(now / refreshPeriod_) + 1.0) * refreshPeriod_;
}

void DesktopWindow::ToggleFullScreen() {
  fullScreen_ = !fullScreen_;
  SDL_SetWindowFullscreen(window_, fullScreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  // Back at the size it had; without a window manager to restore it, the window
  // would keep the full screen's size in all but name.
  if (!fullScreen_) SDL_SetWindowSize(window_, windowedWidth_, windowedHeight_);
  repaint_ = true;
}

void DesktopWindow::TextureLost() {
  shown_.Forget();
  glyphsFilled_ = false;
  changePending_ = true;
  repaint_ = true;
}

double DesktopWindow::PresentDeadline(const Screen& screen) const {
  bool waiting = changePending_ || repaint_ || screen.Revision() != seenRevision_ ||
                 screen.InputCursorAt() != cursorAt_;
  if (waiting) return presentAllowedAt_;
  if (cursorAt_) return std::max(presentAllowedAt_, nextBlink_);
  return kNever;
}

std::optional<DesktopWindow::CursorMark> DesktopWindow::CursorAt(const Screen& screen, double now) {
  const std::optional<Screen::InputCursor>& at = screen.InputCursorAt();
  if (at != cursorAt_) {
    // A cursor that moves shows at once, and blinks on from there.
    cursorAt_ = at;
    cursorSince_ = now;
  }
  if (!cursorAt_) return std::nullopt;
  const double halves = std::floor((now - cursorSince_) / kBlinkHalf);
  nextBlink_ = cursorSince_ + (halves + 1.0) * kBlinkHalf;
  const Screen::InputCursor& cursor = *cursorAt_;
  if (std::fmod(halves, 2.0) != 0.0) return std::nullopt;
  if (cursor.row < 1 || cursor.row > screen.Rows() || cursor.col < 1 || cursor.col > Screen::kCols) {
    return std::nullopt;
  }
  const int top = screen.Mode() == ScreenMode::Text ? kTextTop : 0;
  const Rgb6 colour = screen.PaletteEntry(cursor.fg & 15);
  CursorMark mark;
  mark.x = (cursor.col - 1) * Screen::kCellWidth;
  mark.y = top + (cursor.row - 1) * Screen::kCellHeight + kCursorTop;
  mark.rgb = (uint32_t{Level8(colour.r)} << 16) | (uint32_t{Level8(colour.g)} << 8) | Level8(colour.b);
  return mark;
}

bool DesktopWindow::ShowIfDue(const Screen& screen, double now) {
  if (screen.Revision() != seenRevision_) changePending_ = true;
  std::optional<CursorMark> cursor = CursorAt(screen, now);
  if (cursor != shownCursor_) repaint_ = true;
  if (!changePending_ && !repaint_) return false;
  if (now < presentAllowedAt_) return false;
  bool changed = false;
  if (changePending_) {
    seenRevision_ = screen.Revision();
    changed = TakeScreen(screen);
  }
  changePending_ = false;
  if (!changed && !repaint_) return false;
  shownCursor_ = cursor;
  Paint();
  repaint_ = false;
  presentAllowedAt_ = NextRefresh(now);
  return true;
}

bool DesktopWindow::ShowsSomething() const { return shown_.ShowsSomething(); }

void DesktopWindow::SetOverlay(std::vector<OverlayPiece> pieces) {
  if (pieces == overlay_) return;
  overlay_ = std::move(pieces);
  repaint_ = true;
}

// Copies the screen into the texture when what it shows differs from what is on
// show.
bool DesktopWindow::TakeScreen(const Screen& screen) {
  if (!shown_.Take(screen)) return false;
  SDL_Rect area{0, 0, Screen::kWidth, shown_.Height()};
  SDL_UpdateTexture(texture_, &area, shown_.Pixels().data(), Screen::kWidth * static_cast<int>(sizeof(uint32_t)));
  return true;
}

// The overlay over what is drawn, in the picture's pixels times `scale`: boxes
// blended over it, text in the machine's font from the glyphs' texture, tinted.
void DesktopWindow::PaintOverlay(int scale) {
  if (overlay_.empty()) return;
  if (glyphs_ != nullptr && !glyphsFilled_) {
    std::vector<uint32_t> pixels(static_cast<size_t>(kGlyphsWidth) * kGlyphsHeight, 0);
    for (int ch = 0; ch < 256; ++ch) {
      for (int row = 0; row < Screen::kCellHeight; ++row) {
        for (int col = 0; col < Screen::kCellWidth; ++col) {
          if ((kFont8x16[ch][row] & (0x80 >> col)) == 0) continue;
          const int x = (ch % 16) * Screen::kCellWidth + col, y = (ch / 16) * Screen::kCellHeight + row;
          pixels[static_cast<size_t>(y) * kGlyphsWidth + static_cast<size_t>(x)] = 0xFFFFFFFF;
        }
      }
    }
    glyphsFilled_ = SDL_UpdateTexture(glyphs_, nullptr, pixels.data(), kGlyphsWidth * 4) == 0;
  }
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  for (const OverlayPiece& piece : overlay_) {
    const auto a = static_cast<uint8_t>(piece.argb >> 24), r = static_cast<uint8_t>(piece.argb >> 16),
               g = static_cast<uint8_t>(piece.argb >> 8), b = static_cast<uint8_t>(piece.argb);
    if (piece.size <= 0) {
      SDL_SetRenderDrawColor(renderer_, r, g, b, a);
      SDL_Rect box{piece.x * scale, piece.y * scale, piece.w * scale, piece.h * scale};
      SDL_RenderFillRect(renderer_, &box);
      continue;
    }
    if (glyphs_ == nullptr || !glyphsFilled_) continue;
    SDL_SetTextureColorMod(glyphs_, r, g, b);
    SDL_SetTextureAlphaMod(glyphs_, a);
    const int step = Screen::kCellWidth * piece.size * scale;
    int x = piece.x * scale;
    for (unsigned char ch : piece.text) {
      SDL_Rect source{(ch % 16) * Screen::kCellWidth, (ch / 16) * Screen::kCellHeight, Screen::kCellWidth,
                      Screen::kCellHeight};
      SDL_Rect place{x, piece.y * scale, step, Screen::kCellHeight * piece.size * scale};
      if (ch != ' ') SDL_RenderCopy(renderer_, glyphs_, &source, &place);
      x += step;
    }
  }
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
}

// The picture, the cursor and the overlay over it, `scale` times the picture's size,
// from (0, 0) of what is drawn into.
void DesktopWindow::PaintPicture(int scale) {
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (shown_.AnyShown()) PaintShown(scale);
  PaintOverlay(scale);
}

void DesktopWindow::PaintShown(int scale) {
  const int height = shown_.Height();
  SDL_Rect source{0, 0, Screen::kWidth, height};
  SDL_Rect place{0, (height < Screen::kHeight ? kTextTop : 0) * scale, Screen::kWidth * scale, height * scale};
  SDL_RenderCopy(renderer_, texture_, &source, &place);
  if (shownCursor_) {
    // Over the picture, never in it: screenshots and the screen's pixels stay as
    // the program drew them.
    const uint32_t rgb = shownCursor_->rgb;
    SDL_SetRenderDrawColor(renderer_, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                           static_cast<uint8_t>(rgb), 255);
    SDL_Rect bar{shownCursor_->x * scale, shownCursor_->y * scale, Screen::kCellWidth * scale,
                 kCursorLines * scale};
    SDL_RenderFillRect(renderer_, &bar);
  }
}

// Sharp scaling: the picture at the largest whole multiple that fits, pixels kept
// square and crisp, into a texture; that texture smoothly to the largest 4:3 the
// window holds, which blurs no edge by more than one pixel of the window. False when
// the texture cannot be had.
bool DesktopWindow::PaintSharp() {
  int outWidth = 0, outHeight = 0;
  if (SDL_GetRendererOutputSize(renderer_, &outWidth, &outHeight) != 0) return false;
  const SDL_Rect fit = FourByThree(outWidth, outHeight);
  const int scale = std::max(1, std::min(fit.w / Screen::kWidth, fit.h / Screen::kHeight));
  if (multiple_ == nullptr || multipleScale_ != scale) {
    if (multiple_ != nullptr) SDL_DestroyTexture(multiple_);
    multiple_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                  Screen::kWidth * scale, Screen::kHeight * scale);
    multipleScale_ = scale;
    if (multiple_ == nullptr) return false;
    SDL_SetTextureScaleMode(multiple_, SDL_ScaleModeLinear);
  }
  if (SDL_SetRenderTarget(renderer_, multiple_) != 0) return false;
  PaintPicture(scale);
  SDL_SetRenderTarget(renderer_, nullptr);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, multiple_, nullptr, &fit);
  return true;
}

void DesktopWindow::Paint() {
  if (!sharp_ || !PaintSharp()) {
    if (sharp_) {
      // No texture to draw into after all: whole multiples from here on.
      sharp_ = false;
      SDL_SetRenderTarget(renderer_, nullptr);
      SDL_RenderSetLogicalSize(renderer_, Screen::kWidth, Screen::kHeight);
      SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
    }
    PaintPicture(1);
  }
  SDL_RenderPresent(renderer_);
}

}  // namespace gloam::desktop
