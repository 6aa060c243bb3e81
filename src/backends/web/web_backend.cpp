#include "backends/web/web_backend.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>

#include "backends/realtime/idle_streak.h"
#include "backends/realtime/tone_queue.h"
#include "backends/web/web_audio.h"
#include "backends/web/web_canvas.h"
#include "backends/web/web_keys.h"
#include "machine/keyboard.h"
#include "machine/machine.h"

namespace gloam {

namespace {

// A wait for a key looks at the page at least this often.
constexpr double kLongestNap = 0.25;
// The program may run this long without a sleep before it lets the page breathe.
constexpr double kLongestRun = 0.1;
// The page's timers wake up to a few milliseconds late: a tone request is let in
// this long before the sounding tone ends.
constexpr double kToneMoment = 0.004;

// What the page knows of the machine, on Module.webMachine: counters a test or a
// benchmark reads, the sleep that gives the page back to the browser, and the rest
// the program is at. A sleep ends at its time or at the next key, whichever comes
// first. A short sleep's timer hands over through a message, so that a chain of
// them is not held to the browser's 4 ms floor for timers set from timers.
EM_JS(void, GloamPageInit, (), {
  var machine = Module.webMachine = Module.webMachine || {};
  machine.counts = {
    framesShown: 0, keyDowns: 0, tones: 0, tonesPlayed: 0, cardBlocks: 0, cardPlayed: 0,
    cardStarts: 0, cardJoins: 0, cardGaps: 0, cardSilent: 0, audioNaps: 0
  };
  machine.latency = {worst: 0, last: 0};
  machine.rest = null;
  machine.lastFrameAt = 0;
  machine.frameTimes = [];
  machine.wake = null;
  machine.sleepId = 0;
  machine.timer = 0;
  var channel = new MessageChannel();
  channel.port1.onmessage = function(event) {
    if (event.data !== machine.sleepId || !machine.wake) return;
    var wake = machine.wake;
    machine.wake = null;
    wake(0);
  };
  machine.sleep = function(ms) {
    return new Promise(function(resolve) {
      var id = ++machine.sleepId;
      machine.wake = resolve;
      if (ms <= 0) {
        channel.port2.postMessage(id);
      } else if (ms < 5) {
        machine.timer = setTimeout(function() { channel.port2.postMessage(id); }, Math.ceil(ms));
      } else {
        machine.timer = setTimeout(function() {
          if (machine.wake !== resolve) return;
          machine.wake = null;
          resolve(0);
        }, Math.ceil(ms));
      }
    });
  };
  machine.keyArrived = function() {
    if (!machine.wake) return;
    var wake = machine.wake;
    machine.wake = null;
    clearTimeout(machine.timer);
    wake(1);
  };
});

EM_ASYNC_JS(int, GloamSleep, (double ms), { return await Module.webMachine.sleep(ms); });

EM_JS(void, GloamKeyArrived, (int keyDowns), {
  Module.webMachine.counts.keyDowns = keyDowns;
  Module.webMachine.keyArrived();
});

// The program is at an input point with nothing to do until a key: `kind` 0 a
// keyboard poll, 1 a wait for a key, 2 a line entry.
EM_JS(void, GloamRest, (int kind, double keyDowns), {
  var rest = Module.webMachine.rest;
  var name = ["poll", "wait", "line"][kind];
  if (rest && rest.kind === name && rest.keyDowns === keyDowns) return;
  Module.webMachine.rest = {kind: name, keyDowns: keyDowns, since: performance.now()};
});

// The error trap's message stays on the canvas until a key; the page says so.
EM_JS(void, GloamHolding, (), {
  if (Module.onHold) Module.onHold();
});

EM_JS(void, GloamToggleFullScreen, (), {
  var page = document;
  if (page.fullscreenElement) {
    page.exitFullscreen();
    return;
  }
  var element = Module.fullScreenElement || Module.canvas;
  if (element && element.requestFullscreen) element.requestFullscreen().catch(function() {});
});

// Seconds since local midnight, by the browser's clock and time zone.
EM_JS(double, GloamTimeOfDay, (), {
  var now = new Date();
  return ((now.getHours() * 60 + now.getMinutes()) * 60 + now.getSeconds()) + now.getMilliseconds() / 1000;
});

unsigned ModsOf(const EmscriptenKeyboardEvent& event) {
  unsigned mods = 0;
  if (event.shiftKey) mods |= web::kModShift;
  if (event.ctrlKey) mods |= web::kModCtrl;
  if (event.altKey) mods |= web::kModAlt;
  if (event.metaKey) mods |= web::kModMeta;
  return mods;
}

// The machine in a page. As in the window, every call of the program takes in the
// keys that came and shows the screen when due, and calls that find nothing new, one
// after the other, sleep until something can have changed; here a sleep also hands
// the page back to the browser, which is how keys and frames get through at all.
class WebBackend final : public Backend {
 public:
  WebBackend();
  ~WebBackend() override;
  WebBackend(const WebBackend&) = delete;
  WebBackend& operator=(const WebBackend&) = delete;

