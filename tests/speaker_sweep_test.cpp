// The speaker sweeps, on a machine whose backend only records the tones it gets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "console/program.h"
#include "backends/headless/headless_machine.h"
#include "sound/speaker_sweep.h"

namespace gloam {
namespace {

// The headless backend, keeping every tone it is asked for.
class ToneRecorder : public HeadlessBackend {
 public:
  ToneRecorder() : HeadlessBackend(HeadlessOptions{}) {}
  struct Tone {
    int hz;
    double seconds;
  };
  std::vector<Tone> tones;

  void PlayTone(int hz, double seconds) override {
    tones.push_back({hz, seconds});
    HeadlessBackend::PlayTone(hz, seconds);
  }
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
    HeadlessMachine headless(std::make_unique<ToneRecorder>(), MachineOptions{});
    auto& backend = static_cast<ToneRecorder&>(*headless.backend);
    Program program(headless.machine);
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
