#include "machine/machine.h"

#include <cmath>

#include "machine/key_names.h"

namespace gloam {

Machine::Machine(Backend& backend, MachineOptions options)
    : backend_(backend),
      options_(std::move(options)),
      trace_([this] { return backend_.Now(); }),
      ports_(trace_),
      files_(options_.dataFolder, trace_) {
  InstallDevices(*this);
  // The backend shows this screen from the start.
  backend_.Present(screen_);
}

Machine::~Machine() {
  // Devices detach from the bus before it goes.
  devices_.clear();
}

std::optional<std::string> Machine::Environment(const std::string& name) const {
  auto it = options_.environment.find(name);
  if (it == options_.environment.end()) return std::nullopt;
  return it->second;
}

std::optional<Key> Machine::PollKey() {
  if (keyboard_.Empty()) backend_.InputPoint(InputKind::Poll, keyboard_);
  std::optional<Key> key = keyboard_.Take();
  if (key && trace_.Enabled()) trace_.Emit("poll", {{"key", KeyName(*key)}});
  return key;
}

void Machine::WaitForKeyDown() { backend_.WaitKeyDown(keyboard_); }

Key Machine::NextLineKey() {
  while (keyboard_.Empty()) backend_.InputPoint(InputKind::Line, keyboard_);
  return *keyboard_.Take();
}

int64_t Machine::TimeOfDayTicks() {
  backend_.ClockRead();
  double seconds = backend_.StartTimeOfDay() + backend_.Now();
  auto ticks = static_cast<int64_t>(std::floor(seconds * kTicksPerSecond));
  return ticks % kTicksPerDay;
}

void Machine::PlayTone(int hz, float ticks) {
  if (trace_.Enabled()) trace_.Emit("tone", {{"hz", hz}, {"ticks", std::round(static_cast<double>(ticks) * 1e6) / 1e6}});
  backend_.PlayTone(hz, static_cast<double>(ticks) / kTicksPerSecond);
}

void Machine::Beep() {
  // The keyboard's complaint: a quarter of a second at 800 Hz.
  PlayTone(800, static_cast<float>(0.25 * kTicksPerSecond));
}

}  // namespace gloam
