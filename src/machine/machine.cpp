#include "machine/machine.h"

#include <cmath>


namespace gloam {

namespace {
// A thousandth of a tick on either side of a tick's edges is worked out afresh.
constexpr double kTickEdge = 1e-3;
}  // namespace

Machine::Machine(Backend& backend, MachineOptions options)
    : backend_(backend),
      options_(std::move(options)),
      trace_([this] { return backend_.Now(); }),
      ports_(trace_),
      files_(options_.dataFolder, trace_) {
  backend_.Attach(MachineLink{keyboard_, screen_, trace_});
  devices_ = std::make_unique<Devices>(
      ports_, dmaMemory_, backend_, trace_,
      CardPlace{options_.soundCard, options_.soundCardPort, options_.soundCardDma});
  // The backend shows this screen from the start.
  backend_.Present();
}

Machine::~Machine() { EndRecording(); }

void Machine::Record(std::unique_ptr<KeyRecorder> recorder) {
  recorder_ = std::move(recorder);
  recorder_->Start(backend_.StartTimeOfDay(), backend_.ClockIsVirtual());
  keyboard_.Listen([this](const std::optional<Key>& key, bool lost) {
    if (recorder_) recorder_->KeyDown(key, lost);
  });
}

bool Machine::EndRecording() {
  if (!recorder_) return true;
  return recorder_->Finish(backend_.Now());
}

void Machine::Listen(MachineListener* listener) {
  listener_ = listener;
  trace_.Listen(listener);
}

std::optional<std::string> Machine::Environment(const std::string& name) const {
  auto it = options_.environment.find(name);
  if (it == options_.environment.end()) return std::nullopt;
  return it->second;
}

std::optional<Key> Machine::PollKey() {
  if (recorder_) recorder_->BeforeTake(backend_.Now());
  if (keyboard_.Empty()) {
    if (listener_) listener_->AtInputPoint(InputKind::Poll);
    backend_.InputPoint(InputKind::Poll);
  }
  std::optional<Key> key = keyboard_.Take();
  if (key && listener_) listener_->Took(InputKind::Poll);
  if (recorder_) recorder_->AfterPoll(key.has_value(), backend_.Now());
  if (key) trace_.Poll(*key);
  return key;
}

void Machine::WaitForKeyDown() {
  if (recorder_) recorder_->BeforeWait(backend_.Now());
  // The trace is on the disk while the program waits for the player.
  trace_.Flush();
  if (listener_) listener_->AtInputPoint(InputKind::Wait);
  backend_.WaitKeyDown();
  if (listener_) listener_->Took(InputKind::Wait);
  if (recorder_) recorder_->AfterWait(backend_.Now());
}

Key Machine::NextLineKey() {
  if (recorder_) recorder_->BeforeTake(backend_.Now());
  if (keyboard_.Empty()) trace_.Flush();
  while (keyboard_.Empty()) {
    if (listener_) listener_->AtInputPoint(InputKind::Line);
    backend_.InputPoint(InputKind::Line);
  }
  Key key = *keyboard_.Take();
  if (recorder_) recorder_->AfterLineKey(backend_.Now());
  return key;
}

int64_t Machine::TimeOfDayTicks() {
  backend_.ClockRead();
  double seconds = backend_.StartTimeOfDay() + backend_.Now();
  // Busy waits read the clock thousands of times within one tick.
  if (seconds >= tickStart_ && seconds < tickEnd_) {
    if (recorder_) recorder_->ClockRead(seconds);
    return backend_.TickRead(tick_);
  }
  // Whole days are taken off before the conversion, so that no clock, however far it
  // has run, is converted outside the range of an integer.
  double ticks = std::isfinite(seconds) ? std::floor(seconds * kTicksPerSecond) : 0.0;
  double dayTicks = std::fmod(ticks, static_cast<double>(kTicksPerDay));
  if (dayTicks < 0) dayTicks += static_cast<double>(kTicksPerDay);
  tick_ = static_cast<int64_t>(dayTicks);
  if (tick_ >= kTicksPerDay) tick_ = 0;
  // Kept clear of the tick's edges, where rounding could tell another tick.
  tickStart_ = (ticks + kTickEdge) / kTicksPerSecond;
  tickEnd_ = (ticks + 1 - kTickEdge) / kTicksPerSecond;
  if (recorder_) recorder_->ClockRead(seconds);
  return backend_.TickRead(tick_);
}

void Machine::PlayTone(int hz, float ticks) {
  trace_.Tone(hz, static_cast<double>(ticks));
  // A duration that is no number of ticks at all sounds nothing.
  double seconds = std::isfinite(ticks) && ticks > 0 ? static_cast<double>(ticks) / kTicksPerSecond : 0.0;
  backend_.PlayTone(hz, seconds);
}

void Machine::Beep() {
  // The keyboard's complaint: a quarter of a second at 800 Hz.
  PlayTone(800, static_cast<float>(0.25 * kTicksPerSecond));
}

}  // namespace gloam
