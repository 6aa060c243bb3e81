// Everything behind the machine's ports: the two DMA controllers with their page
// registers, the interrupt controller's command port, and the sound card when the
// machine has one.
#pragma once

#include <cstdint>
#include <memory>

#include "machine/devices/dma_controller.h"
#include "machine/devices/interrupt_controller.h"
#include "machine/ports.h"

namespace gloam {

class Backend;
class SoundCard;
class Trace;

// Where the sound card sits, if there is one.
struct CardPlace {
  bool present = true;
  uint16_t basePort = 0x220;
  int dmaChannel = 1;
};

class Devices {
 public:
  Devices(PortBus& ports, DmaMemory& memory, Backend& backend, Trace& trace, const CardPlace& card);
  ~Devices();
  Devices(const Devices&) = delete;
  Devices& operator=(const Devices&) = delete;

  DmaSystem& dma() { return dma_; }
  // nullptr on a machine without a card.
  SoundCard* card() { return card_.get(); }

 private:
  // Members go in the reverse order of their coming: the card before the DMA
  // controllers it reads from.
  DmaSystem dma_;
  InterruptController pic_;
  PortBus::Attachment picPorts_;
  std::unique_ptr<SoundCard> card_;
};

}  // namespace gloam
