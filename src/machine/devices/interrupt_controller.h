// The command and mask ports of the 8259 interrupt controller. No interrupt handler
// runs on our machine; the controller only takes what the program writes to it.
// The port, register and command numbers here are the device's own, kept apart from
// the program's copy in src/sound on purpose: the two sides meet only at the ports,
// and the sound tests hold them together.
#pragma once

#include <cstdint>

#include "machine/ports.h"

namespace gloam {

class InterruptController : public PortDevice {
 public:
  static constexpr uint16_t kCommandPort = 0x20;
  static constexpr uint16_t kMaskPort = 0x21;

  uint8_t In(uint16_t port) override { return port == kMaskPort ? mask_ : 0; }
  // The end of interrupt the program sends to the command port is taken and
  // forgotten: no handler is ever in service here.
  void Out(uint16_t port, uint8_t value) override {
    if (port == kMaskPort) mask_ = value;
  }

 private:
  uint8_t mask_ = 0;
};

}  // namespace gloam
