#include "backends/desktop/desktop_backend.h"

#include <SDL.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <limits>
#include <optional>
#include <thread>

#include "backends/desktop/desktop_settings.h"
#include "backends/desktop/desktop_stats.h"
#include "backends/desktop/desktop_window.h"
#include "backends/desktop/display_watch.h"
#include "backends/desktop/key_map.h"
#include "backends/desktop/room_panel.h"
#include "backends/desktop/screenshots.h"
#include "backends/desktop/sdl_audio.h"
#include "backends/realtime/pacer.h"
#include "backends/realtime/replay.h"
#include "machine/keyboard.h"
#include "machine/room_board.h"
#include "machine/screen.h"

namespace gloam {

namespace {

// After this long without a sound the audio device is closed until the next one.
constexpr double kAudioRest = 5.0;
constexpr const char* kEndedTitle = "Gloamwick \xE2\x80\x94 ended (press a key or close the window)";
constexpr const char* kEndedTitleAscii = "Gloamwick - ended (press a key or close the window)";

unsigned ModsOf(uint16_t mod) {
  unsigned mods = 0;
  if (mod & KMOD_SHIFT) mods |= kModShift;
  if (mod & KMOD_CTRL) mods |= kModCtrl;
  if (mod & KMOD_ALT) mods |= kModAlt;
  if (mod & KMOD_NUM) mods |= kModNumLock;
  return mods;
}

// The machine in a window, paced by the Pacer: here are only its hooks (the window's
// events, its sleep, its frames and its audio device) and what only a window does,
// its room panel among it (the board a run that plays together fills).
class DesktopBackend final : public Pacer, public RoomBoard {
 public:
  DesktopBackend() = default;
  ~DesktopBackend() override;
  DesktopBackend(const DesktopBackend&) = delete;
  DesktopBackend& operator=(const DesktopBackend&) = delete;

  bool Open(std::string& error, DesktopOptions options);

  void HoldFinalScreen() override;

 private:
  void PumpInput() override;
  bool SleepUntil(double until) override;
  void ShowFrame(double now) override;
  double FrameDeadline() const override {
    // The panel changed since it was last drawn: due at once.
    if (panel_.Revision() != overlayRevision_) return 0;
    return std::min(window_.PresentDeadline(machine().screen), overlayDue_);
  }
  double NextRefresh(double now) const override { return window_.NextRefresh(now); }
  void QueueTone(double now, double start, double seconds, int hz) override {
    if (audio_) audio_->SpeakerTone(now, start, seconds, hz);
  }
  double QueueCardBlock(double now, std::span<const uint8_t> samples, double frameRate, int channels,
                        double volume) override;
  void ShowRoom(const std::string& text) override;
  RoomBoard* Board() override { return this; }
  std::function<void()> Waker() override {
    return [] {
      SDL_Event event{};
      event.type = SDL_USEREVENT;
      SDL_PushEvent(&event);
    };
  }

  // ---- The room panel's board; each wakes the window's sleep so it shows at once ----
  void Room(const std::string& code, const std::string& joinWith, Self self) override {
    panel_.Room(code, joinWith, self);
    Waker()();
  }
  void Role(Self self) override {
    panel_.Role(self);
    Waker()();
  }
  void Seat(uint32_t seat, Sitter sitter) override {
    panel_.Seat(seat, sitter);
    Waker()();
  }
  void Link(bool up) override {
    panel_.Link(up);
    Waker()();
  }
  void HostState(bool back) override {
    panel_.HostState(back);
    Waker()();
  }
  void RoundTrip(int milliseconds) override {
    panel_.RoundTrip(milliseconds);
    Waker()();
  }
  void Notice(const std::string& text) override {
    panel_.Notice(text);
    Waker()();
  }
  // An order goes out the next time the run looks at the room: the sleep is woken
  // for it.
  void OnOrder(std::function<void(bool promote, uint32_t seat)> order) override {
    panel_.OnOrder([order = std::move(order), wake = Waker()](bool promote, uint32_t seat) {
      if (order) order(promote, seat);
      wake();
    });
  }

  bool ScriptTypes(InputKind kind) override {
    if (!Pacer::ScriptTypes(kind)) return false;
    // A follower's stream brings back the keys its player typed.
    stats_.StreamKeyTyped();
    return true;
  }

  void PumpEvents();
  void HandleEvent(const SDL_Event& event);
  // Whether the room panel took this key-down (it never reaches the game then).
  bool PanelTakes(const SDL_KeyboardEvent& key);
  void SaveScreenshot();

