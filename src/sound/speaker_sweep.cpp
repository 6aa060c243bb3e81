/*
 * Plays a rising or falling run of speaker tones, one after another.
 */
#include "sound/speaker_sweep.h"

#include "console/program.h"

namespace gloam {

void SpeakerSweep(Program& program, int startHz, int endHz) {
  const float step = endHz < startHz ? -1.0f : 1.0f;
  const float end = static_cast<float>(endHz);
  // The step's sign picks the end test; equal ends give one tone.
  for (float hz = static_cast<float>(startHz); step > 0 ? hz <= end : hz >= end; hz += step) {
    program.machine.PlayTone(RoundToInt16(hz), kSweepToneTicks);
  }
}

}  // namespace gloam
