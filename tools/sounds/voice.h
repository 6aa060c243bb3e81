// A small cascade formant voice: glottal pulses and breath noise through four resonances.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "dsp.h"

namespace sounds {

struct VoiceShape {
  Track pitch{{0, 110}};       // Hz
  Track loudness{{0, 1}};      // amplitude of the voiced source
  Track breath{{0, 0.05}};     // amplitude of the breath noise
  Track f1{{0, 700}}, f2{{0, 1200}}, f3{{0, 2600}}, f4{{0, 3500}};
  double bandwidths[4] = {70, 100, 160, 250};
  double vibratoRate = 5.5;    // Hz
  double vibratoDepth = 0.01;  // share of the pitch
  double jitter = 0.01;        // random share of pitch, per period
  double shimmer = 0.05;       // random share of loudness, per period
  std::uint32_t seed = 1;
};

Sound SpeakVoice(const VoiceShape& shape, double seconds, int rate);

}  // namespace sounds
