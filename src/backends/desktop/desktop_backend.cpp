#include "backends/desktop/desktop_backend.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <limits>
#include <optional>
#include <thread>

#include "backends/desktop/desktop_settings.h"
#include "backends/desktop/desktop_stats.h"
#include "backends/desktop/desktop_window.h"
#include "backends/desktop/key_map.h"
#include "backends/desktop/screenshots.h"
#include "backends/desktop/replay.h"
#include "backends/desktop/sdl_audio.h"
#include "backends/realtime/idle_streak.h"
#include "backends/realtime/tone_queue.h"
#include "machine/keyboard.h"
#include "machine/machine.h"

namespace gloam {

namespace {

using Clock = std::chrono::steady_clock;
// A wait for a key looks at the window at least this often.
constexpr double kLongestNap = 0.25;
// After this long without a sound the audio device is closed until the next one.
constexpr double kAudioRest = 5.0;
constexpr const char* kEndedTitle = "Gloamwick \xE2\x80\x94 ended (press a key or close the window)";
constexpr const char* kEndedTitleAscii = "Gloamwick - ended (press a key or close the window)";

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

// The machine in a window. Every call of the program comes through here: each takes
// in the window's events and shows the screen when due, and the calls that find
// nothing new, one after the other, sleep until something can have changed.
class DesktopBackend final : public Backend {
 public:
  DesktopBackend() = default;
  ~DesktopBackend() override;
  DesktopBackend(const DesktopBackend&) = delete;
  DesktopBackend& operator=(const DesktopBackend&) = delete;

  bool Open(std::string& error, DesktopOptions options);

  void Attach(const MachineLink& machine) override { machine_.emplace(machine); }
  double Now() override { return std::chrono::duration<double>(Clock::now() - origin_).count(); }
  double StartTimeOfDay() override { return startTimeOfDay_; }
  void InputPoint(InputKind kind) override;
  void WaitKeyDown() override;
  void ClockRead() override;
  void DeviceBusy(double until) override;
  void Present() override;
  void HoldFinalScreen() override;
  void PlayTone(int hz, double seconds) override;
  double PlayCardBlock(std::span<const uint8_t> samples, double frameRate, int channels,
                       double volume) override;

 private:
  Keyboard& keyboard() { return machine_->keyboard; }
  // Takes in the window's events, hands on keys, shows the screen when due; throws
  // once the window has been closed.
  void Service();
  void PumpEvents();
  void HandleEvent(const SDL_Event& event);
  void ShowIfDue();
  double PresentDeadline() const { return window_.PresentDeadline(machine_->screen); }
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
  // Nothing on the screen changed since the last poll that found nothing, nothing
  // waits to be shown and nothing sounds: the next change can only come from outside.
  bool Quiet(double now) const;
  void SaveScreenshot();
  // Lets the window run on until `until` (a replayed step's time).
  void RunUntil(double until) {
    while (Now() < until) {
      SleepUntil(std::min(until, PresentDeadline()));
      Service();
    }
  }

  // SDL goes last, after the window and the audio device.
  struct SdlSession {
    ~SdlSession() { SDL_Quit(); }
  } sdl_;
  std::optional<MachineLink> machine_;
  Clock::time_point origin_;
  double startTimeOfDay_ = 0;
  bool closed_ = false;

  desktop::DesktopWindow window_;
  std::unique_ptr<desktop::SdlAudio> audio_;
  std::string silentWhy_;
  ToneQueue tones_;
  desktop::KeyPairer pairer_;
  desktop::DesktopStats stats_;
  std::filesystem::path settingsPath_;
  desktop::WindowSettings settingsAtStart_;
  std::unique_ptr<desktop::WindowReplay> replay_;