  void Attach(const MachineLink& machine) override { machine_.emplace(machine); }
  double Now() override { return (emscripten_get_now() - originMs_) / 1000.0; }
  double StartTimeOfDay() override { return startTimeOfDay_; }
  void InputPoint(InputKind kind) override;
  void WaitKeyDown() override;
  void ClockRead() override;
  void DeviceBusy(double until) override;
  void Present() override { ShowIfDue(); }
  void HoldFinalScreen() override;
  void PlayTone(int hz, double seconds) override;
  double PlayCardBlock(std::span<const uint8_t> samples, double frameRate, int channels,
                       double volume) override;

 private:
  static EM_BOOL OnKeyDown(int type, const EmscriptenKeyboardEvent* event, void* self);
  Keyboard& keyboard() { return machine_->keyboard; }
  // Hands on the keys that came, shows the screen when due, and now and then lets
  // the page breathe when the program has not slept for a while.
  void Service();
  void ShowIfDue() { canvas_.ShowIfDue(machine_->screen, Now()); }
  double PresentDeadline() const { return canvas_.PresentDeadline(machine_->screen); }
  // Sleeps until `until` or the next key, whichever comes first; true when a key came.
  bool SleepUntil(double until);
  void Wake(bool key) {
    if (key) {
      Service();
    } else {
      ShowIfDue();
    }
  }
  void Rest(InputKind kind) {
    GloamRest(static_cast<int>(kind), static_cast<double>(keyboard().KeyDownCount()));
  }

  std::optional<MachineLink> machine_;
  double originMs_ = 0;
  double startTimeOfDay_ = 0;
  double lastSleep_ = 0;
  // Key-downs from the page's events, in order, not yet handed to the keyboard.
  std::deque<std::optional<Key>> arrived_;
  // Every key-down the page has had for the game.
  uint64_t keyEvents_ = 0;

  web::WebCanvas canvas_;
  web::WebAudio audio_;
  ToneQueue tones_{kToneMoment};

  // An idle poll with nothing shown, sounding or waiting to be shown since the last.
  bool Quiet(double now) const;

  IdleStreak streak_;
  // Machine time until which the card's blocks sound.
  double cardSoundsUntil_ = 0;
};

WebBackend::WebBackend() {
  GloamPageInit();
  originMs_ = emscripten_get_now();
  startTimeOfDay_ = GloamTimeOfDay();
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, true, &WebBackend::OnKeyDown);
}

WebBackend::~WebBackend() {
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, true, nullptr);
}

// Runs inside the page's key event, while the program sleeps.
EM_BOOL WebBackend::OnKeyDown(int /*type*/, const EmscriptenKeyboardEvent* event, void* self) {
  auto* backend = static_cast<WebBackend*>(self);
  const unsigned mods = ModsOf(*event);
  web::KeyMeaning meaning = web::MeanKeyDown(event->code, event->key, mods);
  // Sound may start only inside a gesture, and a key is one.
  web::WebAudio::Start();
  if (meaning.kind == web::KeyMeaning::FullScreen) {
    if (!event->repeat) GloamToggleFullScreen();
    return EM_TRUE;
  }
  backend->arrived_.push_back(meaning.key);
  ++backend->keyEvents_;
  if (backend->machine_) {
    GloamKeyArrived(static_cast<int>(backend->keyboard().KeyDownCount() + backend->arrived_.size()));
  }
  // The browser keeps its own shortcuts (Ctrl+R, Ctrl+W, Command+Q ...); every other
  // key is the game's alone, so Tab, Backspace, the space bar and the function keys
  // do nothing to the page.
  return (mods & (web::kModCtrl | web::kModMeta)) ? EM_FALSE : EM_TRUE;
}

