#include "sound/dsp_access.h"

#include "console/console.h"
#include "machine/pc_clock.h"
#include "machine/ports.h"
#include "console/program.h"

namespace gloam {

namespace {
// The reset pulse and how long the DSP has to answer it.
constexpr float kResetPulseSeconds = 0.1f;
constexpr float kResetAnswerSeconds = 1.0f;
// A DSP that cannot take a byte for this long is not going to.
constexpr float kWriteLimitSeconds = 2.0f;
// Busy reads of a port before the clock is watched: a device that is there answers
// long before, and a wait that never reads the clock costs nothing on either clock.
constexpr int kReadsBeforeClock = 256;

TimeOfDayReader ConsoleClock(Program& program) {
  return [&program] { return program.console.TimeOfDay(); };
}
}  // namespace

float SecondsSince(float start, float now) {
  float elapsed = now - start;
  if (elapsed < 0) elapsed += static_cast<float>(kSecondsPerDay);  // midnight went by
  return elapsed;
}

void WaitSeconds(const TimeOfDayReader& timeOfDay, float seconds) {
  float start = timeOfDay();
  while (SecondsSince(start, timeOfDay()) < seconds) {
  }
}

void WaitSeconds(Program& program, float seconds) { WaitSeconds(ConsoleClock(program), seconds); }

int16_t ResetDsp(PortBus& ports, int16_t basePort, const TimeOfDayReader& timeOfDay) {
  ports.Out(CardPort(basePort, kDspResetPort), 1);
  WaitSeconds(timeOfDay, kResetPulseSeconds);
  ports.Out(CardPort(basePort, kDspResetPort), 0);

  float start = timeOfDay();
  bool timedOut = false;
  bool answered = false;
  while (!answered && !timedOut) {
    if (SecondsSince(start, timeOfDay()) > kResetAnswerSeconds) timedOut = true;
    answered = (ports.In(CardPort(basePort, kDspReadStatusPort)) & kDspDataWaitingBit) != 0;
  }
  // An answer that comes in the pass that runs out of time comes too late.
  if (timedOut) return kFalse;
  return ports.In(CardPort(basePort, kDspReadDataPort)) == kDspResetAnswer ? kTrue : kFalse;
}

int16_t ResetDsp(Program& program) {
  return ResetDsp(program.machine.ports(), program.basePort, ConsoleClock(program));
}

bool PollPort(PortBus& ports, uint16_t port, const std::function<bool(uint8_t)>& done,
              const TimeOfDayReader& timeOfDay, float limitSeconds) {
  for (int reads = 0; reads < kReadsBeforeClock; ++reads) {
    if (done(ports.In(port))) return true;
  }
  float start = timeOfDay();
  while (SecondsSince(start, timeOfDay()) <= limitSeconds) {
    if (done(ports.In(port))) return true;
  }
  return false;
}

void WriteDsp(PortBus& ports, int16_t basePort, const TimeOfDayReader& timeOfDay, int16_t value) {
  uint16_t port = CardPort(basePort, kDspWritePort);
  bool ready = PollPort(
      ports, port, [](uint8_t status) { return (status & kDspBusyBit) == 0; }, timeOfDay,
      kWriteLimitSeconds);
  if (!ready) throw RunTimeFailure("the sound card's DSP takes no more bytes");
  ports.Out(port, static_cast<uint8_t>(value & 0xFF));
}

void WriteDsp(Program& program, int16_t value) {
  WriteDsp(program.machine.ports(), program.basePort, ConsoleClock(program), value);
}

}  // namespace gloam
