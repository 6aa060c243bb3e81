#include "machine/backends/desktop/desktop_backend.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "machine/backends/desktop/key_map.h"
#include "machine/backends/desktop/sdl_audio.h"
#include "machine/backends/desktop/tone_queue.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/screen.h"

namespace gloam {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kNever = std::numeric_limits<double>::infinity();
// The character screen is 400 rows high: it stands in the middle of the 480-row
// picture area, so the window keeps its size when the screen switches.
constexpr int kTextHeight = Screen::kTextRows * Screen::kCellHeight;
constexpr int kTextTop = (Screen::kHeight - kTextHeight) / 2;
// A wait for a key looks at the window at least this often.
constexpr double kLongestNap = 0.25;

unsigned ModsOf(uint16_t mod) {
  unsigned mods = 0;
  if (mod & KMOD_SHIFT) mods |= desktop::kModShift;
  if (mod & KMOD_CTRL) mods |= desktop::kModCtrl;
  if (mod & KMOD_ALT) mods |= desktop::kModAlt;
  if (mod & KMOD_NUM) mods |= desktop::kModNumLock;
  return mods;
}

double SecondsSinceMidnight(std::chrono::system_clock::time_point at) {
  std::time_t whole = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&whole, &local);
  double fraction =
      std::chrono::duration<double>(at - std::chrono::system_clock::from_time_t(whole)).count();
  return (local.tm_hour * 60.0 + local.tm_min) * 60.0 + local.tm_sec + fraction;
}

class DesktopBackend final : public Backend {
 public:
  DesktopBackend() = default;
  ~DesktopBackend() override;
  DesktopBackend(const DesktopBackend&) = delete;
  DesktopBackend& operator=(const DesktopBackend&) = delete;

  bool Open(std::string& error);

  double Now() override { return std::chrono::duration<double>(Clock::now() - origin_).count(); }
  double StartTimeOfDay() override { return startTimeOfDay_; }
  void InputPoint(InputKind kind, Keyboard& keyboard) override;
  void WaitKeyDown(Keyboard& keyboard) override;
  void ClockRead() override;
  void DeviceBusy(double until) override;
  void Present(const Screen& screen) override;
  void PlayTone(int hz, double seconds) override;
  double PlayCardBlock(std::span<const uint8_t> samples, double frameRate, int channels,
                       double volume) override;

 private:
  // Calls that found nothing new, one after the other, may sleep.
  enum class Idle { No, Poll, Clock };

  // Takes in the window's events, hands on keys, shows the screen when due; throws
  // once the window has been closed.
  void Service();
  void PumpEvents();
  void HandleEvent(const SDL_Event& event);
  void DeliverKeys();
  void ToggleFullScreen();
  void ShowIfDue();
  bool TakeScreen();
  void Paint();
  double NextRefresh(double now) const {
    return (std::floor(now / refreshPeriod_) + 1.0) * refreshPeriod_;
  }
  double NextClockStep(double now) const;
  // When a change of the screen that is waiting may be shown; never when none waits.
  double PresentDeadline() const;
  // Sleeps until `until` or the window's next event, whichever comes first; true
  // when an event came.
  bool SleepUntil(double until);
  // After a sleep: events only when one came, the screen in any case.
  void Wake(bool event) {
    if (event) {
      Service();
    } else {
      ShowIfDue();
    }
  }
  void Busy() { idle_ = Idle::No; }

  Clock::time_point origin_;
  std::chrono::system_clock::time_point wallOrigin_;
  double startTimeOfDay_ = 0;
  bool videoUp_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  double refreshPeriod_ = 1.0 / 60.0;
  bool closed_ = false;
  bool fullScreen_ = false;

  std::unique_ptr<desktop::SdlAudio> audio_;
  std::string silentWhy_;
  desktop::ToneQueue tones_;

  desktop::KeyPairer pairer_;
  std::deque<std::optional<Key>> held_;  // keys that went down before we knew the keyboard
  Keyboard* keyboard_ = nullptr;
  Idle idle_ = Idle::No;
  bool clockInStreak_ = false;

  // The screen, and what of it is on show.
  const Screen* screen_ = nullptr;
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

  // Measurements, printed at the end when GLOAM_DESKTOP_STATS is set.
  bool stats_ = false;
  int presents_ = 0;
  double firstFrameAt_ = -1;
  double firstFrameWall_ = 0;
  uint32_t keyEventTicks_ = 0;      // the window system's time of the last key event
  double keyDeliveredAt_ = -1;      // when a key last reached the keyboard, until shown
  double worstKeyDelivery_ = 0;     // key event to keyboard, window-system milliseconds
  double worstKeyToFrame_ = 0;      // key on the keyboard to the next frame shown
};

bool DesktopBackend::Open(std::string& error) {
  origin_ = Clock::now();
  wallOrigin_ = std::chrono::system_clock::now();
  startTimeOfDay_ = SecondsSinceMidnight(wallOrigin_);
  const char* stats = std::getenv("GLOAM_DESKTOP_STATS");
  stats_ = stats != nullptr && *stats != '\0';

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
  if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) == 0 && mode.refresh_rate > 0) {
    refreshPeriod_ = 1.0 / mode.refresh_rate;
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);
  SDL_StartTextInput();

  audio_ = std::make_unique<desktop::SdlAudio>(origin_);
  if (!audio_->Open(silentWhy_)) audio_.reset();
  return true;
}

