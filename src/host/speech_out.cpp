#include "host/speech_out.h"

#include <cerrno>
#include <cstring>

namespace gloam {

SpeechOut::~SpeechOut() {
  if (ownsFile_ && out_) std::fclose(out_);
}

bool SpeechOut::Start(const std::string& path, Machine& machine, std::string& why) {
  if (path.empty()) return true;
  // Started again (a follower playing the host's stream again from the start): the
  // phrases begin again too.
  narrator_.reset();
  if (ownsFile_ && out_) std::fclose(out_);
  failed_ = false;
  errno = 0;
  out_ = std::fopen(path.c_str(), "w");
  ownsFile_ = out_ != nullptr;
  if (!out_) {
    why = errno ? std::strerror(errno) : "it cannot be opened";
    return false;
  }
  narrator_.emplace([this](const std::string& phrase) {
    if (failed_) return;
    if (std::fputs(phrase.c_str(), out_) < 0 || std::fputc('\n', out_) == EOF || std::fflush(out_) != 0) {
      failed_ = true;
    }
  });
  machine.Listen(&*narrator_);
  return true;
}

bool SpeechOut::Finish(Machine& machine) {
  if (!narrator_) return true;
  narrator_->Finish();
  machine.Listen(nullptr);
  narrator_.reset();
  if (ownsFile_ && std::fclose(out_) != 0) failed_ = true;
  out_ = nullptr;
  ownsFile_ = false;
  return !failed_;
}

}  // namespace gloam
