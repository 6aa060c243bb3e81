// Hears what the program shows and where it waits, beside the trace: for a reader of
// the screen (speech.h) and for the page around a web run. The calls come at the
// moments of the trace's events whether a trace is written or not, and a listener
// does nothing the program could notice: the run is the same with or without one.
#pragma once

#include <string_view>

#include "machine/keyboard.h"
#include "machine/screen.h"

namespace gloam {

class MachineListener {
 public:
  virtual ~MachineListener() = default;

  // Texts are the program's own code page 437 bytes, as the trace has them.
  virtual void Printed(int /*row*/, int /*col*/, std::string_view /*cp437*/) {}
  virtual void Cleared() {}
  virtual void ScreenSwitched(ScreenMode /*mode*/) {}
  // A band file of a picture was loaded (`menu.gf1`).
  virtual void Loaded(std::string_view /*cp437File*/) {}
  // The file service opened a file (the sounds are opened this way).
  virtual void Opened(std::string_view /*cp437File*/) {}
  // A line entry ended with Enter.
  virtual void LineEntered(std::string_view /*cp437*/) {}
  // The program looks for a key and finds none waiting (a poll, a wait for a key, a
  // line entry); a poll loop calls this at every pass, so it must be cheap.
  virtual void AtInputPoint(InputKind /*kind*/) {}
  // A poll took a key, or a wait for a key ended.
  virtual void Took(InputKind /*kind*/) {}
};

}  // namespace gloam
