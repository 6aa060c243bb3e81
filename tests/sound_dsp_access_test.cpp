// The DSP's reset handshake and byte write, against a scripted card and clock.
#include <gtest/gtest.h>

#include <vector>

#include "console/console.h"
#include "machine/ports.h"
#include "machine/trace.h"
#include "sound/dsp_access.h"

namespace gloam {
namespace {

constexpr int16_t kBase = 0x220;

// A card whose read status shows a waiting byte from its `answerAt`-th read on.
class ScriptedDsp : public PortDevice {
 public:
  int answerAt = 1;
  uint8_t answer = 0xAA;
  int busyWrites = 0;  // write-status reads that show busy
  int statusReads = 0;
  std::vector<std::pair<uint16_t, uint8_t>> writes;

  uint8_t In(uint16_t port) override {
    switch (port - kBase) {
      case 0x0E:
        return ++statusReads >= answerAt ? 0x80 : 0x00;
      case 0x0A:
        return answer;
      case 0x0C:
        return busyWrites-- > 0 ? 0x80 : 0x00;
      default:
        return 0xFF;
    }
  }
  void Out(uint16_t port, uint8_t value) override { writes.emplace_back(port, value); }
};

// A clock that moves on by `step` at every reading.
struct SteppingClock {
  float now;
  float step;
  float operator()() {
    float reading = now;
    now += step;
    return reading;
  }
};

class DspAccess : public ::testing::Test {
 protected:
  Trace trace{[] { return 0.0; }};
  PortBus ports{trace};
  ScriptedDsp dsp;
  PortBus::Attachment attached = ports.Attach(kBase, kBase + 0x0F, dsp);
};

TEST_F(DspAccess, ResetPulsesThenReadsTheAnswer) {
  dsp.answerAt = 1;
  EXPECT_EQ(ResetDsp(ports, kBase, SteppingClock{100.0f, 0.25f}), -1);
  ASSERT_EQ(dsp.writes.size(), 2u);
  EXPECT_EQ(dsp.writes[0], std::make_pair(uint16_t{0x226}, uint8_t{1}));
  EXPECT_EQ(dsp.writes[1], std::make_pair(uint16_t{0x226}, uint8_t{0}));
  EXPECT_EQ(dsp.statusReads, 1);

  // One byte decides it: no second look.
  dsp.answer = 0xAB;
  EXPECT_EQ(ResetDsp(ports, kBase, SteppingClock{100.0f, 0.25f}), 0);
}

TEST_F(DspAccess, TimeOutIsStrictlyPastOneSecond) {
  // The clock reads 0.25 s later each time; the pulse takes two readings and the
  // answer loop starts at 100.5. Its fourth pass reads exactly 1.0 s gone by, the
  // fifth 1.25 s.
  dsp.answerAt = 4;
  EXPECT_EQ(ResetDsp(ports, kBase, SteppingClock{100.0f, 0.25f}), -1);
  dsp.statusReads = 0;
  dsp.answerAt = 5;  // the answer comes in the pass that runs out of time
  EXPECT_EQ(ResetDsp(ports, kBase, SteppingClock{100.0f, 0.25f}), 0);
  EXPECT_EQ(dsp.statusReads, 5);
}

TEST_F(DspAccess, ResetTimesOutAcrossMidnight) {
  dsp.answerAt = 1000000;
  SteppingClock clock{86399.0f, 0.25f};
  EXPECT_EQ(ResetDsp(ports, kBase, [&clock] {
              float t = clock();
              return t >= 86400.0f ? t - 86400.0f : t;
            }),
            0);
  EXPECT_LT(dsp.statusReads, 10);
}

TEST_F(DspAccess, WriteSendsTheLowByteOnceTheDspIsReady) {
  SteppingClock clock{0.0f, 0.001f};
  dsp.busyWrites = 3;
  WriteDsp(ports, kBase, clock, -244);
  WriteDsp(ports, kBase, clock, 256);
  WriteDsp(ports, kBase, clock, 0xD1);
  std::vector<std::pair<uint16_t, uint8_t>> expected = {{0x22C, 12}, {0x22C, 0}, {0x22C, 0xD1}};
  EXPECT_EQ(dsp.writes, expected);
}

TEST_F(DspAccess, DspThatStaysBusyIsARunTimeFailure) {
  dsp.busyWrites = 1 << 30;
  EXPECT_THROW(WriteDsp(ports, kBase, SteppingClock{0.0f, 0.01f}, 0x40), RunTimeFailure);
  EXPECT_TRUE(dsp.writes.empty());
}

TEST(WaitSeconds, EndsAfterItsLengthAlsoAcrossMidnight) {
  int readings = 0;
  float t = 86399.9f;
  WaitSeconds(
      [&] {
        ++readings;
        float reading = t;
        t += 0.05f;
        if (t >= 86400.0f) t -= 86400.0f;
        return reading;
      },
      0.2f);
  EXPECT_GE(readings, 5);
  EXPECT_LE(readings, 6);
  EXPECT_NEAR(SecondsSince(86399.95f, 0.05f), 0.1f, 0.01f);
}

}  // namespace
}  // namespace gloam
