#include "backends/web/web_backend.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <optional>
#include <string>

#include "backends/realtime/pacer.h"
#include "backends/web/web_audio.h"
#include "backends/web/web_canvas.h"
#include "backends/web/web_keys.h"
#include "machine/keyboard.h"
#include "machine/screen.h"

namespace gloam {

namespace {

// The program may run this long without a sleep before it lets the page breathe.
constexpr double kLongestRun = 0.1;
// The page's pictures are packed into it and never change under it: a program that
// only waits for a key (the menu drawing its picture again on every pass) has nothing
// new to show until one comes, and a key ends the nap at once.
constexpr double kIdleNap = 1.0;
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
    framesShown: 0, keyDowns: 0, tones: 0, tonesPlayed: 0, toneJoins: 0, cardBlocks: 0, cardPlayed: 0,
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
  // A message from the room's relay is input as a key is: the sleep ends for it.
  Module.onNetNews = machine.keyArrived;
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

// A recording played into the game has come to its end: the game is the player's.
EM_JS(void, GloamReplayEnded, (), {
  if (Module.onReplayEnded) Module.onReplayEnded();
});

// The error trap's message stays on the canvas until a key; the page says so.
EM_JS(void, GloamHolding, (), {
  if (Module.onHold) Module.onHold();
});

// A word about the room this page plays in.
EM_JS(void, GloamRoomWord, (const char* text), {
  if (Module.onRoomWord) Module.onRoomWord(UTF8ToString(text));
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

unsigned ModsOf(const EmscriptenKeyboardEvent& event) {
  unsigned mods = 0;
  if (event.shiftKey) mods |= kModShift;
  if (event.ctrlKey) mods |= kModCtrl;
  if (event.altKey) mods |= kModAlt;
  if (event.metaKey) mods |= kModMeta;
  return mods;
}

// The machine in a page, paced by the Pacer as the window is: here are only its
// hooks. A sleep hands the page back to the browser, which is how keys and frames
// get through at all.
class WebBackend final : public Pacer {
 public:
  explicit WebBackend(WebOptions options);
  ~WebBackend() override;
  WebBackend(const WebBackend&) = delete;
  WebBackend& operator=(const WebBackend&) = delete;

  void HoldFinalScreen() override;
  void ShowRoom(const std::string& text) override { GloamRoomWord(text.c_str()); }
  // The machine's own present (its first screen, its last): shown at once, refresh or
  // not, since nothing may come after it.
  void Present() override {
    if (Attached() && !CatchingUp()) canvas_.ShowIfDue(machine().screen, Now(), true);
  }

 private:
  static EM_BOOL OnKeyDown(int type, const EmscriptenKeyboardEvent* event, void* self);

  // Hands on the keys that came, and now and then lets the page breathe when the
  // program has not slept for a while.
  void PumpInput() override;
  bool SleepUntil(double until) override;
  void ShowFrame(double now) override { canvas_.ShowIfDue(machine().screen, now); }
  double FrameDeadline() const override { return canvas_.PresentDeadline(machine().screen); }
  double NextRefresh(double now) const override { return canvas_.NextRefresh(now); }
  void QueueTone(double now, double start, double seconds, int hz) override {
    audio_.SpeakerTone(now, start, seconds, hz);
  }
  double QueueCardBlock(double now, std::span<const uint8_t> samples, double frameRate, int channels,
                        double volume) override {
    return audio_.CardBlock(now, samples, frameRate, channels, volume);
  }
  bool ScriptTypes(InputKind kind) override;
  // The recording is used up: the clock runs on from where the replay left it.
  void EndReplay();
  void Resting(InputKind kind) override {
    GloamRest(static_cast<int>(kind), static_cast<double>(keyboard().KeyDownCount()));
  }

  // When the program last gave the page back to the browser, on the steady clock.
  Clock::time_point lastSleep_ = Clock::now();
  // Key-downs from the page's events, in order, not yet handed to the keyboard.
  std::deque<std::optional<Key>> arrived_;
  // Every key-down the page has had for the game.
  uint64_t keyEvents_ = 0;

  web::WebCanvas canvas_;
  web::WebAudio audio_;

  // A recording the page handed over is played (not a room's stream, which the
  // follower brings and ends itself).
  bool ownReplay_ = false;
};

WebBackend::WebBackend(WebOptions options) : Pacer(kToneMoment, kIdleNap) {
  GloamPageInit();
  SetStartTimeOfDay(options.startTimeOfDay.value_or(LocalTimeOfDay()));
  if (!options.steps.empty()) {
    StartReplay(std::move(options.steps));
    ownReplay_ = true;
    CatchUp(!options.paced);
  }
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, true, &WebBackend::OnKeyDown);
}

WebBackend::~WebBackend() {
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, true, nullptr);
}

// Runs inside the page's key event, while the program sleeps.
EM_BOOL WebBackend::OnKeyDown(int /*type*/, const EmscriptenKeyboardEvent* event, void* self) {
  auto* backend = static_cast<WebBackend*>(self);
  const unsigned mods = ModsOf(*event);
  KeyMeaning meaning = web::MeanKeyDown(event->code, event->key, mods);
  // Sound may start only inside a gesture, and a key is one.
  web::WebAudio::Start();
  if (meaning.kind == KeyMeaning::FullScreen) {
    if (!event->repeat) GloamToggleFullScreen();
    return EM_TRUE;
  }
  backend->arrived_.push_back(meaning.key);
  ++backend->keyEvents_;
  if (backend->Attached()) {
    GloamKeyArrived(static_cast<int>(backend->keyboard().KeyDownCount() + backend->arrived_.size()));
  }
  // The browser keeps its own shortcuts (Ctrl+R, Ctrl+W, Command+Q ...); every other
  // key is the game's alone, so Tab, Backspace, the space bar and the function keys
  // do nothing to the page.
  return (mods & (kModCtrl | kModMeta)) ? EM_FALSE : EM_TRUE;
}

void WebBackend::PumpInput() {
  while (!arrived_.empty()) {
    const std::optional<Key> key = arrived_.front();
    arrived_.pop_front();
    // A follower's keys go to the host (a watcher's nowhere); a replay types its own
    // keys, and the player's count from its end.
    if (!KeyForKeyboard(key) || ReplayPlaying()) continue;
    // A key into a full buffer is lost, as it was on the PC.
    keyboard().KeyDown(key);
  }
  // Now and then the page gets a breath, even while a recording or a room's stream
  // is caught up on a clock of its own, which never sleeps.
  if (Clock::now() - lastSleep_ > std::chrono::duration<double>(kLongestRun)) {
    if (!CatchingUp()) ShowFrame(Now());
    GloamSleep(0);
    lastSleep_ = Clock::now();
  }
}

bool WebBackend::SleepUntil(double until) {
  if (!arrived_.empty()) return true;
  double left = until - Now();
  bool key = GloamSleep(std::max(0.0, left) * 1000.0) != 0;
  lastSleep_ = Clock::now();
  return key || !arrived_.empty();
}

bool WebBackend::ScriptTypes(InputKind kind) {
  const bool typed = Pacer::ScriptTypes(kind);
  if (ownReplay_ && !ReplayPlaying()) EndReplay();
  return typed;
}

void WebBackend::EndReplay() {
  ownReplay_ = false;
  if (CatchingUp()) {
    CatchUp(false);
    ShowFrame(Now());
  }
  GloamReplayEnded();
}

void WebBackend::HoldFinalScreen() {
  if (!Attached()) return;
  GloamHolding();
  // Only a key that goes down from now on ends the hold.
  const uint64_t before = keyEvents_;
  while (keyEvents_ == before) {
    canvas_.ShowIfDue(machine().screen, Now(), true);
    Resting(InputKind::Wait);
    SleepUntil(Now() + kLongestNap);
  }
  arrived_.clear();
}

}  // namespace

std::unique_ptr<SteppedBackend> CreateWebBackend(WebOptions options) {
  return std::make_unique<WebBackend>(std::move(options));
}

}  // namespace gloam
