// Playing one block of 8-bit sound that lies in DMA memory: program the channel,
// start the DSP, wait for the controller's terminal count.
// The port, register and command numbers here are the program's own view of the card
// and the PC, kept apart from the emulated devices' numbers on purpose: the two sides
// meet only at the ports, and the sound tests hold them together.
#pragma once

#include <array>
#include <cstdint>

#include "machine/ports.h"

namespace gloam {

struct Program;

// The ports of one DMA channel and its bit in the controller's status.
struct DmaChannelPorts {
  uint16_t page;
  uint16_t address;
  uint16_t count;
  uint16_t mask;
  uint16_t mode;
  uint16_t clear;
  uint16_t status;
  uint8_t terminalCountBit;
};
// Channels 0 to 3 on the first controller, 4 to 7 on the second.
const DmaChannelPorts& ChannelPorts(int16_t dmaChannel);

// Mask-port values and the mode of a channel: single transfer, address counting up,
// no auto-initialisation, memory to the card.
inline constexpr uint8_t kDmaMaskOn = 0x04;
inline constexpr uint8_t kDmaSingleReadMode = 0x48;

// The mixer as the first block of a pass leaves it.
inline constexpr uint8_t kMixerReset = 0x00;
inline constexpr uint8_t kMixerMasterVolume = 0x22;
inline constexpr uint8_t kMixerFullVolume = 0xFF;
inline constexpr uint8_t kMixerOutputControl = 0x0E;
inline constexpr uint8_t kMixerStereoFilterOff = 0x22;

// Bytes a second above which a block goes out at high speed.
inline constexpr int32_t kHighSpeedAbove = 22000;

// 256 minus a million divided by the frames a second of all channels, to the nearest
// whole number (halves to even). Only its low byte reaches the DSP.
int32_t TimeConstant(int16_t channelCount, int32_t sampleRate);

// Plays `blockLength` bytes (1 to 7,053) at the start of `block` and returns at the
// end of the transfer. `blockNumber` 1 also sets the rate and the mixer. A terminal
// count that does not come within two seconds of the block's playing time is a
// run-time failure.
void PlayDmaBlock(Program& program, const DmaMemory::Block& block, int16_t blockLength,
                  int32_t sampleRate, int32_t byteRate, int16_t channelCount, int16_t blockNumber);

}  // namespace gloam
