/*
 * Carries each narrated phrase to a file, a voice or both. Machine events go through the listener
 * to the narrator, whose phrases come back through Said, which hands them to the feed and then
 * writes them out. The feed looks at the catching up on phrases, taken keys and input points, so
 * held phrases come out at the first of these after it ends.
 */
#include "host/speech_out.h"

#include <cerrno>
#include <cstring>

namespace gloam {

void VoiceFeed::Phrase(const std::string& utf8) {
  Look();
  if (held_) {
    heldPhrases_.push_back(utf8);
    // Only the newest four stay: with a, b, c and d held, e pushes a out.
    if (heldPhrases_.size() > kPhrasesAfterCatchingUp) heldPhrases_.pop_front();
    return;
  }
  voice_.Say(utf8, false);
}

void VoiceFeed::KeyTaken() {
  Look();
  // Held phrases outlive a key, since none of them has reached the voice yet.
  if (!held_) voice_.Hush();
}

void VoiceFeed::Look() {
  const bool now = catchingUp_ && catchingUp_();
  // Only a change goes on: entering a catching up just sets the flag, leaving it empties the
  // queue.
  if (now == held_) return;
  held_ = now;
  if (held_) return;
  // Where the game now is cuts short anything said before the catching up began.
  bool cut = true;
  for (const std::string& phrase : heldPhrases_) {
    voice_.Say(phrase, cut);
    cut = false;
  }
  heldPhrases_.clear();
}

void SpeechOut::Listener::LineEntered(std::string_view cp437) {
  // The feed goes first, so that its hush cannot cut off phrases the narrator makes of this line.
  if (feed_) feed_->KeyTaken();
  narrator_.LineEntered(cp437);
}

void SpeechOut::Listener::AtInputPoint(InputKind kind) {
  if (feed_) feed_->Look();
  narrator_.AtInputPoint(kind);
}

void SpeechOut::Listener::Took(InputKind kind) {
  if (feed_) feed_->KeyTaken();
  narrator_.Took(kind);
}

SpeechOut::~SpeechOut() {
  if (ownsFile_ && out_) std::fclose(out_);
}

void SpeechOut::Said(const std::string& phrase) {
  if (feed_) feed_->Phrase(phrase);
  if (!out_ || failed_) return;
  // After one failed write the file gets nothing more, but the voice still speaks, and Finish
  // returns false.
  if (std::fputs(phrase.c_str(), out_) < 0 || std::fputc('\n', out_) == EOF || std::fflush(out_) != 0) {
    failed_ = true;
  }
}

bool SpeechOut::Start(const std::string& path, speech::Voice* voice, std::function<bool()> catchingUp,
                      Machine& machine, std::string& why) {
  if (path.empty() && !voice) return true;
  // Started again (a follower playing the host's stream again from the start): the
  // phrases begin again too.
  listener_.reset();
  // The listener points into the feed, so it has to be gone before the feed is.
  feed_.reset();
  if (ownsFile_ && out_) std::fclose(out_);
  out_ = nullptr;
  ownsFile_ = false;
  failed_ = false;
  if (!path.empty()) {
    errno = 0;
    out_ = std::fopen(path.c_str(), "w");
    ownsFile_ = out_ != nullptr;
    if (!out_) {
      why = errno ? std::strerror(errno) : "it cannot be opened";
      return false;
    }
  }
  if (voice) feed_.emplace(*voice, std::move(catchingUp));
  listener_.emplace([this](const std::string& phrase) { Said(phrase); }, feed_ ? &*feed_ : nullptr);
  machine.Listen(&*listener_);
  return true;
}

bool SpeechOut::Finish(Machine& machine) {
  if (!listener_) return true;
  // The narrator's last phrases still pass through Said, so this comes before the feed and the
  // file go.
  listener_->Finish();
  machine.Listen(nullptr);
  listener_.reset();
  feed_.reset();
  // Closing can fail on its own, so its result counts as a write too.
  if (ownsFile_ && std::fclose(out_) != 0) failed_ = true;
  out_ = nullptr;
  ownsFile_ = false;
  return !failed_;
}

}  // namespace gloam
