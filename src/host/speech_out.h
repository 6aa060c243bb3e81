// --speech-out FILE: the narrator's phrases (machine/speech.h), one a line, each on
// the disk as it is said.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "machine/machine.h"
#include "machine/speech.h"

namespace gloam {

class SpeechOut {
 public:
  SpeechOut() = default;
  ~SpeechOut();
  SpeechOut(const SpeechOut&) = delete;
  SpeechOut& operator=(const SpeechOut&) = delete;

  // Opens `path` and lets the narrator listen to `machine`;
  // nothing when `path` is empty. False with `why` when the file cannot be made.
  bool Start(const std::string& path, Machine& machine, std::string& why);
  // The run is over: the last phrases, and the file closed. False when any of it
  // could not be written.
  bool Finish(Machine& machine);

 private:
  std::FILE* out_ = nullptr;
  bool ownsFile_ = false;
  bool failed_ = false;
  std::optional<Narrator> narrator_;
};

}  // namespace gloam
