// The small PC the program runs on: its devices, and the few services through which
// the program reaches them. Nothing here knows the games.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/backend.h"
#include "machine/devices/devices.h"
#include "machine/files.h"
#include "machine/keyboard.h"
#include "machine/pc_clock.h"
#include "machine/ports.h"
#include "machine/recorder.h"
#include "machine/screen.h"
#include "machine/trace.h"

namespace gloam {

struct MachineOptions {
  std::filesystem::path dataFolder = ".";
  bool soundCard = true;
  uint16_t soundCardPort = 0x220;
  int soundCardDma = 1;
  // The environment as the program sees it.
  std::map<std::string, std::string> environment;
};

class Machine {
 public:
  Machine(Backend& backend, MachineOptions options);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Backend& backend() { return backend_; }
  Screen& screen() { return screen_; }
  Keyboard& keyboard() { return keyboard_; }
  Trace& trace() { return trace_; }
  PortBus& ports() { return ports_; }
  DmaMemory& dmaMemory() { return dmaMemory_; }
  FileService& files() { return files_; }
  const MachineOptions& options() const { return options_; }

  // The environment lookup: nullopt when the variable does not exist.
  std::optional<std::string> Environment(const std::string& name) const;

  // One keyboard poll: the oldest key, or nothing. A trace event `poll` when a key
  // was taken.
  std::optional<Key> PollKey();
  // Blocks until a key goes down; takes nothing from the buffer.
  void WaitForKeyDown();
  // The next key for a line entry; waits for one when the buffer is empty.
  Key NextLineKey();

  // The time of day in whole PC clock ticks since midnight.
  int64_t TimeOfDayTicks();

  // The speaker: one tone of `hz` for `ticks` PC clock ticks. A trace event `tone`.
  void PlayTone(int hz, float ticks);
  void Beep();

  // Lets the backend show the screen.
  void Present() { backend_.Present(); }

  // From now on every key the program takes is written down as a key script step at
  // the input point that took it (see recorder.h).
  void Record(std::unique_ptr<KeyRecorder> recorder);
  // Writes the keys no input point took; false when the recording could not be
  // written in full. The destructor does it too.
  bool EndRecording();

  // Tells `listener` what the program shows and where it looks for keys (listener.h);
  // nullptr stops it. It changes nothing of the run.
  void Listen(MachineListener* listener);

 private:
  Backend& backend_;
  MachineOptions options_;
  Trace trace_;
  Screen screen_;
  Keyboard keyboard_;
  PortBus ports_;
  DmaMemory dmaMemory_;
  FileService files_;
  // Behind the ports; they go before the bus they are attached to.
  std::unique_ptr<Devices> devices_;
  std::unique_ptr<KeyRecorder> recorder_;
  MachineListener* listener_ = nullptr;
  // The tick the clock last read fell in, and the seconds it spans.
  int64_t tick_ = 0;
  double tickStart_ = 0;
  double tickEnd_ = 0;
};

}  // namespace gloam
