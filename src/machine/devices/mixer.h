// The sound card's mixer: an index port and a data port in front of a bank of
// registers. Only the master volume and the stereo switch change what is heard.
// The port, register and command numbers here are the device's own, kept apart from
// the program's copy in src/sound on purpose: the two sides meet only at the ports,
// and the sound tests hold them together.
#pragma once

#include <array>
#include <cstdint>

#include "machine/ports.h"

namespace gloam {

class Mixer : public PortDevice {
 public:
  static constexpr uint16_t kIndexOffset = 0x04;
  static constexpr uint16_t kDataOffset = 0x05;

  static constexpr uint8_t kResetRegister = 0x00;         // any write restores the defaults
  static constexpr uint8_t kVoiceVolumeRegister = 0x04;
  static constexpr uint8_t kOutputControlRegister = 0x0E;  // bit 1 stereo, bit 5 filter off
  static constexpr uint8_t kMasterVolumeRegister = 0x22;   // left in the high nibble
  static constexpr uint8_t kStereoBit = 0x02;

  explicit Mixer(uint16_t basePort) : basePort_(basePort) { Reset(); }

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

  void Reset();
  uint8_t Register(uint8_t index) const { return registers_[index]; }
  bool Stereo() const { return (registers_[kOutputControlRegister] & kStereoBit) != 0; }
  // The master volume as a scale from 0 to 1 (the mean of both sides).
  double Volume() const;

 private:
  uint16_t basePort_;
  uint8_t index_ = 0;
  std::array<uint8_t, 256> registers_{};
};

}  // namespace gloam
