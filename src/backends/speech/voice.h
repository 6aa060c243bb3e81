// The window's voice: the narrator's phrases spoken by the desktop's speech service
// (Speech Dispatcher, through libspeechd). The voice connects and speaks on a thread
// of its own, so the game never waits for the service, however slow it is to answer;
// a build made without libspeechd has no voice and says so.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace gloam::speech {

class Voice {
 public:
  virtual ~Voice() = default;
  // Queues a phrase (UTF-8) and returns at once. `cutShort`: what is still being said
  // and queued stops, and this phrase is said in its place.
  virtual void Say(const std::string& utf8, bool cutShort) = 0;
  // What is still being said and queued stops; returns at once.
  virtual void Hush() = 0;
};

// Whether this build can speak at all.
bool BuiltWithVoice();

// A voice that starts connecting now. `trouble` hears one line, from the voice's own
// thread, when the service cannot be reached or goes away (the game plays on
// silent); `timings` also has it say how long the service took to answer. nullptr,
// with the line said at once, in a build without a voice.
std::unique_ptr<Voice> OpenVoice(std::function<void(const std::string&)> trouble, bool timings);

}  // namespace gloam::speech
