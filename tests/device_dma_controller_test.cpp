// The DMA controllers as the card sees them: what a programmed channel hands over,
// and when its terminal count shows in the status.
#include <gtest/gtest.h>

#include "backends/headless/headless_backend.h"
#include "machine/devices/dma_controller.h"
#include "machine/ports.h"
#include "machine/trace.h"

namespace gloam {
namespace {

class DmaTest : public ::testing::Test {
 protected:
  // Programs channel `channel` for a single read transfer of `count` + 1 bytes at
  // `physical`, the way the wave player does it.
  void Program(int channel, uint32_t physical, uint16_t count, uint8_t mode = 0x48) {
    bool second = channel >= 4;
    int k = channel & 3;
    auto port = [&](int reg) { return static_cast<uint16_t>(second ? 0xC0 + 2 * reg : reg); };
    static constexpr uint16_t kPages[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
    ports.Out(port(10), static_cast<uint8_t>(k + 4));
    ports.Out(port(12), 0);
    ports.Out(port(11), static_cast<uint8_t>(k + mode));
    ports.Out(port(2 * k), static_cast<uint8_t>(physical));
    ports.Out(port(2 * k), static_cast<uint8_t>(physical >> 8));
    ports.Out(kPages[channel], static_cast<uint8_t>(physical >> 16));
    ports.Out(port(2 * k + 1), static_cast<uint8_t>(count));
    ports.Out(port(2 * k + 1), static_cast<uint8_t>(count >> 8));
    ports.Out(port(10), static_cast<uint8_t>(k));
  }

  HeadlessBackend backend{HeadlessOptions{}};
  Trace trace{[] { return 0.0; }};
  PortBus ports{trace};
  DmaMemory memory;
  DmaSystem dma{ports, backend};
};

TEST_F(DmaTest, ChannelHandsOverCountPlusOneBytesFromPageAndAddress) {
  for (int channel : {1, 5}) {
    for (uint32_t i = 0; i < 8; ++i) *memory.At(0x12345 + i) = static_cast<uint8_t>(0xA0 + i);
    Program(channel, 0x12345, 4);
    DmaController& controller = dma.ControllerOf(channel);
    DmaController::Transfer t = controller.Read(channel & 3, 100, memory);
    EXPECT_EQ(t.bytes, (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4})) << channel;
    EXPECT_TRUE(t.terminalCount);
    EXPECT_TRUE(controller.Masked(channel & 3));  // a single transfer masks at its end
    EXPECT_TRUE(controller.Read(channel & 3, 100, memory).bytes.empty());
  }
}

TEST_F(DmaTest, AddressWrapsInsideItsPage) {
  *memory.At(0x1FFFF) = 1;
  *memory.At(0x10000) = 2;
  *memory.At(0x20000) = 3;
  Program(1, 0x1FFFF, 1);
  EXPECT_EQ(dma.ControllerOf(1).Read(1, 2, memory).bytes, (std::vector<uint8_t>{1, 2}));
}

TEST_F(DmaTest, NothingMovesOnAMaskedOrWriteChannel) {
  Program(1, 0x12345, 9);
  ports.Out(0x0A, 0x05);  // masked again
  EXPECT_TRUE(dma.ControllerOf(1).Read(1, 10, memory).bytes.empty());
  Program(3, 0x12345, 9, 0x44);  // a write transfer: memory is filled, not read
  EXPECT_TRUE(dma.ControllerOf(3).Read(3, 10, memory).bytes.empty());
}

TEST_F(DmaTest, ShorterRequestLeavesTheCountRunning) {
  Program(2, 0x30000, 9);
  DmaController& controller = dma.ControllerOf(2);
  DmaController::Transfer t = controller.Read(2, 4, memory);
  EXPECT_EQ(t.bytes.size(), 4u);
  EXPECT_FALSE(t.terminalCount);
  EXPECT_EQ(controller.CurrentCount(2), 5);
  // The current address and count read back low byte then high byte.
  ports.Out(0x0C, 0);
  EXPECT_EQ(ports.In(0x04), 0x04);
  EXPECT_EQ(ports.In(0x04), 0x00);
}

TEST_F(DmaTest, TerminalCountShowsAtItsTimeAndReadingClearsIt) {
  Program(1, 0x12345, 0);
  DmaController& controller = dma.ControllerOf(1);
  controller.Read(1, 1, memory);
  controller.FinishAt(1, 0.5);
  // The look right after the start finds the transfer running, and lets the backend
  // wait until its end.
  EXPECT_EQ(ports.In(0x08) & 0x02, 0);
  EXPECT_DOUBLE_EQ(backend.Now(), 0.5);
  EXPECT_EQ(ports.In(0x08) & 0x02, 0x02);
  EXPECT_EQ(ports.In(0x08) & 0x02, 0);  // cleared by the read that showed it
  // The other controller has its own status.
  Program(5, 0x12345, 0);
  dma.ControllerOf(5).Read(1, 1, memory);
  dma.ControllerOf(5).FinishAt(1, 0.25);
  EXPECT_EQ(ports.In(0xD0) & 0x02, 0);
  EXPECT_EQ(ports.In(0xD0) & 0x02, 0x02);
  EXPECT_EQ(ports.In(0x08), 0);
}

}  // namespace
}  // namespace gloam
