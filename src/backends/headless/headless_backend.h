// The headless machine: a virtual clock, a key script, and captures of what the
// screen showed and the speakers sounded.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "machine/backend.h"
#include "backends/headless/audio_capture.h"
#include "machine/key_script.h"
#include "machine/keyboard.h"
#include "machine/sound_renderer.h"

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

class HeadlessBackend : public Backend {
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

  // A step that comes while the run goes: at the back of the script (a follower's
  // stream), or at its front, to be typed at the next input point (a host's guest key).
  void AddStep(ScriptStep step, bool first = false);
  // The step to be typed next, if any (`@time` lines are taken as they come).
  const ScriptStep* NextStep() { return steps_.empty() ? nullptr : &steps_.front(); }
  // Keys of a step typed already that found no room in the buffer are still to go down.
  bool KeysLeftOver() const { return Overflowing(); }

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
  // How many script steps have been typed so far.
  uint64_t StepsTyped() const { return stepsTyped_; }
  double AudioSeconds() const { return audio_.SecondsWritten(); }

 private:
  // Types the next step if it is due at this kind of input point; true if it did.
  bool TypeDueStep(InputKind kind, bool mayMoveClock);
  void Type(ScriptStep step, InputKind kind);
  // Takes the step off the front, and the `@time` lines behind it.
  ScriptStep PopStep();
  void TakeClockLines();
  // Keys of a step that did not fit into the buffer, typed as room frees up.
  bool TypeOverflow();
  [[noreturn]] void Stop();
  Keyboard& keyboard() { return machine_->keyboard; }
  int64_t Sample(double time) const;
  // The last tone fades out, unless it has already.
  void FadeSpeaker();
  float* AudioAt(double time, size_t count);

  HeadlessOptions options_;
  ScriptSteps steps_;
  // Keys of the last step that did not fit into the buffer, from `overflowNext_` on.
  std::vector<ScriptKey> overflow_;
  size_t overflowNext_ = 0;
  bool Overflowing() const { return overflowNext_ < overflow_.size(); }
  std::optional<MachineLink> machine_;
  double now_ = 0;
  double lastTyped_ = 0;
  uint64_t stepsTyped_ = 0;
  // The time of day at machine time 0; a `@time` line moves it.
  double dayStart_ = 0;
  // The reading the next clock read is to show (`@time`), and the empty polls the
  // front step has let go by (`@poll+N`).
  std::optional<ScriptStep> pinnedReading_;
  int passed_ = 0;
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
