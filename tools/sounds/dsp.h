// Small building blocks for the sound recipes: noise, filters, envelopes, reverb.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sounds {

inline constexpr double pi = 3.14159265358979323846;

// A mono or interleaved multi-channel signal in floating point, full scale +-1.
struct Sound {
  int rate = 11025;
  int channels = 1;
  std::vector<float> samples;
  [[nodiscard]] std::size_t Frames() const { return samples.size() / static_cast<std::size_t>(channels); }
};

// Deterministic white noise (xorshift32), the same on every machine and compiler.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state(seed == 0 ? 0x9E3779B9U : seed) {}
  double Next();         // uniform in [-1, 1)
  double NextUnit();     // uniform in [0, 1)
 private:
  std::uint32_t state;
};

// Biquad filter after the well-known audio cookbook formulas.
class Biquad {
 public:
  enum class Kind { lowPass, highPass, bandPass, peak };
  void Set(Kind kind, double freq, double q, int rate, double gainDb = 0.0);
  double Run(double x);
 private:
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// Two-pole resonator with unity gain at 0 Hz, as in cascade formant synthesis.
class Resonator {
 public:
  void Set(double freq, double bandwidth, int rate);
  double Run(double x);
 private:
  double a = 1, b = 0, c = 0, y1 = 0, y2 = 0;
};

// One-pole low-pass smoothing.
class OnePole {
 public:
  void Set(double cutoff, int rate);
  double Run(double x);
 private:
  double k = 1, y = 0;
};

// A small stereo-capable reverb: parallel feedback combs into series all-passes.
class Reverb {
 public:
  Reverb(int rate, double roomSize, double damping, int spread);
  double Run(double x);
 private:
  struct Line {
    std::vector<double> buffer;
    std::size_t pos = 0;
    double store = 0;
  };
  std::vector<Line> combs;
  std::vector<Line> allPasses;
  double feedback;
  double damp;
};

// A silent sound of the given length.
Sound Silence(int rate, double seconds, int channels = 1);
// Mixes a reverb of each channel into it (wet share of the reverb).
void AddReverb(Sound& sound, double wet, double roomSize, double damping);

// Soft saturation after scaling the peak to 1: more harmonics, a harsher edge.
void Drive(Sound& sound, double amount);

// Attack-decay shapes, t in seconds.
double AttackDecay(double t, double attack, double decay);
double Smooth(double edge0, double edge1, double x);  // smoothstep
double Lerp(double a, double b, double f);
// (seconds, value) points sorted by time, and the straight lines through them.
using Track = std::vector<std::pair<double, double>>;
double Curve(const Track& points, double t);

}  // namespace sounds
