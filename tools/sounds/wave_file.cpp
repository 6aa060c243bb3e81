/*
 * Brings finished sounds to a common level and moves samples between memory and disk. Finish works
 * in place: it removes the offset, fades the ends, and only then measures peak and RMS to choose a
 * gain for the soft limiter. WriteWave8 turns the result into dithered bytes behind a header, and
 * ReadRawFloat loads headerless input. File errors are thrown as runtime_error.
 */
#include "wave_file.h"

#include "machine/wave_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace sounds {
namespace {

double Peak(const Sound& sound) {
  double peak = 0;
  for (float s : sound.samples) peak = std::max(peak, static_cast<double>(std::fabs(s)));
  return peak;
}

double Rms(const Sound& sound) {
  if (sound.samples.empty()) return 0;
  double sum = 0;
  for (float s : sound.samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(sound.samples.size()));
}

void Scale(Sound& sound, double gain) {
  for (float& s : sound.samples) s = static_cast<float>(s * gain);
}

// Soft knee: straight up to the knee, then a tanh curve that never passes 1.
double Limit(double x, double knee) {
  const double a = std::fabs(x);
  if (a <= knee) return x;
  // The tanh part meets the straight part with slope 1, so there is no corner. With knee 0.6, an
  // input of 1.0 gives 0.6 + 0.4 * tanh(1), about 0.905.
  const double over = (a - knee) / (1 - knee);
  return std::copysign(knee + (1 - knee) * std::tanh(over), x);
}

void RemoveDc(Sound& sound) {
  // A gentle high-pass at 20 Hz per channel.
  const double k = std::exp(-2.0 * pi * 20.0 / sound.rate);
  for (int c = 0; c < sound.channels; ++c) {
    // Samples are interleaved, so each channel is walked with its own stride and fresh history.
    double prevIn = 0, prevOut = 0;
    for (std::size_t i = static_cast<std::size_t>(c); i < sound.samples.size();
         i += static_cast<std::size_t>(sound.channels)) {
      const double out = sound.samples[i] - prevIn + k * prevOut;
      // The input must be saved before the sample is overwritten below.
      prevIn = sound.samples[i];
      prevOut = out;
      sound.samples[i] = static_cast<float>(out);
    }
  }
}

void FadeEnds(Sound& sound) {
  const std::size_t frames = sound.Frames();
  // The fades last about 2 ms and 25 ms, at 11025 Hz 22 and 275 frames. The cap of a quarter keeps
  // them from overlapping in short sounds. Below four frames both are 0, and neither division
  // below is reached.
  const std::size_t fadeIn = std::min<std::size_t>(frames / 4, static_cast<std::size_t>(sound.rate / 500));
  const std::size_t fadeOut = std::min<std::size_t>(frames / 4, static_cast<std::size_t>(sound.rate / 40));
  for (std::size_t f = 0; f < frames; ++f) {
    double gain = 1;
    if (f < fadeIn) gain = static_cast<double>(f) / static_cast<double>(fadeIn);
    if (frames - f <= fadeOut) gain = std::min(gain, static_cast<double>(frames - f - 1) / static_cast<double>(fadeOut));
    for (int c = 0; c < sound.channels; ++c) {
      float& s = sound.samples[f * static_cast<std::size_t>(sound.channels) + static_cast<std::size_t>(c)];
      s = static_cast<float>(s * gain);
    }
  }
}

}  // namespace

double Finish(Sound& sound, const Levels& levels) {
  RemoveDc(sound);
  FadeEnds(sound);
  const double peak = Peak(sound);
  const double rms = Rms(sound);
  // Silence is left as it is, which also avoids dividing by zero.
  if (peak <= 0 || rms <= 0) return 0;
  // Gain that reaches the RMS goal, but drive the limiter no harder than allowed.
  const double gain = std::min(levels.rms / rms, levels.maxDrive * levels.peak / peak);
  Scale(sound, gain / levels.peak);  // now 1.0 stands for the final peak
  const double knee = 0.6;
  for (float& s : sound.samples) s = static_cast<float>(Limit(s, knee));
  // The limiter has changed the peak, so it is measured anew.
  Scale(sound, levels.peak / Peak(sound));
  return gain * peak / levels.peak;
}

void WriteWave8(const Sound& sound, const std::string& path) {
  std::vector<unsigned char> data;
  data.reserve(sound.samples.size() + 1);
  Noise dither(0x5EED);
  for (float s : sound.samples) {
    // Triangular dither of one step where there is sound; true silence stays 128.
    const double noise = std::fabs(s) > 1e-4F ? (dither.NextUnit() - dither.NextUnit()) : 0.0;
    const double value = std::round(128.0 + 127.0 * s + noise);
    // Clamping comes before the cast, because converting an out-of-range double to unsigned char
    // is undefined.
    data.push_back(static_cast<unsigned char>(std::clamp(value, 0.0, 255.0)));
  }
  // The padding precedes the header, which takes its size from data.
  if (data.size() % 2 != 0) data.push_back(128);
  const auto channels = static_cast<std::uint32_t>(sound.channels);
  const auto rate = static_cast<std::uint32_t>(sound.rate);
  const auto header = gloam::PcmWaveHeader(static_cast<int>(channels), rate, 8,
                                           static_cast<std::uint32_t>(data.size()));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), header.size());
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // This also catches a failed open, since writes to a failed stream do nothing.
  if (!out) throw std::runtime_error("cannot write " + path);
}

Sound ReadRawFloat(const std::string& path, int rate, int channels) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  Sound sound;
  sound.rate = rate;
  sound.channels = channels;
  std::array<unsigned char, 4> bytes{};
  // A trailing group of fewer than four bytes fails the read and is dropped.
  while (in.read(reinterpret_cast<char*>(bytes.data()), 4)) {
    // Building the value from the lowest byte up gives the same bits on any host: 00 00 80 3F
    // becomes 0x3F800000, which is 1.0. The top byte is cast first so that the shift cannot reach
    // a sign bit.
    const std::uint32_t bits = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    float value = 0;
    std::memcpy(&value, &bits, 4);
    sound.samples.push_back(value);
  }
  return sound;
}

}  // namespace sounds
