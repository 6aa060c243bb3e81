// The narrator's phrases (machine/speech.h) out of a run: `--speech-out FILE` writes
// them one a line, each on the disk as it is said, and the window's voice (`--speak`)
// speaks them. One narrator feeds both, so the voice says what the file holds.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "backends/speech/voice.h"
#include "machine/machine.h"
#include "machine/speech.h"

namespace gloam {

// What the voice is handed, as the page's live region is: every phrase in its order,
// queued behind the ones before. A key the game takes moves it on: what is still being
// said of the screen before it stops there, and the phrases after the key are said at
// once (as a screen reader stops reading the page's region at a key). While a follower catches up
// with its room nothing is said; once it is done, the last few phrases, where the game
// now is.
class VoiceFeed {
 public:
  // Phrases said once a catching up is over (the page says as many).
  static constexpr size_t kPhrasesAfterCatchingUp = 4;

  VoiceFeed(speech::Voice& voice, std::function<bool()> catchingUp)
      : voice_(voice), catchingUp_(std::move(catchingUp)) {}

  void Phrase(const std::string& utf8);
  void KeyTaken();
  // Looks whether a catching up has ended, and says what it held if so.
  void Look();

 private:
  speech::Voice& voice_;
  std::function<bool()> catchingUp_;
  bool held_ = false;
  std::deque<std::string> heldPhrases_;
};

class SpeechOut {
 public:
  SpeechOut() = default;
  ~SpeechOut();
  SpeechOut(const SpeechOut&) = delete;
  SpeechOut& operator=(const SpeechOut&) = delete;

  // Opens `path` and lets the narrator listen to `machine`, its phrases for `voice`
  // too when there is one (held while `catchingUp` says so); nothing when there is
  // neither. False with `why` when the file cannot be made.
  bool Start(const std::string& path, speech::Voice* voice, std::function<bool()> catchingUp, Machine& machine,
             std::string& why);
  // The run is over: the last phrases, and the file closed. False when any of it
  // could not be written.
  bool Finish(Machine& machine);

 private:
  // The narrator as the machine hears it, with the keys the game takes told to the
  // voice's feed.
  class Listener final : public MachineListener {
   public:
    Listener(std::function<void(const std::string&)> say, VoiceFeed* feed) : narrator_(std::move(say)), feed_(feed) {}
    void Printed(int row, int col, std::string_view cp437) override { narrator_.Printed(row, col, cp437); }
    void Cleared() override { narrator_.Cleared(); }
    void ScreenSwitched(ScreenMode mode) override { narrator_.ScreenSwitched(mode); }
    void Loaded(std::string_view cp437File) override { narrator_.Loaded(cp437File); }
    void Opened(std::string_view cp437File) override { narrator_.Opened(cp437File); }
    void LineEntered(std::string_view cp437) override;
    void AtInputPoint(InputKind kind) override;
    void Took(InputKind kind) override;
    void Finish() { narrator_.Finish(); }

   private:
    Narrator narrator_;
    VoiceFeed* feed_;
  };

  void Said(const std::string& phrase);

  std::FILE* out_ = nullptr;
  bool ownsFile_ = false;
  bool failed_ = false;
  std::optional<VoiceFeed> feed_;
  std::optional<Listener> listener_;
};

}  // namespace gloam
