// What a machine runs on: a window with the real clock, the headless runner with its
// virtual clock and key script, or a web page. The devices and services of the
// machine reach the outside world only through this interface.
#pragma once

#include <cstdint>
#include <span>

#include "machine/keyboard.h"

namespace gloam {

class Screen;
class Trace;

// The run is stopped from outside the program: the window was closed (status 0), or
// a key script ran out of keys (status 3). Thrown out of a backend call; the host
// catches it.
struct MachineHalt {
  int status = 0;
  const char* why = "";
};

// The parts of the machine a backend works on: keys go into the keyboard, the
// screen is shown, events are traced.
struct MachineLink {
  Keyboard& keyboard;
  const Screen& screen;
  Trace& trace;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // The machine's constructor attaches itself, once; every other call comes after.
  virtual void Attach(const MachineLink& machine) = 0;

  // Seconds since the run began, on this backend's clock.
  virtual double Now() = 0;
  // Seconds since midnight at the moment the run began.
  virtual double StartTimeOfDay() = 0;
  // The clock moves only as the run itself moves it (headless), not with real time.
  virtual bool ClockIsVirtual() const { return false; }

  // The program found the key buffer empty at a keyboard poll (Poll) or in a line
  // entry that needs a key (Line). The backend may type keys; a line entry calls
  // again until a key is there. Desktop: pumps events, and sleeps when polls find
  // nothing in a row. Headless: types the next script step if it is due, else moves
  // the virtual clock by 1 ms (and may stop the run).
  virtual void InputPoint(InputKind kind) = 0;
  // Returns once a key has gone down after the call (its key, if any, is already in
  // the buffer).
  virtual void WaitKeyDown() = 0;
  // The program read the time of day (headless: +10 microseconds).
  virtual void ClockRead() = 0;
  // A device is busy until machine time `until` (seconds); the program keeps reading
  // its status. Lets the backend sleep instead of spinning.
  virtual void DeviceBusy(double until) = 0;

  // What the program learns from the clock, as the machine makes it out of Now(): the
  // tick of the time of day a reading falls in, and, at a look at the DMA controller's
  // status, whether a running transfer has reached its end. A backend that follows
  // another copy of the program gives that copy's readings instead, so that every
  // wait on the clock ends where it ended there; the others keep them as they are.
  // `endsAt` is the machine time at which the transfer ends on this machine.
  virtual int64_t TickRead(int64_t tick) { return tick; }
  virtual bool TransferEnded(bool ended, double /*endsAt*/) { return ended; }

  // Give the backend a chance to show the screen (at most once a display refresh).
  virtual void Present() = 0;

  // The program has ended through its error trap: a backend with a window keeps the
  // last screen on show until the player has read it (a key, or the window closed).
  // Every other end closes at once.
  virtual void HoldFinalScreen() {}

  // The speaker. Queues a square-wave tone; returns when the caller may go on
  // (tones back to back, the caller at most a tone or two ahead of what is heard).
  virtual void PlayTone(int hz, double seconds) = 0;
  // The sound card's output: 8-bit unsigned samples, interleaved left/right when
  // `channels` is 2, at `frameRate` frames a second, scaled by `volume` (0..1).
  // Returns the machine time at which the card reaches the block's end (the
  // terminal count); headless moves its clock there at once.
  virtual double PlayCardBlock(std::span<const uint8_t> samples, double frameRate, int channels,
                               double volume) = 0;
};

}  // namespace gloam
