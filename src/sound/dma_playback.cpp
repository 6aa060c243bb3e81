/*
 * Plays one block of sound by programming its DMA channel, giving the DSP the length and start
 * command, and polling the controller until the transfer ends. The first block of a sound also
 * sets the rate and mixer, which later blocks rely on. The caller must keep the buffer unchanged
 * until PlayDmaBlock returns.
 */
#include "sound/dma_playback.h"

#include <cmath>

#include "console/console.h"
#include "console/program.h"
#include "sound/dsp_access.h"

namespace gloam {

namespace {

// Indexed by channel number, in the field order of DmaChannelPorts. Each controller numbers its
// own four channels from 0, so the status bits repeat from channel 4 on.
constexpr std::array<DmaChannelPorts, 8> kChannelPorts = {{
    {0x87, 0x00, 0x01, 0x0A, 0x0B, 0x0C, 0x08, 0x01},
    {0x83, 0x02, 0x03, 0x0A, 0x0B, 0x0C, 0x08, 0x02},
    {0x81, 0x04, 0x05, 0x0A, 0x0B, 0x0C, 0x08, 0x04},
    {0x82, 0x06, 0x07, 0x0A, 0x0B, 0x0C, 0x08, 0x08},
    {0x8F, 0xC0, 0xC2, 0xD4, 0xD6, 0xD8, 0xD0, 0x01},
    {0x8B, 0xC4, 0xC6, 0xD4, 0xD6, 0xD8, 0xD0, 0x02},
    {0x89, 0xC8, 0xCA, 0xD4, 0xD6, 0xD8, 0xD0, 0x04},
    {0x8A, 0xCC, 0xCE, 0xD4, 0xD6, 0xD8, 0xD0, 0x08},
}};

// How long past a block's own playing time the end of the transfer may take.
constexpr float kTransferSlackSeconds = 2.0f;

uint8_t LowByte(uint32_t value) { return static_cast<uint8_t>(value & 0xFF); }
uint8_t HighByte(uint32_t value) { return static_cast<uint8_t>((value >> 8) & 0xFF); }

}  // namespace

// The mask keeps the index inside the table whatever number comes in.
const DmaChannelPorts& ChannelPorts(int16_t dmaChannel) { return kChannelPorts[dmaChannel & 7]; }

int32_t TimeConstant(int16_t channelCount, int32_t sampleRate) {
  // Multiplied in 64 bits so that a product beyond 32 bits is noticed instead of wrapping.
  int64_t product = static_cast<int64_t>(channelCount) * sampleRate;
  if (product < INT32_MIN || product > INT32_MAX) throw RunTimeFailure("Overflow");
  if (product == 0) throw RunTimeFailure("Division by zero");
  // One channel at 11025 Hz gives 256 - 90.70 = 165.30, so 165.
  double value = std::nearbyint(256.0 - 1000000.0 / static_cast<double>(product));
  return static_cast<int32_t>(value);
}

void PlayDmaBlock(Program& program, const DmaMemory::Block& block, int16_t blockLength,
                  int32_t sampleRate, int32_t byteRate, int16_t channelCount, int16_t blockNumber) {
  PortBus& ports = program.machine.ports();
  // Both the controller and the DSP take the length less one: 7053 bytes are sent as 7052, or
  // 0x1B8C. A length of 0 would wrap to 65535.
  auto count = static_cast<uint16_t>(blockLength - 1);
  // Segment 0x2000 with offset 0x0010 gives 0x20010: page 2, address 0x0010.
  uint32_t physical = static_cast<uint32_t>(block.Segment()) * 16 + block.Offset();

  const DmaChannelPorts& channel = ChannelPorts(program.dmaChannel);
  // The number within its own controller, so channel 5 is 1 there.
  auto k = static_cast<uint8_t>(program.dmaChannel < 4 ? program.dmaChannel
                                                       : program.dmaChannel - 4);

  // The channel is masked while it is programmed, and armed before the DSP starts.
  ports.Out(channel.mask, static_cast<uint8_t>(k + kDmaMaskOn));
  // Resets the controller's byte flip-flop, so that the low bytes of address and count are taken
  // first.
  ports.Out(channel.clear, 0);
  ports.Out(channel.mode, static_cast<uint8_t>(k + kDmaSingleReadMode));
  ports.Out(channel.address, LowByte(physical));
  ports.Out(channel.address, HighByte(physical));
  ports.Out(channel.page, static_cast<uint8_t>((physical >> 16) & 0xFF));
  ports.Out(channel.count, LowByte(count));
  ports.Out(channel.count, HighByte(count));
  ports.Out(channel.mask, k);

  int32_t timeConstant = 0;
  if (blockNumber == 1) {
    timeConstant = TimeConstant(channelCount, sampleRate);
    WriteDsp(program, kDspSetTimeConstant);
    WriteDsp(program, static_cast<int16_t>(timeConstant & 0xFF));
    ports.Out(CardPort(program.basePort, kMixerIndexPort), kMixerReset);
    ports.Out(CardPort(program.basePort, kMixerDataPort), 0x00);
    ports.Out(CardPort(program.basePort, kMixerIndexPort), kMixerMasterVolume);
    ports.Out(CardPort(program.basePort, kMixerDataPort), kMixerFullVolume);
    if (channelCount == 2) {
      ports.Out(CardPort(program.basePort, kMixerIndexPort), kMixerOutputControl);
      ports.Out(CardPort(program.basePort, kMixerDataPort), kMixerStereoFilterOff);
    }
  } else if (channelCount != 0 && sampleRate != 0) {
    // Needed only for the waiting time below. The guard keeps a zero product from throwing, and
    // the constant then stays 0, the slowest rate.
    timeConstant = TimeConstant(channelCount, sampleRate);
  }

  bool highSpeed = byteRate > kHighSpeedAbove;
  // The single-cycle command starts once its two length bytes arrive; at high speed they only set
  // the length and a separate command starts the output. A rate of 22050 bytes a second is already
  // high speed.
  WriteDsp(program, highSpeed ? kDspSetHighSpeedLength : kDspSingleCycleOutput);
  WriteDsp(program, LowByte(count));
  WriteDsp(program, HighByte(count));
  if (highSpeed) WriteDsp(program, kDspHighSpeedOutput);

  // The first read only clears what an earlier transfer left in the status.
  ports.In(channel.status);
  // The card plays a byte every (256 - time constant) microseconds.
  float playing = static_cast<float>(blockLength * (256 - (timeConstant & 0xFF)) / 1e6);
  // For 7053 bytes at time constant 165, playing takes 7053 * 91 microseconds, about 0.64 seconds,
  // so the wait gives up after about 2.64.
  bool ended = PollPort(
      ports, channel.status,
      [&channel](uint8_t status) { return (status & channel.terminalCountBit) != 0; },
      [&program] { return program.console.TimeOfDay(); }, playing + kTransferSlackSeconds);
  if (!ended) throw RunTimeFailure("no end of transfer on DMA channel " +
                                   std::to_string(program.dmaChannel));

  ports.In(CardPort(program.basePort, kDspReadStatusPort));  // acknowledges the card
}

}  // namespace gloam