  IdleStreak streak_;
  double cardSoundsUntil_ = 0;
  // The final screen is held: a key that goes down from this moment (window-system
  // milliseconds) ends it.
  bool holding_ = false;
  uint32_t holdSince_ = 0;
  bool holdEnded_ = false;
  // Full-screen switches asked for by the events of this pump, made after its keys.
  int fullScreenSwitches_ = 0;
};

bool DesktopBackend::Open(std::string& error, DesktopOptions options) {
  origin_ = Clock::now();
  startTimeOfDay_ = options.startTimeOfDay.value_or(SecondsSinceMidnight(std::chrono::system_clock::now()));
  if (!options.steps.empty()) replay_ = std::make_unique<desktop::WindowReplay>(std::move(options.steps));
  settingsPath_ = desktop::SettingsPath(desktop::ProcessEnvironment());
  std::string complaint;
  settingsAtStart_ = desktop::LoadSettings(settingsPath_, complaint);
  if (!complaint.empty()) std::cerr << "gloamwick: " << complaint << "\n";
  if (!window_.Open(error, settingsAtStart_)) return false;
  SDL_StartTextInput();
  audio_ = std::make_unique<desktop::SdlAudio>(origin_);
  if (!audio_->Open(silentWhy_)) audio_.reset();
  return true;
}

DesktopBackend::~DesktopBackend() {
  stats_.Print(window_, audio_.get(), silentWhy_.c_str());
  // Full screen and the window's size, for the next start.
  desktop::WindowSettings now = window_.Settings();
  if (!settingsPath_.empty() && now.HasSize() && now != settingsAtStart_) {
    std::string why;
    if (!desktop::SaveSettings(settingsPath_, now, why)) {
      std::cerr << "gloamwick: the window's settings are not kept: " << why << "\n";
    }
  }
}

void DesktopBackend::Service() {
  PumpEvents();
  if (closed_) throw MachineHalt{0, "window closed"};
  ShowIfDue();
  if (audio_ && !audio_->Resting() && Now() >= std::max(tones_.End(), cardSoundsUntil_) + kAudioRest) {
    audio_->Rest();
  }
}

void DesktopBackend::PumpEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) HandleEvent(event);
  pairer_.EndOfEvents();
  bool delivered = false;
  for (const std::optional<Key>& key : pairer_.Take()) {
    // A replay types its own keys.
    if (replay_ && replay_->Playing()) continue;
    // A key into a full buffer is lost, as it was on the PC.
    keyboard().KeyDown(key);
    delivered = true;
  }
  if (delivered) stats_.KeysDelivered(Now());
  // Switching to full screen and back can keep the window system busy for a good
  // while: it waits until the keys that came with it are in the buffer, and however
  // many switches were asked for meanwhile, the window goes where they lead at once.
  if (fullScreenSwitches_ % 2 == 1) window_.ToggleFullScreen();
  fullScreenSwitches_ = 0;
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
        case SDL_WINDOWEVENT_MAXIMIZED: window_.NeedRepaint(); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: window_.SizeChanged(); break;
        default: break;
      }
      break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET: window_.TextureLost(); break;
    case SDL_KEYDOWN: {
      stats_.KeyEvent(event.key.timestamp);
      auto kind = pairer_.KeyDown(event.key.keysym.scancode, ModsOf(event.key.keysym.mod));
      if (event.key.repeat) break;
      if (kind == desktop::KeyMeaning::FullScreen) ++fullScreenSwitches_;
      if (kind == desktop::KeyMeaning::Screenshot) SaveScreenshot();
      // Shift, Ctrl and Alt do not end the final screen: they may start Ctrl+F5.
      if (holding_ && (kind == desktop::KeyMeaning::Typed || kind == desktop::KeyMeaning::Text) &&
          SDL_TICKS_PASSED(event.key.timestamp, holdSince_)) {
        holdEnded_ = true;
      }
      break;
    }
    case SDL_TEXTINPUT: pairer_.Text(event.text.text); break;
    default: break;
  }
}

void DesktopBackend::SaveScreenshot() {
  if (!machine_) return;
  std::string why;
  if (auto path = desktop::SaveScreenshot(machine_->screen, desktop::ProcessEnvironment(), why)) {
    std::printf("gloamwick: screenshot saved as %s\n", path->c_str());
    std::fflush(stdout);
  } else {
    std::cerr << "gloamwick: no screenshot: " << why << "\n";
  }
}

