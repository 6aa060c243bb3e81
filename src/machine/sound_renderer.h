// The machine's sound as samples: the speaker's square wave and the card's blocks,
// resampled to the output's rate, at one level. The window's audio device, the page's
// Web Audio and the headless capture all take their samples from here, so the same
// sound is as loud in each and has the same shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace gloam {

// The speaker's level, as a share of full scale (the card's swing is 1): a square
// wave well below what the card can do.
inline constexpr float kSpeakerLevel = 0.2f;
// Tones above this are beyond hearing; a square wave up there only aliases.
inline constexpr int kHighestTone = 20000;

// The speaker's wave, one sample frame after another. Its phase runs on from tone to
// tone, so a change of pitch makes no step; where sound borders on silence the level
// fades in or out over 64 frames at 44,100 a second (about 1.5 ms), so that a tone
// that starts or stops does not click. After a fade to silence the next tone starts
// at the top of its wave.
class SpeakerWave {
 public:
  explicit SpeakerWave(int rate);

  // Adds `frames` frames of the speaker sounding `hz` into `out`, `channels` samples
  // a frame; `hz` 0 (or beyond hearing) is silence, into which a tone fades out.
  void Add(float* out, size_t frames, int channels, int hz);
  // Silent, and silence adds nothing.
  bool Silent() const { return gain_ <= 0.0; }
  // Frames of silence a fade out from full takes.
  size_t FadeFrames() const { return fadeFrames_; }

 private:
  double rate_;
  size_t fadeFrames_;
  double gainStep_;
  double phase_ = 0;
  double gain_ = 0;
  int lastHz_ = 0;  // the pitch a fading tone keeps while it dies away
};

// The frames of output that each of a run of sounds (card blocks, tones) spans at
// `outRate`: the rounding of one is carried into the next, so a sound of many pieces
// lasts as long as its pieces together.
class FramePace {
 public:
  size_t Frames(double seconds, int outRate);

 private:
  double seconds_ = 0;
  int64_t frames_ = 0;
};

// One block of the card's 8-bit unsigned samples (`channels` interleaved, at
// `frameRate` frames a second), resampled by straight lines between its frames to
// `outFrames` frames at `outRate`, scaled by `volume` and added into `out`. A mono
// output takes the mean of the block's channels; a stereo one each of them (a mono
// block on both). Nothing of the block is lost or made up: its samples are its own.
void AddCardBlock(float* out, size_t outFrames, int outChannels, int outRate, std::span<const uint8_t> samples,
                  double frameRate, int channels, double volume);

}  // namespace gloam
