/*
 * Turns speaker tones and card blocks into float samples that are added to the output buffer, so
 * several sources can mix in one. The caller supplies a buffer that already holds silence or other
 * sound, and the sum is not clamped. SpeakerWave and FramePace carry state from call to call,
 * while AddCardBlock keeps none.
 */
#include "machine/sound_renderer.h"

#include <algorithm>
#include <cmath>

namespace gloam {

namespace {
// The fade at the borders of silence: 64 frames at 44,100 a second.
constexpr double kFadeSeconds = 64.0 / 44100.0;
}  // namespace

// The members are set in declaration order, each from the one before. At least one fade frame
// keeps gainStep_ finite; a rate of 22050 gives 32.
SpeakerWave::SpeakerWave(int rate)
    : rate_(rate > 0 ? rate : 44100),
      fadeFrames_(static_cast<size_t>(std::max(1.0, std::round(kFadeSeconds * rate_)))),
      gainStep_(1.0 / static_cast<double>(fadeFrames_)) {}

void SpeakerWave::Add(float* out, size_t frames, int channels, int hz) {
  const bool audible = hz > 0 && hz <= kHighestTone;
  if (!audible && Silent()) return;
  if (audible) lastHz_ = hz;
  const double target = audible ? 1.0 : 0.0;
  // Share of a wave per frame: 441 Hz at 44100 steps 0.01, so a wave takes 100 frames.
  const double step = static_cast<double>(lastHz_) / rate_;
  for (size_t i = 0; i < frames; ++i) {
    if (gain_ < target) gain_ = std::min(target, gain_ + gainStep_);
    if (gain_ > target) gain_ = std::max(target, gain_ - gainStep_);
    if (gain_ <= 0.0) {
      // Faded out: the next tone starts afresh.
      phase_ = 0;
      // The remaining frames need no writing, as silence adds nothing.
      return;
    }
    const float level = static_cast<float>((phase_ < 0.5 ? kSpeakerLevel : -kSpeakerLevel) * gain_);
    for (int c = 0; c < channels; ++c) out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] += level;
    phase_ = std::fmod(phase_ + step, 1.0);
  }
}

// Rounds the running total, not each piece: two pieces of 0.25 s at rate 10 total 2.5 then 5,
// giving 3 frames and then 2.
size_t FramePace::Frames(double seconds, int outRate) {
  if (!(seconds > 0) || outRate <= 0) return 0;
  seconds_ += seconds;
  const auto total = static_cast<int64_t>(std::llround(seconds_ * outRate));
  const int64_t frames = std::max<int64_t>(0, total - frames_);
  // Never goes back, so a lower outRate yields no frames until the total catches up.
  frames_ = std::max(frames_, total);
  return static_cast<size_t>(frames);
}

void AddCardBlock(float* out, size_t outFrames, int outChannels, int outRate, std::span<const uint8_t> samples,
                  double frameRate, int channels, double volume) {
  if (channels < 1) channels = 1;
  const auto width = static_cast<size_t>(channels);
  const size_t frames = samples.size() / width;
  if (frames == 0 || !(frameRate > 0) || outRate <= 0) return;
  // The level of one channel of a frame, or (channel -1) the mean of all of them.
  auto level = [&](size_t i, int channel) {
    // Past the end the last frame is held, which gives the final frame a neighbour to blend with.
    i = std::min(i, frames - 1);
    if (channel >= 0) {
      const size_t c = static_cast<size_t>(std::min(channel, channels - 1));
      return (samples[i * width + c] - 128) / 128.0f;
    }
    float sum = 0;
    for (size_t c = 0; c < width; ++c) sum += (samples[i * width + c] - 128) / 128.0f;
    return sum / static_cast<float>(channels);
  };
  const int lanes = outChannels == 1 ? 1 : outChannels;
  for (size_t j = 0; j < outFrames; ++j) {
    // From 11025 to 44100, output frame 6 falls at 1.5, halfway between block frames 1 and 2.
    const double pos = static_cast<double>(j) * frameRate / outRate;
    const auto i = static_cast<size_t>(pos);
    const double frac = pos - static_cast<double>(i);
    for (int lane = 0; lane < lanes; ++lane) {
      const int channel = outChannels == 1 ? -1 : lane;
      const float a = level(i, channel);
      const float b = level(i + 1, channel);
      out[j * static_cast<size_t>(lanes) + static_cast<size_t>(lane)] +=
          static_cast<float>((a + (b - a) * frac) * volume);
    }
  }
}

}  // namespace gloam
