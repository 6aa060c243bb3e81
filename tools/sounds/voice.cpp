/*
 * Synthesizes a voice sample by sample: a glottal pulse train is differentiated, mixed with breath
 * noise and sent through four resonators in series. The tracks in the shape steer pitch, loudness
 * and formants over time, while random variation of pitch and gain is drawn once per period. One
 * seeded generator serves both that variation and the breath, so the order of draws is part of the
 * result.
 */
#include "voice.h"

#include <array>
#include <cmath>

namespace sounds {
namespace {

// Rosenberg glottal flow over one period, phase in [0, 1).
double GlottalFlow(double phase) {
  constexpr double opening = 0.40;
  constexpr double closing = 0.16;
  // The flow rises from 0 to 1 at phase 0.40, falls back to 0 at 0.56 and stays closed for the
  // rest.
  if (phase < opening) return 0.5 * (1 - std::cos(pi * phase / opening));
  if (phase < opening + closing) return std::cos(0.5 * pi * (phase - opening) / closing);
  return 0;
}

}  // namespace

Sound SpeakVoice(const VoiceShape& shape, double seconds, int rate) {
  Sound sound;
  sound.rate = rate;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  sound.samples.resize(frames);
  Noise noise(shape.seed);
  std::array<Resonator, 4> formants;
  double phase = 0;
  double periodPitch = Curve(shape.pitch, 0);
  double periodGain = 1;
  double previousFlow = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    if (i % 16 == 0) {
      const double freqs[4] = {Curve(shape.f1, t), Curve(shape.f2, t), Curve(shape.f3, t), Curve(shape.f4, t)};
      for (std::size_t k = 0; k < formants.size(); ++k) formants[k].Set(freqs[k], shape.bandwidths[k], rate);
    }
    const double vibrato = 1 + shape.vibratoDepth * std::sin(2 * pi * shape.vibratoRate * t);
    phase += periodPitch * vibrato / rate;
    if (phase >= 1) {
      // Subtracting 1 keeps the fraction by which the period overran; resetting to 0 would
      // lengthen periods to whole samples.
      phase -= 1;
      periodPitch = Curve(shape.pitch, t) * (1 + shape.jitter * noise.Next());
      periodGain = 1 + shape.shimmer * noise.Next();
    }
    // The derivative of the flow stands for the lip radiation as well.
    const double flow = GlottalFlow(phase);
    // The slope of the flow grows with the pitch, so dividing by the pitch keeps the pulse level
    // about even. The pitch must not reach zero.
    const double source = (flow - previousFlow) * rate / (periodPitch * 8.0);
    previousFlow = flow;
    // Breath noise is stronger while the glottis is open.
    const double breath = Curve(shape.breath, t) * noise.Next() * (0.4 + flow);
    double x = source * periodGain * Curve(shape.loudness, t) + breath;
    for (Resonator& formant : formants) x = formant.Run(x);
    sound.samples[i] = static_cast<float>(x);
  }
  return sound;
}

}  // namespace sounds
