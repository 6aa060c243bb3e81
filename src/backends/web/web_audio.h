// The page's sound: the speaker's tones and the sound card's blocks, made at the
// context's rate by the machine's sound renderer, played by Web Audio one after the
// other, each joined to the end of the one before it. Browsers allow sound only
// after a gesture, so it starts at the first key.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "machine/sound_renderer.h"

namespace gloam::web {

class WebAudio {
 public:
  WebAudio() = default;
  // The sound ends with the machine.
  ~WebAudio();
  WebAudio(const WebAudio&) = delete;
  WebAudio& operator=(const WebAudio&) = delete;

  // How much sooner than the block's end the next card block is asked for: the
  // page's timers may wake a few milliseconds late, and a busy page later still.
  static constexpr double kCardMargin = 0.03;

  // From a key event: the first starts the sound, later ones wake it if the browser
  // had it suspended.
  static void Start();

  // One speaker tone of `hz` from machine time `start` for `seconds`, as the tone
  // queue placed it. `now` is the machine time of the request.
  void SpeakerTone(double now, double start, double seconds, int hz);

  // One block of the card's 8-bit unsigned samples. Returns the machine time by which
  // the next block must have come to join this one without a gap; without sound, the
  // time at which this one would have ended.
  double CardBlock(double now, std::span<const uint8_t> samples, double frameRate, int channels,
                   double volume);

 private:
  // The speaker's wave, going on from tone to tone while they join.
  int speakerRate_ = 0;
  SpeakerWave wave_{44100};
  FramePace speakerPace_;
  FramePace cardPace_;
  std::vector<float> samples_;
  std::vector<float> planar_;
};

}  // namespace gloam::web
