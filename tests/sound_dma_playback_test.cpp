// One block through the DMA controller and the DSP: the bytes at the ports, in order.
#include <gtest/gtest.h>

#include "console/console.h"
#include "sound/dma_playback.h"
#include "sound_card_fixture.h"

namespace gloam {
namespace {

using testing::CardMachine;
using testing::CardSetup;
using Outs = std::vector<std::pair<int, int>>;

// The expected values follow 256 - 1000000 / (channels x rate), rounded: for 11025 Hz mono 256 -
// 90.7 = 165.3, so 165. Low rates go below zero, as 256 - 500 = -244 shows, and the function
// returns that uncut.
TEST(TimeConstant, FromChannelsAndRate) {
  struct Case {
    int16_t channels;
    int32_t rate;
    int32_t expected;
  };
  const Case cases[] = {
      {1, 11025, 165}, {1, 22050, 211}, {2, 22050, 233}, {1, 8000, 131},
      {1, 16000, 194}, {2, 8000, 194},  // 193.5 goes to the even neighbour
      {1, 2000, -244}, {2, 1000, -244}, {1, 44100, 233},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeConstant(c.channels, c.rate), c.expected) << c.channels << " x " << c.rate;
  }
}

TEST(PlayDmaBlock, FirstBlockOnChannelOne) {
  CardMachine m;
  m.program.basePort = 0x220;
  m.program.dmaChannel = 1;
  DmaMemory::Block block = m.machine.dmaMemory().Allocate(7053);
  // The address and page bytes expected below are those of 0x12345, so another address would make
  // the comparison meaningless.
  ASSERT_EQ(block.Physical(), 0x12345u);
  PlayDmaBlock(m.program, block, 7053, 11025, 11025, 1, 1);
  // The order matters: the channel is masked while it is set up, and the flip-flop is cleared so
  // that the next byte counts as the low half of the address. Controller and DSP both take the
  // length less one: 7052 is 0x1B8C, sent as 0x8C, then 0x1B.
  Outs expected = {
      {0x0A, 5}, {0x0C, 0}, {0x0B, 0x49},        // mask, flip-flop, mode
      {0x02, 0x45}, {0x02, 0x23}, {0x83, 0x01},  // address and page of 0x12345
      {0x03, 0x8C}, {0x03, 0x1B}, {0x0A, 1},     // count 7,052, unmask
      {0x22C, 0x40}, {0x22C, 165},               // time constant
      {0x224, 0x00}, {0x225, 0x00}, {0x224, 0x22}, {0x225, 0xFF},
      {0x22C, 0x14}, {0x22C, 0x8C}, {0x22C, 0x1B},
  };
  EXPECT_EQ(m.Outs(), expected);
  auto blocks = m.Events("block");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]["bytes"], 7053);
  // The rate the card really plays at follows from the rounded time constant: 1000000 / (256 -
  // 165) = 10989, not the 11025 asked for.
  EXPECT_EQ(blocks[0]["rate"], 10989);
  EXPECT_EQ(blocks[0]["channels"], 1);
  EXPECT_EQ(blocks[0]["high_speed"], false);
  // The block took the virtual clock with it: 7,053 bytes at 91 microseconds each.
  EXPECT_NEAR(m.backend.Now(), 7053 * 91e-6, 0.01);
}

TEST(PlayDmaBlock, LaterBlockOnChannelFiveAtHighSpeed) {
  CardSetup setup;
  setup.dma = 5;
  CardMachine m(setup);
  m.program.basePort = 0x220;
  m.program.dmaChannel = 5;
  DmaMemory::Block block = m.machine.dmaMemory().Allocate(7053);
  // The last argument is the number of the block; from 2 on, the time constant and the mixer are
  // left as they are. One byte gives a count of 0, and 22,050 bytes a second calls for high speed.
  PlayDmaBlock(m.program, block, 1, 11025, 22050, 2, 2);
  // Channel 5 is channel 1 of the second controller: its mask value is 4 + 1 = 5 and its mode
  // stays 0x49, while the ports differ.
  Outs expected = {
      {0xD4, 5}, {0xD8, 0}, {0xD6, 0x49},
      {0xC4, 0x45}, {0xC4, 0x23}, {0x8B, 0x01},
      {0xC6, 0}, {0xC6, 0}, {0xD4, 1},
      {0x22C, 0x48}, {0x22C, 0}, {0x22C, 0}, {0x22C, 0x91},  // no rate, no mixer
  };
  EXPECT_EQ(m.Outs(), expected);
  EXPECT_EQ(m.BlockSizes(), std::vector<int>{1});
}

