// The emulated card's DSP and mixer, byte by byte at their ports.
#include <gtest/gtest.h>

#include <vector>

#include "machine/devices/dsp.h"
#include "machine/devices/mixer.h"
#include "machine/devices/sound_card.h"
#include "machine/ports.h"
#include "machine/trace.h"

namespace gloam {
namespace {

constexpr uint16_t kBase = 0x240;

class DspTest : public ::testing::Test {
 protected:
  void Reset() {
    ports.Out(kBase + 6, 1);
    ports.Out(kBase + 6, 0);
  }
  void Write(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
      ASSERT_EQ(ports.In(kBase + 0x0C) & 0x80, 0) << "DSP busy";
      ports.Out(kBase + 0x0C, b);
    }
  }
  std::vector<uint8_t> Replies() {
    std::vector<uint8_t> got;
    while (ports.In(kBase + 0x0E) & 0x80) got.push_back(ports.In(kBase + 0x0A));
    return got;
  }

  Trace trace{[] { return 0.0; }};
  PortBus ports{trace};
  std::vector<DspBlock> blocks;
  Dsp dsp{kBase, [this](const DspBlock& b) { blocks.push_back(b); }};
  PortBus::Attachment attached = ports.Attach(kBase + 6, kBase + 0x0F, dsp);
};

TEST_F(DspTest, ResetHandshake) {
  EXPECT_EQ(Replies(), std::vector<uint8_t>{});
  ports.Out(kBase + 6, 0);  // a 0 without the 1 before it is no reset
  EXPECT_EQ(Replies(), std::vector<uint8_t>{});
  ports.Out(kBase + 6, 1);
  EXPECT_EQ(ports.In(kBase + 0x0E) & 0x80, 0);  // nothing while the reset is held
  ports.Out(kBase + 6, 0);
  EXPECT_EQ(Replies(), std::vector<uint8_t>{0xAA});
}

TEST_F(DspTest, BlocksStartWithTheirLengthRateAndSpeaker) {
  Reset();
  Replies();
  Write({0x40, 165, 0x14, 0x8C, 0x1B});  // time constant, then 7,053 bytes
  Write({0xD1, 0x48, 0x00, 0x01, 0x91});  // speaker on, 257 bytes at high speed
  Write({0xD3, 0x14, 0, 0});
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].bytes, 7053u);
  EXPECT_EQ(blocks[0].timeConstant, 165);
  EXPECT_FALSE(blocks[0].highSpeed);
  EXPECT_FALSE(blocks[0].speakerOn);
  EXPECT_EQ(blocks[1].bytes, 257u);
  EXPECT_TRUE(blocks[1].highSpeed);
  EXPECT_TRUE(blocks[1].speakerOn);
  EXPECT_EQ(blocks[2].bytes, 1u);
  EXPECT_FALSE(blocks[2].speakerOn);
}

TEST_F(DspTest, OtherCommandsTakeTheirParametersAndAreIgnored) {
  Reset();
  Replies();
  // Direct output takes one byte: the 0xD1 after it is a sample, not the speaker.
  Write({0x10, 0xD1});
  EXPECT_FALSE(dsp.SpeakerOn());
  Write({0x80, 0xD1, 0xD1});  // silence: two length bytes
  Write({0xC6, 0x10, 0xD1, 0xD1, 0x00});  // a three-byte command, then a command
  EXPECT_FALSE(dsp.SpeakerOn());
  EXPECT_TRUE(blocks.empty());
  Write({0xE0, 0x55, 0xE1, 0xD8});
  EXPECT_EQ(Replies(), (std::vector<uint8_t>{0xAA, 3, 2, 0x00}));
  Write({0xD1, 0xD8});
  EXPECT_EQ(Replies(), std::vector<uint8_t>{0xFF});
}

TEST_F(DspTest, ReadStatusAcknowledgesTheInterrupt) {
  dsp.RaiseInterrupt();
  EXPECT_TRUE(dsp.InterruptPending());
  ports.In(kBase + 0x0E);
  EXPECT_FALSE(dsp.InterruptPending());
}

TEST(Mixer, RegistersVolumeAndStereo) {
  Mixer mixer(kBase);
  auto set = [&](uint8_t index, uint8_t value) {
    mixer.Out(kBase + 4, index);
    mixer.Out(kBase + 5, value);
  };
  set(0x22, 0xFF);
  set(0x0E, 0x22);
  EXPECT_DOUBLE_EQ(mixer.Volume(), 1.0);
  EXPECT_TRUE(mixer.Stereo());
  set(0x22, 0xF0);
  EXPECT_DOUBLE_EQ(mixer.Volume(), 0.5);
  mixer.Out(kBase + 4, 0x22);
  EXPECT_EQ(mixer.In(kBase + 5), 0xF0);
  set(0x00, 0x00);  // reset: mono, volumes to the middle
  EXPECT_FALSE(mixer.Stereo());
  EXPECT_DOUBLE_EQ(mixer.Volume(), 0.6);
}

TEST(SoundCard, RateIsSharedAmongTheChannels) {
  EXPECT_NEAR(SoundCard::FrameRate(165, 1), 10989.0, 0.1);
  EXPECT_NEAR(SoundCard::FrameRate(233, 2), 21739.1, 0.1);
  EXPECT_NEAR(SoundCard::FrameRate(0, 1), 3906.25, 1e-9);
}

}  // namespace
}  // namespace gloam
