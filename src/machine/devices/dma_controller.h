// The PC's two 8237 DMA controllers and the page registers beside them. The program
// programs a channel through these ports; a device on that channel (the sound card)
// then pulls its bytes out of DMA memory and reports when the transfer ends.
// The port, register and command numbers here are the device's own, kept apart from
// the program's copy in src/sound on purpose: the two sides meet only at the ports,
// and the sound tests hold them together.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "machine/ports.h"

namespace gloam {

class Backend;

// Ports 0x80 to 0x8F: the top address byte (bits 16 to 23) of each channel, since the
// controller itself counts only 16 address bits.
class DmaPageRegisters : public PortDevice {
 public:
  static constexpr uint16_t kFirstPort = 0x80;
  static constexpr uint16_t kLastPort = 0x8F;

  uint8_t In(uint16_t port) override { return registers_[port & 0x0F]; }
  void Out(uint16_t port, uint8_t value) override { registers_[port & 0x0F] = value; }

  // The page of DMA channel 0 to 7.
  uint8_t Page(int channel) const;

 private:
  std::array<uint8_t, 16> registers_{};
};

// One 8237: four channels. The first controller answers at ports 0x00 to 0x0F, the
// second at every other port from 0xC0 to 0xDE. On our machine both move bytes: the
// only device on them is an 8-bit sound card, so channels 4 to 7 count bytes from a
// byte address just like 0 to 3.
class DmaController : public PortDevice {
 public:
  // Register numbers (port offset divided by the port spacing).
  static constexpr int kStatusRegister = 8;       // read: status; write: command
  static constexpr int kRequestRegister = 9;
  static constexpr int kSingleMaskRegister = 10;  // bit 2 sets, clear bit 2 clears
  static constexpr int kModeRegister = 11;
  static constexpr int kClearFlipFlopRegister = 12;
  static constexpr int kMasterClearRegister = 13;
  static constexpr int kClearMasksRegister = 14;
  static constexpr int kAllMasksRegister = 15;

  // Mode bits 2 and 3: the transfer type; 2 is a read transfer (memory to device).
  static constexpr uint8_t kTransferTypeMask = 0x0C;
  static constexpr uint8_t kReadTransfer = 0x08;
  static constexpr uint8_t kAutoInitialise = 0x10;
  static constexpr uint8_t kAddressDown = 0x20;

  DmaController(Backend& backend, DmaPageRegisters& pages, int firstChannel, uint16_t firstPort,
                int portSpacing);

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

  uint16_t FirstPort() const { return firstPort_; }
  uint16_t LastPort() const { return static_cast<uint16_t>(firstPort_ + 15 * spacing_); }

  // What a device took from a channel in one go.
  struct Transfer {
    std::vector<uint8_t> bytes;
    bool terminalCount = false;  // the count ran out with the last of these bytes
  };
  // The device on channel k (0 to 3) asks for up to `wanted` bytes. A masked channel,
  // or one not programmed for a read transfer, gives nothing.
  Transfer Read(int k, uint32_t wanted, const DmaMemory& memory);
  // The transfer whose count ran out finishes at machine time `time`; only then does
  // the status register show the channel's terminal count.
  void FinishAt(int k, double time);

  bool Masked(int k) const { return channels_[k].masked; }
  uint8_t Mode(int k) const { return channels_[k].mode; }
  uint16_t CurrentCount(int k) const { return channels_[k].currentCount; }

 private:
  struct Channel {
    uint16_t baseAddress = 0;
    uint16_t baseCount = 0;
    uint16_t currentAddress = 0;
    uint16_t currentCount = 0;
    uint8_t mode = 0;
    bool masked = true;
    std::optional<double> finishesAt;
    bool seenRunning = false;
  };

  uint8_t ReadStatus();
  void WriteWord(uint16_t& base, uint16_t& current, uint8_t value);
  uint8_t ReadWord(uint16_t value);
  void MasterClear();

  Backend& backend_;
  DmaPageRegisters& pages_;
  int firstChannel_;
  uint16_t firstPort_;
  int spacing_;
  std::array<Channel, 4> channels_{};
  bool highByteNext_ = false;  // the byte pointer flip-flop
  uint8_t terminalCounts_ = 0;  // status bits 0 to 3
};

// Both controllers and their page registers, on the machine's port bus.
class DmaSystem {
 public:
  DmaSystem(PortBus& ports, Backend& backend);

  // The controller that serves channel 0 to 7, and the channel's number on it.
  DmaController& ControllerOf(int channel) { return channel < 4 ? first_ : second_; }
  static int NumberOnController(int channel) { return channel & 3; }

 private:
  DmaPageRegisters pages_;
  DmaController first_;
  DmaController second_;
  PortBus::Attachment pagePorts_, firstPorts_, secondPorts_;
};

}  // namespace gloam