TEST(PlayDmaBlock, SpeedMixerAndTimeConstantByteOfTheFirstBlock) {
  struct Case {
    int16_t channels;
    int32_t rate;
    int32_t byteRate;
    Outs dsp;  // what reaches the DSP and the mixer after the controller
  };
  // 22000 and 22001 lie on either side of the high-speed limit, which goes by bytes a second.
  // Stereo adds the mixer write to register 0x0E. At 2000 Hz the time constant -244 goes out as
  // its low byte, 12. The length 100 is sent as 99.
  const Case cases[] = {
      {1, 22000, 22000, {{0x22C, 0x40}, {0x22C, 211}, {0x224, 0}, {0x225, 0}, {0x224, 0x22},
                         {0x225, 0xFF}, {0x22C, 0x14}, {0x22C, 99}, {0x22C, 0}}},
      {1, 22001, 22001, {{0x22C, 0x40}, {0x22C, 211}, {0x224, 0}, {0x225, 0}, {0x224, 0x22},
                         {0x225, 0xFF}, {0x22C, 0x48}, {0x22C, 99}, {0x22C, 0}, {0x22C, 0x91}}},
      {2, 11025, 22050, {{0x22C, 0x40}, {0x22C, 211}, {0x224, 0}, {0x225, 0}, {0x224, 0x22},
                         {0x225, 0xFF}, {0x224, 0x0E}, {0x225, 0x22}, {0x22C, 0x48}, {0x22C, 99},
                         {0x22C, 0}, {0x22C, 0x91}}},
      {1, 2000, 2000, {{0x22C, 0x40}, {0x22C, 12}, {0x224, 0}, {0x225, 0}, {0x224, 0x22},
                       {0x225, 0xFF}, {0x22C, 0x14}, {0x22C, 99}, {0x22C, 0}}},
  };
  for (const Case& c : cases) {
    // A new machine for each case keeps earlier port writes and blocks out of the trace.
    CardMachine m;
    m.program.basePort = 0x220;
    m.program.dmaChannel = 1;
    DmaMemory::Block block = m.machine.dmaMemory().Allocate(100);
    PlayDmaBlock(m.program, block, 100, c.rate, c.byteRate, c.channels, 1);
    Outs outs = m.Outs();
    ASSERT_GE(outs.size(), 9u);
    // The first nine writes set up the controller and are the same in kind for these cases, so the
    // comparison starts after them; the size check above keeps the iterator in range.
    EXPECT_EQ(Outs(outs.begin() + 9, outs.end()), c.dsp) << c.channels << " x " << c.rate;
    auto blocks = m.Events("block");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]["channels"], c.channels) << c.rate;
    EXPECT_EQ(blocks[0]["high_speed"], c.byteRate > 22000) << c.rate;
  }
}

TEST(PlayDmaBlock, ChannelTheCardIsNotOnIsARunTimeFailure) {
  CardMachine m;  // the card is on channel 1
  m.program.basePort = 0x220;
  m.program.dmaChannel = 3;
  // 100 bytes last about 9 milliseconds at this rate, so nearly all of the time measured below is
  // the wait for a block that does not finish.
  DmaMemory::Block block = m.machine.dmaMemory().Allocate(100);
  double before = m.backend.Now();
  EXPECT_THROW(PlayDmaBlock(m.program, block, 100, 11025, 11025, 1, 1), RunTimeFailure);
  EXPECT_TRUE(m.Events("block").empty());
  // It gave up about two seconds past the block's own length, not much later.
  EXPECT_GT(m.backend.Now() - before, 2.0);
  EXPECT_LT(m.backend.Now() - before, 2.3);
}

}  // namespace
}  // namespace gloam
