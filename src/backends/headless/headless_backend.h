// The headless machine: a virtual clock, a key script, and captures of what the
// screen showed and the speakers sounded.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "backends/headless/audio_capture.h"
#include "machine/keyboard.h"
#include "machine/script_steps.h"
#include "machine/sound_renderer.h"
#include "machine/stepped_backend.h"

namespace gloam {

struct HeadlessOptions {
  // Taken over by the backend, which takes each step in turn and lets it go once typed.
  ScriptSteps steps;
  double startTimeOfDay = 12 * 3600;
  std::string screenshotDir;  // empty: none
  // Polling an empty buffer this long with no step typed stops the run.
  double idleLimit = 60.0;
  // The audio capture's limit in bytes of samples (the WAVE format's own by default).
  uint64_t audioByteLimit = AudioCapture::kWaveDataLimit;
};

class HeadlessBackend : public SteppedBackend {
 public:
  static constexpr int kAudioRate = AudioCapture::kRate;
  // The card reports a block's end this much before its last sample is heard, so
  // the next block, started meanwhile, follows it without a gap.
  static constexpr double kCardLead = 0.005;

  explicit HeadlessBackend(HeadlessOptions options);

  void Attach(const MachineLink& machine) override { machine_.emplace(machine); }
  double Now() override { return now_; }
  double StartTimeOfDay() override { return dayStart_; }
  bool ClockIsVirtual() const override { return true; }
  void InputPoint(InputKind kind) override;
  void WaitKeyDown() override;
  void ClockRead() override;
  void DeviceBusy(double until) override {
    if (until > now_) now_ = until;
  }
  void Present() override {}
  void PlayTone(int hz, double seconds) override;
  double PlayCardBlock(std::span<const uint8_t> samples, double frameRate, int channels,
                       double volume) override;

  // The script's steps; a room adds to them as the run goes.
  StepStream& Steps() override { return steps_; }
  // Keys of a step typed already that found no room in the buffer are still to go
  // down, too.
  bool Typing() override { return !steps_.Empty() || Overflowing(); }

  // One more screenshot in the screenshot folder (the end of a run). False when it
  // could not be written; every screenshot of the run that failed counts.
  bool Screenshot();
  int FailedScreenshots() const { return failedScreenshots_; }

  // Streams everything sounded from now on into a WAVE file. False with `error`
  // when the file cannot be created.
  bool CaptureAudio(const std::string& path, std::string& error);
  // Ends the capture at the clock's time. False with `error` when the file could not
  // be written; `AudioLimited` tells whether the capture stopped at the WAVE limit.
  bool FinishAudio(std::string& error);
  bool AudioLimited() const { return audio_.Limited(); }
  double AudioSeconds() const { return audio_.SecondsWritten(); }

 private:
  // Types the next step if it is due at this kind of input point; true if it did.
  bool TypeDueStep(InputKind kind, bool mayMoveClock);
  void Type(ScriptStep step, InputKind kind);
  // Keys of a step that did not fit into the buffer, typed as room frees up.
  bool TypeOverflow();
  [[noreturn]] void Stop();
  Keyboard& keyboard() { return machine_->keyboard; }
  int64_t Sample(double time) const;
  // The last tone fades out, unless it has already.
  void FadeSpeaker();
  float* AudioAt(double time, size_t count);

  HeadlessOptions options_;
  // The time of day at machine time 0; a `@time` line moves it.
  double dayStart_ = 0;
  StepStream steps_;
  // Keys of the last step that did not fit into the buffer, from `overflowNext_` on.
  std::vector<ScriptKey> overflow_;
  size_t overflowNext_ = 0;
  bool Overflowing() const { return overflowNext_ < overflow_.size(); }
  std::optional<MachineLink> machine_;
  double now_ = 0;
  double lastTyped_ = 0;
  int screenshots_ = 0;
  int failedScreenshots_ = 0;
  AudioCapture audio_;
  double toneEnd_ = 0;
  double cardEnd_ = 0;
  // The speaker's wave, and the sample its last tone ended at, from where it fades
  // out unless the next tone follows at once.
  SpeakerWave wave_{kAudioRate};
  int64_t speakerAt_ = 0;
};

}  // namespace gloam
