// Level finishing and the 8-bit wave files the game plays.
#pragma once

#include <string>

#include "dsp.h"

namespace sounds {

// Loudness goals shared by all sounds, so that none is much louder than another.
struct Levels {
  double peak = 0.9;        // final peak, as a share of full scale
  double rms = 0.2;         // wanted RMS before the peak is set
  double maxDrive = 2.5;    // at most this much soft limiting to reach the RMS
};

// Removes DC, fades the very ends, brings the RMS near the goal with a soft
// limiter and scales the peak to the goal. Returns how hard the limiter was
// driven (1 or less: not at all).
double Finish(Sound& sound, const Levels& levels = {});

// Writes RIFF/WAVE, 8-bit unsigned PCM, the plain 44-byte header and nothing else.
// Mono sounds are padded to an even number of bytes, so no pad byte is needed.
void WriteWave8(const Sound& sound, const std::string& path);

// Reads headerless 32-bit float samples (little-endian, as sox writes them).
Sound ReadRawFloat(const std::string& path, int rate, int channels);

}  // namespace sounds