DesktopBackend::~DesktopBackend() {
  if (stats_) {
    const char* audioDriver = audio_ ? SDL_GetCurrentAudioDriver() : nullptr;
    SDL_RendererInfo info{};
    if (renderer_ != nullptr) SDL_GetRendererInfo(renderer_, &info);
    std::fprintf(stderr, "desktop: video %s, renderer %s, refresh %.1f Hz, audio %s%s%s\n",
                 videoUp_ ? SDL_GetCurrentVideoDriver() : "none", info.name ? info.name : "none",
                 1.0 / refreshPeriod_, audioDriver ? audioDriver : "none (silent: ",
                 audioDriver ? "" : silentWhy_.c_str(), audioDriver ? "" : ")");
    std::fprintf(stderr, "desktop: first frame %.1f ms after the window opened (wall clock %.6f), %d presents\n",
                 firstFrameAt_ * 1e3, firstFrameWall_, presents_);
    std::fprintf(stderr, "desktop: key event to keyboard at worst %.0f ms, key to next frame at worst %.1f ms\n",
                 worstKeyDelivery_ * 1e3, worstKeyToFrame_ * 1e3);
    if (audio_) {
      std::fprintf(stderr, "desktop: device buffer %d frames; card latency worst %.1f ms, last %.1f ms\n",
                   audio_->DeviceFrames(), audio_->WorstCardLatency() * 1e3,
                   audio_->LastCardLatency() * 1e3);
    }
  }
  audio_.reset();
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  if (videoUp_) SDL_Quit();
}

void DesktopBackend::Service() {
  PumpEvents();
  if (closed_) throw MachineHalt{0, "window closed"};
  ShowIfDue();
}

void DesktopBackend::PumpEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) HandleEvent(event);
  pairer_.EndOfEvents();
  DeliverKeys();
}

void DesktopBackend::HandleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT: closed_ = true; break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: closed_ = true; break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED: repaint_ = true; break;
        default: break;
      }
      break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
      // The texture's content may be gone: upload the screen again.
      anyShown_ = false;
      changePending_ = true;
      repaint_ = true;
      break;
    case SDL_KEYDOWN: {
      keyEventTicks_ = event.key.timestamp;
      auto kind = pairer_.KeyDown(event.key.keysym.scancode, ModsOf(event.key.keysym.mod));
      if (kind == desktop::KeyMeaning::FullScreen && !event.key.repeat) ToggleFullScreen();
      break;
    }
    case SDL_TEXTINPUT: pairer_.Text(event.text.text); break;
    default: break;
  }
}

void DesktopBackend::DeliverKeys() {
  for (auto& key : pairer_.Take()) held_.push_back(key);
  if (keyboard_ == nullptr) return;
  if (stats_ && !held_.empty()) {
    worstKeyDelivery_ = std::max(worstKeyDelivery_, (SDL_GetTicks() - keyEventTicks_) / 1e3);
    if (keyDeliveredAt_ < 0) keyDeliveredAt_ = Now();
  }
  while (!held_.empty()) {
    // A key into a full buffer is lost, as it was on the PC.
    keyboard_->KeyDown(held_.front());
    held_.pop_front();
  }
}