  // SDL goes last, after the window and the audio device.
  struct SdlSession {
    ~SdlSession() {
      if (!desktop::DisplayWatch::Lost()) SDL_Quit();
    }
  } sdl_;
  bool closed_ = false;
  bool standardOutputTaken_ = false;

  desktop::DesktopWindow window_;
  std::unique_ptr<desktop::SdlAudio> audio_;
  std::string silentWhy_;
  desktop::KeyPairer pairer_;
  desktop::DesktopStats stats_;
  std::filesystem::path settingsPath_;
  std::filesystem::path screenshotFolder_;
  desktop::WindowSettings settingsAtStart_;

  // The final screen is held: a key that goes down from this moment (window-system
  // milliseconds) ends it.
  bool holding_ = false;
  uint32_t holdSince_ = 0;
  bool holdEnded_ = false;
  // Full-screen switches asked for by the events of this pump, made after its keys.
  int fullScreenSwitches_ = 0;

  desktop::RoomPanel panel_;
  // The panel's revision last drawn, and when what it shows changes by itself next
  // (machine time).
  uint64_t overlayRevision_ = 0;
  double overlayDue_ = std::numeric_limits<double>::infinity();
  // Text still to come of keys the panel took, which types nothing either.
  int panelTexts_ = 0;
};

bool DesktopBackend::Open(std::string& error, DesktopOptions options) {
  SetStartTimeOfDay(options.startTimeOfDay.value_or(LocalTimeOfDay()));
  standardOutputTaken_ = options.standardOutputTaken;
  if (!options.steps.empty()) StartReplay(std::move(options.steps));
  settingsPath_ = std::move(options.settingsPath);
  screenshotFolder_ = std::move(options.screenshotFolder);
  std::string complaint;
  if (!settingsPath_.empty()) settingsAtStart_ = desktop::LoadSettings(settingsPath_, complaint);
  if (!complaint.empty()) std::cerr << "gloamwick: " << complaint << "\n";
  desktop::QuietDisplayLibraries();
  if (!window_.Open(error, settingsAtStart_, options.icon, options.iconSize)) {
    if (std::string trouble = desktop::DisplayTrouble(); !trouble.empty()) error += " (" + trouble + ")";
    return false;
  }
  desktop::DisplayWatch().Watch(window_.Sdl());
  // A hang-up ends the run as SDL's own handlers end it on SIGINT and SIGTERM: as if
  // the window were closed, with the end-of-run outputs and the settings written.
  struct sigaction term {}, hangup {};
  if (::sigaction(SIGTERM, nullptr, &term) == 0 && term.sa_handler != SIG_DFL && term.sa_handler != SIG_IGN &&
      ::sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler == SIG_DFL) {
    hangup.sa_handler = [](int) { ::raise(SIGTERM); };
    ::sigaction(SIGHUP, &hangup, nullptr);
  }
  SDL_StartTextInput();
  audio_ = std::make_unique<desktop::SdlAudio>(Origin());
  if (!audio_->Open(silentWhy_)) {
    audio_.reset();
    std::cerr << "gloamwick: the sound is off: " << silentWhy_ << "\n";
  }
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
  if (desktop::DisplayWatch::Lost()) window_.Abandon();
}

void DesktopBackend::PumpInput() {
  PumpEvents();
  if (desktop::DisplayWatch::Lost()) {
    closed_ = true;
    throw MachineHalt{1, "display lost"};
  }
  if (closed_) throw MachineHalt{0, "window closed"};
  if (audio_ && !audio_->Resting() && Now() >= SoundsUntil() + kAudioRest) audio_->Rest();
}

void DesktopBackend::PumpEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) HandleEvent(event);
  pairer_.EndOfEvents();
  panelTexts_ = 0;
  bool delivered = false;
  for (const std::optional<Key>& key : pairer_.Take()) {
    // A replay types its own keys; a follower's go to the host.
    if (!KeyForKeyboard(key) || ReplayPlaying()) continue;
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
      if (PanelTakes(event.key)) break;
      stats_.KeyEvent(event.key.timestamp);
      auto kind = pairer_.KeyDown(event.key.keysym.scancode, ModsOf(event.key.keysym.mod));
      if (event.key.repeat) break;
      if (kind == KeyMeaning::Typed || kind == KeyMeaning::Text) stats_.KeyTyped(Now());
      if (kind == KeyMeaning::FullScreen) ++fullScreenSwitches_;
      if (kind == KeyMeaning::Screenshot) SaveScreenshot();
      // Shift, Ctrl and Alt do not end the final screen: they may start Ctrl+F5.
      if (holding_ && (kind == KeyMeaning::Typed || kind == KeyMeaning::Text) &&
          SDL_TICKS_PASSED(event.key.timestamp, holdSince_)) {
        holdEnded_ = true;
      }
      break;
    }
    case SDL_TEXTINPUT:
      if (panelTexts_ > 0) {
        --panelTexts_;
        break;
      }
      // Text of no key (an input method, a paste) while the panel is open types
      // nothing either.
      if (panel_.Open() && !pairer_.Waiting()) break;
      pairer_.Text(event.text.text);
      break;
    default: break;
  }
}

