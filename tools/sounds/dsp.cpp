/*
 * Makes and shapes sound samples: noise, filters, a reverb, and curves over time. The filters and
 * the reverb work on one sample per Run call and carry their history along, so each object serves
 * a single signal. AddReverb therefore builds a separate Reverb for each channel, while Drive
 * treats the whole Sound at once. Samples of several channels lie interleaved in a Sound.
 */
#include "dsp.h"

#include <algorithm>
#include <cmath>

namespace sounds {

// A xorshift generator: the same starting state gives the same noise again. The state must not
// start at 0, because shifts and xors of 0 stay 0. The divisor is 2 to the 32nd, which brings a
// 32-bit state below 1.
double Noise::NextUnit() {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return static_cast<double>(state) / 4294967296.0;
}

double Noise::Next() { return NextUnit() * 2.0 - 1.0; }

void Biquad::Set(Kind kind, double freq, double q, int rate, double gainDb) {
  // The limit keeps the frequency under half the rate, where the sine, and with it alpha, would
  // fall to 0 and the filter would lose its damping. At 44100 the ceiling is 21609 Hz.
  const double w0 = 2.0 * pi * std::clamp(freq, 10.0, rate * 0.49) / rate;
  const double cw = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * q);
  double nb0 = 1, nb1 = 0, nb2 = 0, na0 = 1, na1 = 0, na2 = 0;
  switch (kind) {
    case Kind::lowPass:
      nb0 = (1 - cw) / 2; nb1 = 1 - cw; nb2 = nb0;
      na0 = 1 + alpha; na1 = -2 * cw; na2 = 1 - alpha;
      break;
    case Kind::highPass:
      nb0 = (1 + cw) / 2; nb1 = -(1 + cw); nb2 = nb0;
      na0 = 1 + alpha; na1 = -2 * cw; na2 = 1 - alpha;
      break;
    case Kind::bandPass:  // constant 0 dB peak gain
      nb0 = alpha; nb1 = 0; nb2 = -alpha;
      na0 = 1 + alpha; na1 = -2 * cw; na2 = 1 - alpha;
      break;
    case Kind::peak: {
      // The divisor is 40, not 20, because amp acts twice, above and below the fraction, so the
      // gain at the centre is its square. For 6 dB amp is about 1.41 and the gain about 2.
      const double amp = std::pow(10.0, gainDb / 40.0);
      nb0 = 1 + alpha * amp; nb1 = -2 * cw; nb2 = 1 - alpha * amp;
      na0 = 1 + alpha / amp; na1 = -2 * cw; na2 = 1 - alpha / amp;
      break;
    }
  }
  // Dividing by na0 here saves Run a division per sample. The history is left alone, so a filter
  // can be retuned in the middle of a sound.
  b0 = nb0 / na0; b1 = nb1 / na0; b2 = nb2 / na0; a1 = na1 / na0; a2 = na2 / na0;
}

double Biquad::Run(double x) {
  const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
  // The older values must move first, or both places would hold the newest sample.
  x2 = x1; x1 = x; y2 = y1; y1 = y;
  return y;
}

void Resonator::Set(double freq, double bandwidth, int rate) {
  const double t = 1.0 / rate;
  c = -std::exp(-2.0 * pi * bandwidth * t);
  b = 2.0 * std::exp(-pi * bandwidth * t) * std::cos(2.0 * pi * std::min(freq, rate * 0.45) * t);
  // This choice of a makes the gain exactly 1 at 0 Hz, whatever the frequency and bandwidth. A
  // wider bandwidth shrinks b and c, so the ringing dies sooner.
  a = 1.0 - b - c;
}

double Resonator::Run(double x) {
  const double y = a * x + b * y1 + c * y2;
  y2 = y1; y1 = y;
  return y;
}

// For a positive cutoff k lies between 0 and 1, so Run moves part of the way to each input and
// never overshoots it.
void OnePole::Set(double cutoff, int rate) { k = 1.0 - std::exp(-2.0 * pi * cutoff / rate); }

double OnePole::Run(double x) {
  y += k * (x - y);
  return y;
}