void DesktopBackend::ShowIfDue() {
  double now = Now();
  if (window_.ShowIfDue(machine_->screen, now)) {
    stats_.FramePresented(Now(), stats_.Enabled() && window_.ShowsSomething());
  }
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

void DesktopBackend::InputPoint(InputKind kind) {
  Service();
  if (replay_ && replay_->AtInputPoint(kind, *machine_, Now(), [this](double until) { RunUntil(until); })) {
    streak_.Working();
    return;
  }
  if (kind == InputKind::Poll) {
    if (!keyboard().Empty()) {
      streak_.KeyTaken();
      return;
    }
    if (streak_.AfterEmptyCall()) {
      // An empty poll right after another: nothing can change before the next
      // refresh but a key, so wait for whichever comes first. When the program
      // changed nothing since, it is only waiting: wait longer.
      double now = Now();
      double until =
          Quiet(now) ? now + IdleStreak::kIdleNap : std::min(window_.NextRefresh(now), PresentDeadline());
      if (streak_.ClockWatched()) until = std::min(until, IdleStreak::NextClockStep(startTimeOfDay_, now));
      Wake(SleepUntil(until));
    }
    if (keyboard().Empty()) {
      streak_.EmptyPoll(machine_->screen.Revision(), Now());
    } else {
      streak_.KeyTaken();
    }
    return;
  }
  streak_.Working();
  while (keyboard().Empty()) {
    SleepUntil(std::min(Now() + kLongestNap, PresentDeadline()));
    Service();
  }
}

void DesktopBackend::WaitKeyDown() {
  Service();
  streak_.Working();
  const uint64_t before = keyboard().KeyDownCount();
  if (replay_) replay_->AtInputPoint(InputKind::Wait, *machine_, Now(), [this](double until) { RunUntil(until); });
  while (keyboard().KeyDownCount() == before) {
    SleepUntil(std::min(Now() + kLongestNap, PresentDeadline()));
    Service();
  }
}

void DesktopBackend::ClockRead() {
  Service();
  if (streak_.AfterEmptyCall()) {
    // The clock is being watched: it cannot read differently before its next step.
    double now = Now();
    double step = IdleStreak::NextClockStep(startTimeOfDay_, now);
    Wake(SleepUntil(std::min({step, window_.NextRefresh(now), PresentDeadline()})));
  }
  streak_.ClockRead();
  if (replay_) replay_->ClockRead(Now(), startTimeOfDay_);
}

void DesktopBackend::DeviceBusy(double until) {
  Service();
  streak_.Working();
  if (Now() < until) {
    Wake(SleepUntil(std::min(until, PresentDeadline())));
  }
}

bool DesktopBackend::Quiet(double now) const {
  return streak_.Waiting(machine_->screen.Revision(), now) &&
         PresentDeadline() == std::numeric_limits<double>::infinity() && tones_.SilentAt(now) &&
         now >= cardSoundsUntil_;
}

void DesktopBackend::Present() {
  if (!closed_) ShowIfDue();
}

void DesktopBackend::HoldFinalScreen() {
  if (closed_ || !machine_) return;
  window_.SetTitle(kEndedTitle, kEndedTitleAscii);
  holding_ = true;
  holdSince_ = SDL_GetTicks();
  while (!closed_ && !holdEnded_) {
    PumpEvents();
    if (closed_ || holdEnded_) break;
    ShowIfDue();
    SleepUntil(std::min(Now() + kLongestNap, PresentDeadline()));
  }
  holding_ = false;
}

void DesktopBackend::PlayTone(int hz, double seconds) {
  Service();
  streak_.Working();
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
  streak_.Working();
  double now = Now();
  double sounds = 0;
  if (frameRate > 0 && channels > 0) {
    sounds = static_cast<double>(samples.size() / static_cast<size_t>(channels)) / frameRate;
  }
  cardSoundsUntil_ = std::max(cardSoundsUntil_, now) + sounds;
  if (audio_) return audio_->CardBlock(now, samples, frameRate, channels, volume);
  // Silent: the block takes as long as it would have sounded.
  return now + sounds;
}

}  // namespace

std::unique_ptr<Backend> CreateDesktopBackend(std::string& error, DesktopOptions options) {
  auto backend = std::make_unique<DesktopBackend>();
  if (!backend->Open(error, std::move(options))) return nullptr;
  return backend;
}

}  // namespace gloam
