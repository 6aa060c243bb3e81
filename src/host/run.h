// The whole game behind its command line: the entry of the executable, and of tests
// that run it in-process. Returns the exit status.
#pragma once

#include <cstdint>

#include "backends/headless/audio_capture.h"

namespace gloam {

// Limits a run keeps to that the command line does not set; tests make them small.
struct RunLimits {
  // Bytes of samples the audio capture writes at most.
  uint64_t audioBytes = AudioCapture::kWaveDataLimit;
  // Seconds a headless run polls with no step typed before it stops (a follower of a
  // host's stream waits for the host instead: infinity).
  double idleSeconds = 60.0;
};

int GloamwickMain(int argc, const char* const* argv, const RunLimits& limits = {});

}  // namespace gloam