void WebBackend::Service() {
  while (!arrived_.empty()) {
    // A key into a full buffer is lost, as it was on the PC.
    keyboard().KeyDown(arrived_.front());
    arrived_.pop_front();
  }
  ShowIfDue();
  if (Now() - lastSleep_ > kLongestRun) {
    SleepUntil(Now());
    ShowIfDue();
  }
}

bool WebBackend::SleepUntil(double until) {
  if (!arrived_.empty()) return true;
  double left = until - Now();
  bool key = GloamSleep(std::max(0.0, left) * 1000.0) != 0;
  lastSleep_ = Now();
  return key || !arrived_.empty();
}

void WebBackend::InputPoint(InputKind kind) {
  Service();
  if (kind == InputKind::Poll) {
    if (!keyboard().Empty()) {
      streak_.KeyTaken();
      return;
    }
    if (streak_.AfterEmptyCall()) {
      // An empty poll right after another: nothing can change before the next
      // refresh but a key, so wait for whichever comes first. When the program
      // changed nothing since, it is only waiting: wait longer, as the window does.
      double now = Now();
      double until =
          Quiet(now) ? now + IdleStreak::kIdleNap : std::min(canvas_.NextRefresh(now), PresentDeadline());
      if (streak_.ClockWatched()) until = std::min(until, IdleStreak::NextClockStep(startTimeOfDay_, now));
      Rest(kind);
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
    Rest(kind);
    SleepUntil(std::min(Now() + kLongestNap, PresentDeadline()));
    Service();
  }
}

void WebBackend::WaitKeyDown() {
  Service();
  streak_.Working();
  const uint64_t before = keyboard().KeyDownCount();
  while (keyboard().KeyDownCount() == before) {
    Rest(InputKind::Wait);
    SleepUntil(std::min(Now() + kLongestNap, PresentDeadline()));
    Service();
  }
}

void WebBackend::ClockRead() {
  Service();
  if (streak_.AfterEmptyCall()) {
    // The clock is being watched: it cannot read differently before its next step.
    double now = Now();
    double step = IdleStreak::NextClockStep(startTimeOfDay_, now);
    Wake(SleepUntil(std::min({step, canvas_.NextRefresh(now), PresentDeadline()})));
  }
  streak_.ClockRead();
}

void WebBackend::DeviceBusy(double until) {
  Service();
  streak_.Working();
  if (Now() < until) Wake(SleepUntil(std::min(until, PresentDeadline())));
}

void WebBackend::HoldFinalScreen() {
  if (!machine_) return;
  GloamHolding();
  // Only a key that goes down from now on ends the hold.
  const uint64_t before = keyEvents_;
  while (keyEvents_ == before) {
    canvas_.ShowIfDue(machine_->screen, Now(), true);
    Rest(InputKind::Wait);
    SleepUntil(Now() + kLongestNap);
  }
  arrived_.clear();
}

void WebBackend::PlayTone(int hz, double seconds) {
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
  audio_.SpeakerTone(now, start, seconds, hz);
}

double WebBackend::PlayCardBlock(std::span<const uint8_t> samples, double frameRate, int channels,
                                 double volume) {
  Service();
  streak_.Working();
  double next = audio_.CardBlock(Now(), samples, frameRate, channels, volume);
  cardSoundsUntil_ = std::max(cardSoundsUntil_, next + web::WebAudio::kCardMargin);
  return next;
}

bool WebBackend::Quiet(double now) const {
  return streak_.Waiting(machine_->screen.Revision(), now) &&
         PresentDeadline() == std::numeric_limits<double>::infinity() && tones_.SilentAt(now) &&
         now >= cardSoundsUntil_;
}

}  // namespace

std::unique_ptr<Backend> CreateWebBackend() { return std::make_unique<WebBackend>(); }

}  // namespace gloam