// A roomSize of 0 to 1 gives a feedback of 0.7 to 0.98. It must stay below 1, or the echoes would
// not die away. The spread lengthens every line, so that two channels do not echo alike.
Reverb::Reverb(int rate, double roomSize, double damping, int spread)
    : feedback(0.7 + 0.28 * roomSize), damp(damping) {
  // Delay lengths (in samples at 44.1 kHz) of a classic Schroeder-Moorer design.
  static constexpr int combLengths[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
  static constexpr int allPassLengths[] = {556, 441, 341, 225};
  const double scale = rate / 44100.0;
  for (int length : combLengths) {
    Line line;
    // Lengths scale with the rate: 1116 becomes 558 at 22050. Each line needs at least one sample,
    // since Run takes positions modulo the buffer size.
    line.buffer.assign(static_cast<std::size_t>((length + spread) * scale), 0.0);
    combs.push_back(line);
  }
  for (int length : allPassLengths) {
    Line line;
    line.buffer.assign(static_cast<std::size_t>((length + spread) * scale), 0.0);
    allPasses.push_back(line);
  }
}

double Reverb::Run(double x) {
  double out = 0;
  for (Line& comb : combs) {
    // The slot is read before it is overwritten, which makes the delay the full buffer length. The
    // combs all get the input and their outputs add up; the all-passes below run one after
    // another.
    const double delayed = comb.buffer[comb.pos];
    // Damping is a low-pass inside the loop, so high tones fade faster with each echo; at 0 the
    // echo passes unchanged.
    comb.store = delayed * (1 - damp) + comb.store * damp;
    comb.buffer[comb.pos] = x * 0.03 + comb.store * feedback;
    comb.pos = (comb.pos + 1) % comb.buffer.size();
    out += delayed;
  }
  for (Line& allPass : allPasses) {
    const double delayed = allPass.buffer[allPass.pos];
    allPass.buffer[allPass.pos] = out + delayed * 0.5;
    allPass.pos = (allPass.pos + 1) % allPass.buffer.size();
    out = delayed - out;
  }
  return out;
}

Sound Silence(int rate, double seconds, int channels) {
  Sound sound;
  sound.rate = rate;
  sound.channels = channels;
  // The frame count is cut to a whole number before it is multiplied, so every channel gets the
  // same length: half a second of stereo at 11025 is 5512 frames, 11024 samples.
  sound.samples.assign(static_cast<std::size_t>(seconds * rate) * static_cast<std::size_t>(channels), 0.0F);
  return sound;
}

void AddReverb(Sound& sound, double wet, double roomSize, double damping) {
  const auto step = static_cast<std::size_t>(sound.channels);
  for (std::size_t c = 0; c < step; ++c) {
    Reverb reverb(sound.rate, roomSize, damping, static_cast<int>(c) * 23);
    for (std::size_t i = c; i < sound.samples.size(); i += step) {
      const double dry = sound.samples[i];
      // The sound keeps its length, so a tail is heard only as far as samples follow the last
      // note.
      sound.samples[i] = static_cast<float>(dry * (1 - wet) + reverb.Run(dry) * wet * 3.0);
    }
  }
}

void Drive(Sound& sound, double amount) {
  double peak = 0;
  for (float s : sound.samples) peak = std::max(peak, static_cast<double>(std::fabs(s)));
  // Silence has no peak to divide by and stays as it is.
  if (peak <= 0) return;
  // Scaling by the peak first makes the result independent of the input's loudness, and the outer
  // division brings the loudest sample to exactly full scale. The amount must not be 0.
  for (float& s : sound.samples) s = static_cast<float>(std::tanh(amount * s / peak) / std::tanh(amount));
}

double AttackDecay(double t, double attack, double decay) {
  if (t < 0) return 0;
  // An attack of 0 never reaches this division, because t is at least 0 here.
  if (t < attack) return t / attack;
  return std::exp(-(t - attack) / decay);
}

double Smooth(double edge0, double edge1, double x) {
  // The edges must differ. With edge0 above edge1 the curve falls instead of rising.
  const double f = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return f * f * (3 - 2 * f);
}

double Lerp(double a, double b, double f) { return a + (b - a) * f; }

// Points must be in order of time; outside them the first or last value holds. Two points at one
// time make a jump: with (1, 2) and (1, 5), t = 1 still gives 2 and anything just after starts
// from 5.
double Curve(const Track& points, double t) {
  if (points.empty()) return 0;
  if (t <= points.front().first) return points.front().second;
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (t <= points[i].first) {
      const auto& [t0, v0] = points[i - 1];
      const auto& [t1, v1] = points[i];
      return t1 > t0 ? Lerp(v0, v1, (t - t0) / (t1 - t0)) : v1;
    }
  }
  return points.back().second;
}

}  // namespace sounds
