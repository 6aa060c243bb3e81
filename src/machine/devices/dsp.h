// The sound card's digital sound processor: a little state machine behind four
// ports. A command byte is followed by as many parameter bytes as that command takes;
// whatever the DSP has to say waits in a reply queue until the program reads it.
// The port, register and command numbers here are the device's own, kept apart from
// the program's copy in src/sound on purpose: the two sides meet only at the ports,
// and the sound tests hold them together.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "machine/ports.h"

namespace gloam {

// One block of 8-bit output that the DSP was told to play through DMA.
struct DspBlock {
  uint32_t bytes = 0;
  uint8_t timeConstant = 0;
  bool highSpeed = false;
  bool speakerOn = false;
};

class Dsp : public PortDevice {
 public:
  // Port offsets from the card's base port.
  static constexpr uint16_t kResetOffset = 0x06;       // write 1 then 0
  static constexpr uint16_t kReadDataOffset = 0x0A;
  static constexpr uint16_t kWriteOffset = 0x0C;       // write: byte; read: bit 7 busy
  static constexpr uint16_t kReadStatusOffset = 0x0E;  // bit 7: a byte waits; acks the IRQ
  static constexpr uint16_t kLastOffset = 0x0F;

  static constexpr uint8_t kResetAnswer = 0xAA;
  static constexpr uint8_t kBusyBit = 0x80;

  // Command bytes.
  static constexpr uint8_t kSetTimeConstant = 0x40;
  static constexpr uint8_t kSingleCycleOutput = 0x14;
  static constexpr uint8_t kSetHighSpeedLength = 0x48;
  static constexpr uint8_t kHighSpeedOutput = 0x91;
  static constexpr uint8_t kSpeakerOn = 0xD1;
  static constexpr uint8_t kSpeakerOff = 0xD3;
  static constexpr uint8_t kSpeakerStatus = 0xD8;
  static constexpr uint8_t kIdentify = 0xE0;
  static constexpr uint8_t kVersion = 0xE1;
  static constexpr uint8_t kWriteTest = 0xE4;
  static constexpr uint8_t kReadTest = 0xE8;

  // How many parameter bytes a card of the DSP 3.xx generation takes after `command`.
  static int ParameterCount(uint8_t command);

  Dsp(uint16_t basePort, std::function<void(const DspBlock&)> startBlock)
      : basePort_(basePort), startBlock_(std::move(startBlock)) {}

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

  // The card's end-of-transfer interrupt; reading the read-status port acknowledges it.
  void RaiseInterrupt() { interruptPending_ = true; }
  bool InterruptPending() const { return interruptPending_; }

  bool SpeakerOn() const { return speakerOn_; }
  uint8_t TimeConstant() const { return timeConstant_; }

 private:
  void Reset();
  void TakeByte(uint8_t value);
  void Execute();

  uint16_t basePort_;
  std::function<void(const DspBlock&)> startBlock_;

  bool inReset_ = false;
  bool haveCommand_ = false;
  uint8_t command_ = 0;
  std::vector<uint8_t> parameters_;
  std::deque<uint8_t> replies_;
  uint8_t lastRead_ = 0xFF;

  uint8_t timeConstant_ = 0;
  uint16_t highSpeedLength_ = 0x07FF;
  uint8_t testRegister_ = 0;
  bool speakerOn_ = false;
  bool interruptPending_ = false;
};

}  // namespace gloam
