#include "backends/headless/headless_backend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "machine/png_image.h"
#include "machine/screen.h"
#include "machine/sound_renderer.h"
#include "machine/trace.h"


namespace gloam {

namespace {
// The script without its `@clock` line, whose time of day is the run's start.
ScriptSteps WithoutStartClock(ScriptSteps steps, double& dayStart) {
  if (auto clock = TakeStartClock(steps)) dayStart = *clock;
  return steps;
}
}  // namespace

HeadlessBackend::HeadlessBackend(HeadlessOptions options)
    : options_(std::move(options)),
      dayStart_(options_.startTimeOfDay),
      steps_(WithoutStartClock(std::move(options_.steps), dayStart_)),
      audio_(options_.audioByteLimit) {}

void HeadlessBackend::ClockRead() {
  now_ += 10e-6;
  steps_.ClockRead(now_, dayStart_);
}

void HeadlessBackend::Stop() { throw MachineHalt{3, "input exhausted"}; }

bool HeadlessBackend::TypeOverflow() {
  bool typed = false;
  while (Overflowing() && (!overflow_[overflowNext_].key || keyboard().Size() < Keyboard::kCapacity)) {
    keyboard().KeyDown(overflow_[overflowNext_++].key);
    typed = true;
  }
  if (!Overflowing()) {
    overflow_.clear();
    overflowNext_ = 0;
  }
  return typed;
}

void HeadlessBackend::Type(ScriptStep step, InputKind kind) {
  if (machine_->trace.Enabled()) machine_->trace.Keys(kind, NamedKeys(step.keys));
  lastTyped_ = now_;
  // A typist does not lose keys to a full buffer: what does not fit now is typed
  // as soon as the program has taken keys out.
  size_t i = 0;
  if (!Overflowing()) {
    while (i < step.keys.size() && !(step.keys[i].key && keyboard().Size() >= Keyboard::kCapacity)) {
      keyboard().KeyDown(step.keys[i++].key);
    }
    if (i == step.keys.size()) return;
    // The rest waits in the step's own keys, not copied.
    step.keys.erase(step.keys.begin(), step.keys.begin() + static_cast<std::ptrdiff_t>(i));
    overflow_ = std::move(step.keys);
    overflowNext_ = 0;
    return;
  }
  overflow_.insert(overflow_.end(), step.keys.begin(), step.keys.end());
}

bool HeadlessBackend::TypeDueStep(InputKind kind, bool mayMoveClock) {
  const ScriptStep* step = steps_.DueAt(kind);
  if (!step) return false;
  if (step->aim == ScriptStep::Aim::AtTime && now_ < step->atSeconds) {
    if (!mayMoveClock) return false;
    now_ = step->atSeconds;
  }
  // A wait or a line entry of a recorded run that moved the clock on here.
  if (step->clockAtLeast && now_ < *step->clockAtLeast && mayMoveClock) now_ = *step->clockAtLeast;
  Type(steps_.Take(), kind);
  return true;
}

void HeadlessBackend::InputPoint(InputKind kind) {
  if (TypeOverflow()) return;
  // A line entry cannot go on by itself, so a timed step is typed there at once.
  if (TypeDueStep(kind, kind != InputKind::Poll)) return;
  if (kind != InputKind::Poll) Stop();
  now_ += 0.001;
  // A step that lets polls go by (a recording's @poll+N) is typed in the end; a step
  // timed later than the idle limit does not hold the run open, and polling that
  // long with nothing typed ends it.
  bool pollsToGoBy = steps_.Next() && steps_.Next()->passes > 0;
  if (!pollsToGoBy && now_ - lastTyped_ >= options_.idleLimit) Stop();
  if (audio_.IsOpen()) {
    FadeSpeaker();
    audio_.Settle(Sample(now_));
  }
}

void HeadlessBackend::WaitKeyDown() {
  Screenshot();
  uint64_t before = keyboard().KeyDownCount();
  while (keyboard().KeyDownCount() == before) {
    if (Overflowing()) {
      // The buffer is full: the key goes down all the same and is lost.
      keyboard().KeyDown(overflow_[overflowNext_++].key);
      continue;
    }
    if (!TypeDueStep(InputKind::Wait, true)) Stop();
  }
}

int64_t HeadlessBackend::Sample(double time) const { return std::llround(time * kAudioRate); }

float* HeadlessBackend::AudioAt(double time, size_t count) {
  return audio_.MixAt(Sample(time), count, Sample(now_));
}

void HeadlessBackend::FadeSpeaker() {
  if (!audio_.IsOpen() || wave_.Silent()) return;
  const size_t n = wave_.FadeFrames();
  wave_.Add(audio_.MixAt(speakerAt_, n, speakerAt_), n, 1, 0);
}

void HeadlessBackend::PlayTone(int hz, double seconds) {
  if (!(seconds > 0)) return;
  if (audio_.IsOpen()) {
    int64_t start = Sample(now_);
    int64_t end = Sample(now_ + seconds);
    // Tones back to back keep the wave going, so the joins do not click; after a
    // pause the last one has faded out first.
    if (std::fabs(now_ - toneEnd_) > 1e-9) FadeSpeaker();
    // Mixed a piece at a time: nothing else sounds until the tone has ended, so what
    // lies before each piece is settled.
    constexpr int64_t kPiece = 1 << 16;
    for (int64_t at = start; at < end; at += kPiece) {
      int64_t n = std::min(kPiece, end - at);
      wave_.Add(audio_.MixAt(at, static_cast<size_t>(n), at), static_cast<size_t>(n), 1, hz);
    }
    speakerAt_ = end;
  }
  now_ += seconds;
  toneEnd_ = now_;
}

double HeadlessBackend::PlayCardBlock(std::span<const uint8_t> samples, double frameRate, int channels,
                                      double volume) {
  if (channels < 1) channels = 1;
  size_t frames = samples.size() / static_cast<size_t>(channels);
  if (frames == 0 || frameRate <= 0) return now_;
  double seconds = static_cast<double>(frames) / frameRate;
  // Queued behind the block that is still sounding.
  double start = std::max(now_, cardEnd_);
  if (audio_.IsOpen()) {
    FadeSpeaker();
    int64_t first = Sample(start);
    int64_t end = Sample(start + seconds);
    const auto count = static_cast<size_t>(end - first);
    AddCardBlock(AudioAt(start, count), count, 1, kAudioRate, samples, frameRate, channels, volume);
  }
  cardEnd_ = start + seconds;
  now_ = std::max(now_, cardEnd_ - kCardLead);
  return now_;
}

bool HeadlessBackend::Screenshot() {
  if (options_.screenshotDir.empty() || !machine_) return true;
  char name[32];
  std::snprintf(name, sizeof name, "%04d.png", ++screenshots_);
  bool written = WriteScreenPng(machine_->screen, (std::filesystem::path(options_.screenshotDir) / name).string());
  if (!written) ++failedScreenshots_;
  return written;
}

bool HeadlessBackend::CaptureAudio(const std::string& path, std::string& error) {
  return audio_.Open(path, error);
}

bool HeadlessBackend::FinishAudio(std::string& error) {
  FadeSpeaker();
  return audio_.Finish(Sample(now_), error);
}

}  // namespace gloam
