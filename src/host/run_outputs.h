// The files a run writes, in one owner's hands from the check before the run to the
// last write at its end: a run alone, a host's and a follower's alike. Every file is
// named and checked before the run (outputs.h); the outputs written as the run goes
// (the trace, the screenshots' folder, the backend's own, the speech, the recording)
// are made once all are known to be possible; and the end's outputs are written, or
// said and removed, when the run is over.
#pragma once

#include <memory>
#include <string>

#include "host/backend_choice.h"
#include "host/command_line.h"
#include "host/outputs.h"
#include "backends/speech/voice.h"
#include "host/speech_out.h"
#include "machine/machine.h"
#include "machine/recorder.h"

namespace gloam {

class RunOutputs {
 public:
  RunOutputs(const CommandLine& cl, const BackendChoice& backend);

  // Before the run: 0 when every file can be had, else the exit status with its one
  // line in `message` (see OutputFiles::Check).
  int Check(std::string& message) { return files_.Check(message); }

  // What the run records: --record's file, if it names one (a run alone, a host), and
  // every line heard by `stream` as it is written (a host's room); or nothing, for a
  // run whose recording is written otherwise (a follower's is the host's stream).
  struct Recording {
    bool own = true;
    KeyRecorder::LineListener stream;
  };
  // The outputs written as the run goes. False, with the line said and what was made
  // removed, when one cannot be made.
  bool Start(Machine& machine, HostedBackend& hosted, Recording recording);
  // The run's end: the outputs of its last moment written, and those written as it
  // went finished. False when one could not be written (said).
  bool Finish(Machine& machine, HostedBackend& hosted);

 private:
  // The recorder of --record (one that writes nothing without it); nullptr, said,
  // when its file cannot be made.
  std::unique_ptr<KeyRecorder> Recorder() const;

  // The window's voice, opened at the first start when the run is to speak (kept
  // through a follower's replays from the start); nullptr when it is not to.
  speech::Voice* Voice();

  const CommandLine& cl_;
  OutputFiles files_;
  bool voiceAsked_ = false;
  std::unique_ptr<speech::Voice> voice_;  // outlives the speech's feed
  SpeechOut speech_;
};

}  // namespace gloam