bool DesktopBackend::PanelTakes(const SDL_KeyboardEvent& key) {
  const unsigned mods = ModsOf(key.keysym.mod);
  const desktop::RoomPanel::Took took = panel_.KeyDown(key.keysym.scancode, mods, key.repeat != 0);
  if (took == desktop::RoomPanel::Took::No) return false;
  // A character key's text follows it; it is the panel's too.
  if (desktop::MeanKeyDown(key.keysym.scancode, mods).kind == KeyMeaning::Text) ++panelTexts_;
  if (took == desktop::RoomPanel::Took::Copy) {
    const std::string text = panel_.Copied();
    const bool copied = SDL_SetClipboardText(text.c_str()) == 0;
    panel_.CopyDone(copied, copied ? "" : SDL_GetError());
  }
  return true;
}

void DesktopBackend::SaveScreenshot() {
  if (!Attached()) return;
  std::string why, aside;
  auto path = desktop::SaveScreenshot(machine().screen, screenshotFolder_, why, aside);
  if (!aside.empty()) std::cerr << "gloamwick: " << aside << "\n";
  if (path) {
    std::FILE* out = standardOutputTaken_ ? stderr : stdout;
    std::fprintf(out, "gloamwick: screenshot saved as %s\n", path->c_str());
    std::fflush(out);
  } else {
    std::cerr << "gloamwick: no screenshot: " << why << "\n";
  }
}

void DesktopBackend::ShowFrame(double now) {
  if (closed_) return;
  if (panel_.Revision() != overlayRevision_ || Now() >= overlayDue_) {
    window_.SetOverlay(panel_.Pieces(overlayRevision_));
    overlayDue_ = Now() + panel_.NextChange();
  }
  if (window_.ShowIfDue(machine().screen, now)) {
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
      // A second at most at a time: a replayed step's time may lie years ahead, far
      // past what the wait's milliseconds can say.
      if (SDL_WaitEventTimeout(nullptr, static_cast<int>(std::min(left, 1.0) * 1000.0)) != 0) return true;
    } else {
      std::this_thread::sleep_until(Origin() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(until)));
      return false;
    }
  }
}

void DesktopBackend::ShowRoom(const std::string& text) {
  std::string utf8 = "Gloamwick \xE2\x80\x94 " + text, ascii = "Gloamwick - " + text;
  window_.SetTitle(utf8.c_str(), ascii.c_str());
}

void DesktopBackend::HoldFinalScreen() {
  if (closed_ || !Attached()) return;
  window_.SetTitle(kEndedTitle, kEndedTitleAscii);
  holding_ = true;
  holdSince_ = SDL_GetTicks();
  while (!closed_ && !holdEnded_) {
    PumpEvents();
    if (closed_ || holdEnded_) break;
    ShowFrame(Now());
    SleepUntil(std::min(Now() + kLongestNap, FrameDeadline()));
  }
  holding_ = false;
}

double DesktopBackend::QueueCardBlock(double now, std::span<const uint8_t> samples, double frameRate, int channels,
                                      double volume) {
  if (audio_) return audio_->CardBlock(now, samples, frameRate, channels, volume);
  // Silent: the block takes as long as it would have sounded.
  double sounds = 0;
  if (frameRate > 0 && channels > 0) {
    sounds = static_cast<double>(samples.size() / static_cast<size_t>(channels)) / frameRate;
  }
  return now + sounds;
}

}  // namespace

std::unique_ptr<SteppedBackend> CreateDesktopBackend(std::string& error, DesktopOptions options) {
  auto backend = std::make_unique<DesktopBackend>();
  if (!backend->Open(error, std::move(options))) return nullptr;
  return backend;
}

}  // namespace gloam