void DesktopBackend::ToggleFullScreen() {
  fullScreen_ = !fullScreen_;
  SDL_SetWindowFullscreen(window_, fullScreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  repaint_ = true;
}

double DesktopBackend::PresentDeadline() const {
  bool waiting = changePending_ || repaint_ || (screen_ != nullptr && screen_->Revision() != seenRevision_);
  return waiting ? presentAllowedAt_ : kNever;
}

void DesktopBackend::ShowIfDue() {
  if (screen_ != nullptr && screen_->Revision() != seenRevision_) changePending_ = true;
  if (!changePending_ && !repaint_) return;
  double now = Now();
  if (now < presentAllowedAt_) return;
  bool changed = false;
  if (changePending_ && screen_ != nullptr) {
    seenRevision_ = screen_->Revision();
    changed = TakeScreen();
  }
  changePending_ = false;
  if (!changed && !repaint_) return;
  Paint();
  repaint_ = false;
  presentAllowedAt_ = NextRefresh(now);
  ++presents_;
  if (keyDeliveredAt_ >= 0) {
    // A key that changes nothing on the screen says nothing here.
    double took = Now() - keyDeliveredAt_;
    if (took < 0.5) worstKeyToFrame_ = std::max(worstKeyToFrame_, took);
    keyDeliveredAt_ = -1;
  }
  // The first frame that shows anything: on a start-up, the sound question.
  if (firstFrameAt_ < 0 && anyShown_ &&
      std::any_of(frame_.begin(), frame_.end(), [](uint32_t p) { return (p & 0xFFFFFF) != 0; })) {
    firstFrameAt_ = Now();
    firstFrameWall_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
}

// Copies the screen into the texture when what it shows differs from what is on
// show. The menu draws its picture again on every pass: most revisions change
// nothing that can be seen, and those cost a comparison, not a frame.
bool DesktopBackend::TakeScreen() {
  const Screen& screen = *screen_;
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
  width = std::min(width, Screen::kWidth);
  height = std::min(height, Screen::kHeight);
  frameHeight_ = height;
  SDL_Rect area{0, 0, width, height};
  SDL_UpdateTexture(texture_, &area, frame_.data(), width * static_cast<int>(sizeof(uint32_t)));
  return true;
}

void DesktopBackend::Paint() {
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (anyShown_) {
    SDL_Rect source{0, 0, Screen::kWidth, frameHeight_};
    SDL_Rect place{0, frameHeight_ < Screen::kHeight ? kTextTop : 0, Screen::kWidth, frameHeight_};
    SDL_RenderCopy(renderer_, texture_, &source, &place);
  }
  SDL_RenderPresent(renderer_);
}

double DesktopBackend::NextClockStep(double now) const {
  double ticks = std::floor((startTimeOfDay_ + now) * kTicksPerSecond);
  // A hair past the step, so the reading after the sleep is the new tick.
  return (ticks + 1.0) / kTicksPerSecond - startTimeOfDay_ + 1e-6;
}

bool DesktopBackend::SleepUntil(double until) {
  for (;;) {
    double left = until - Now();
    if (closed_) return true;
    if (left <= 0) return false;
    if (left >= 0.001) {
      // The window system's own wait: it wakes for a key at once.
      if (SDL_WaitEventTimeout(nullptr, static_cast<int>(left * 1000.0)) != 0) return true;
    } else {
      std::this_thread::sleep_until(origin_ + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(until)));
      return false;
    }
  }
}

void DesktopBackend::InputPoint(InputKind kind, Keyboard& keyboard) {
  keyboard_ = &keyboard;
  Service();
  if (kind == InputKind::Poll) {
    if (!keyboard.Empty()) {
      Busy();
      return;
    }
    if (idle_ != Idle::No) {
      // An empty poll right after another: nothing can change before the next
      // refresh but a key, so wait for whichever comes first.
      double now = Now();
      double until = std::min(NextRefresh(now), PresentDeadline());
      if (clockInStreak_) until = std::min(until, NextClockStep(now));
      Wake(SleepUntil(until));
    }
    if (keyboard.Empty()) {
      idle_ = Idle::Poll;
    } else {
      Busy();
    }
    return;
  }
  Busy();
  clockInStreak_ = false;
  while (keyboard.Empty()) {
    SleepUntil(std::min(Now() + kLongestNap, PresentDeadline()));
    Service();
  }
}

void DesktopBackend::WaitKeyDown(Keyboard& keyboard) {
  keyboard_ = &keyboard;
  Service();
  Busy();
  clockInStreak_ = false;
  const uint64_t before = keyboard.KeyDownCount();
  while (keyboard.KeyDownCount() == before) {
    SleepUntil(std::min(Now() + kLongestNap, PresentDeadline()));
    Service();
  }
}

void DesktopBackend::ClockRead() {
  Service();
  if (idle_ != Idle::No) {
    // The clock is being watched: it cannot read differently before its next step.
    double now = Now();
    Wake(SleepUntil(std::min({NextClockStep(now), NextRefresh(now), PresentDeadline()})));
  }
  idle_ = Idle::Clock;
  clockInStreak_ = true;
}

void DesktopBackend::DeviceBusy(double until) {
  Service();
  Busy();
  clockInStreak_ = false;
  if (Now() < until) {
    Wake(SleepUntil(std::min(until, PresentDeadline())));
  }
}

void DesktopBackend::Present(const Screen& screen) {
  screen_ = &screen;
  if (!closed_) ShowIfDue();
}

void DesktopBackend::PlayTone(int hz, double seconds) {
  Service();
  Busy();
  clockInStreak_ = false;
  for (;;) {
    double now = Now();
    double admit = tones_.AdmitTime(now);
    if (admit <= now) break;
    SleepUntil(std::min(admit, PresentDeadline()));
    Service();
  }
  double now = Now();
  double start = tones_.Queue(now, seconds);
  if (audio_) audio_->SpeakerTone(now, start, seconds, hz);
}

double DesktopBackend::PlayCardBlock(std::span<const uint8_t> samples, double frameRate, int channels,
                                     double volume) {
  Service();
  Busy();
  clockInStreak_ = false;
  double now = Now();
  if (audio_) return audio_->CardBlock(now, samples, frameRate, channels, volume);
  // Silent: the block takes as long as it would have sounded.
  if (frameRate <= 0 || channels <= 0) return now;
  return now + static_cast<double>(samples.size() / static_cast<size_t>(channels)) / frameRate;
}

}  // namespace

std::unique_ptr<Backend> CreateDesktopBackend(std::string& error) {
  auto backend = std::make_unique<DesktopBackend>();
  if (!backend->Open(error)) return nullptr;
  return backend;
}

}  // namespace gloam
