// The speaker sweeps, on a machine whose backend only records the tones it gets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "machine/backend.h"
#include "machine/machine.h"
#include "shell/program.h"
#include "sound/speaker_sweep.h"

namespace gloam {
namespace {

class ToneRecorder : public Backend {
 public:
  struct Tone {
    int hz;
    double seconds;
  };
  std::vector<Tone> tones;

  double Now() override { return 0; }
  double StartTimeOfDay() override { return 12 * 3600; }
  void InputPoint(InputKind, Keyboard&) override {}
  void WaitKeyDown(Keyboard&) override {}
  void ClockRead() override {}
  void DeviceBusy(double) override {}
  void Present(const Screen&) override {}
  void PlayTone(int hz, double seconds) override { tones.push_back({hz, seconds}); }
  double PlayCardBlock(std::span<const uint8_t>, double, int, double) override { return 0; }
};

struct SweepCase {
  int start, end;
  size_t count;
  int step;
};

TEST(SpeakerSweep, OneToneAtEveryWholeFrequencyBothEndsIncluded) {
  for (const SweepCase& c : {SweepCase{300, 340, 41, 1}, SweepCase{200, 160, 41, -1},
                             SweepCase{300, 250, 51, -1}, SweepCase{440, 440, 1, 1}}) {
    SCOPED_TRACE(std::to_string(c.start) + " to " + std::to_string(c.end));
    ToneRecorder backend;
    Machine machine(backend, MachineOptions{});
    Program program(machine);
    SpeakerSweep(program, c.start, c.end);
    ASSERT_EQ(backend.tones.size(), c.count);
    for (size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(backend.tones[i].hz, c.start + c.step * static_cast<int>(i));
      // A tenth of a PC clock tick: about 5.5 milliseconds.
      EXPECT_NEAR(backend.tones[i].seconds, 0.1 / kTicksPerSecond, 1e-9);
    }
  }
  EXPECT_NEAR(0.1 / kTicksPerSecond, 0.0055, 0.0001);
}

}  // namespace
}  // namespace gloam
