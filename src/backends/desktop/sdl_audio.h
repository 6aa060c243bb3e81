// The window's sound: one audio device that plays the speaker's tones and the sound
// card's samples as the machine's sound renderer makes them. Both are queued from the
// program's thread and taken by the device's callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "machine/sound_renderer.h"

namespace gloam::desktop {

class SdlAudio {
 public:
  static constexpr int kRate = 44100;

  using Clock = std::chrono::steady_clock;
  // `origin` is the moment machine time 0 stands for.
  explicit SdlAudio(Clock::time_point origin) : origin_(origin) {}
  ~SdlAudio();
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;

  // Opens the default output device; false with the reason when there is none.
  bool Open(std::string& why);

  // Nothing has sounded for a while: the device is closed, so an idle game holds no
  // audio stream and no audio thread wakes for it. The next tone or block opens it
  // again (taking as long as an open takes).
  void Rest();
  bool Resting() const { return resting_; }

  // One speaker tone of `hz` from machine time `start` for `seconds`, as the tone
  // queue placed it. `now` is the machine time of the request.
  void SpeakerTone(double now, double start, double seconds, int hz);

  // One block of the card's 8-bit unsigned samples. Returns the machine time by
  // which the next block must have come for the two to join without a gap.
  double CardBlock(double now, std::span<const uint8_t> samples, double frameRate, int channels,
                   double volume);

  // Measurements: the time from the first block after a silence to the moment the
  // device took its first frames, plus one device buffer (the largest seen, and the
  // last), in seconds; and the number of times the card's samples ran out while a
  // block was still expected to follow.
  double WorstCardLatency() const { return worstLatency_; }
  double LastCardLatency() const { return lastLatency_; }
  int DeviceFrames() const { return deviceFrames_; }

 private:
  bool OpenDevice(std::string& why);
  // Open after a rest, if need be; false when there is no device.
  bool Awake();
  static void Callback(void* self, uint8_t* stream, int len);
  void Fill(int16_t* out, int frames);
  void RenderSpeaker(float* out, int frames);

  struct Segment {
    int hz = 0;  // 0: silence
    int64_t frames = 0;
  };

  Clock::time_point origin_;
  uint32_t device_ = 0;
  bool resting_ = false;
  int deviceFrames_ = 512;

  // The speaker, lagging its timeline by a fixed pre-roll so the device never
  // catches up with the queue inside a sweep.
  std::deque<Segment> speaker_;
  int64_t speakerEndFrame_ = 0;  // timeline frame where the queued segments end
  SpeakerWave wave_{kRate};

  // The card's blocks at the device's rate, interleaved stereo, waiting for the device.
  std::deque<float> card_;
  FramePace cardPace_;
  std::vector<float> scratch_;
  std::vector<float> mix_;

  // How fast the device really takes frames, by its own clock against ours: a
  // block is asked for by when the device will have taken what is queued.
  void NoteConsumption(int frames);
  double DeviceRate() const;
  int64_t framesTaken_ = 0;
  std::deque<std::pair<Clock::time_point, int64_t>> takes_;

  // Latency measurement.
  bool latencyPending_ = false;
  Clock::time_point latencyFrom_;
  double worstLatency_ = 0;
  double lastLatency_ = 0;
};

}  // namespace gloam::desktop
