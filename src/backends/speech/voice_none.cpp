// A build made without libspeechd: the window has no voice, and says why once.
#include "backends/speech/voice.h"

namespace gloam::speech {

bool BuiltWithVoice() { return false; }

std::unique_ptr<Voice> OpenVoice(std::function<void(const std::string&)> trouble, bool) {
  if (trouble) trouble("the window does not speak: this build has no voice (it was made without libspeechd)");
  return nullptr;
}

}  // namespace gloam::speech
