// The speaker sweeps that stand in for the wave sounds when there is no card.
#pragma once

namespace gloam {
struct Program;

// Every tone of a sweep lasts this many PC clock ticks.
inline constexpr float kSweepToneTicks = 0.1f;

// One tone at every whole frequency from startHz to endHz, both included, stepping
// by 1 Hz towards the end. Reads no keys.
void SpeakerSweep(Program& program, int startHz, int endHz);
}  // namespace gloam
