/*
 * Puts the DMA and interrupt controllers on the port bus, then builds the sound card if the
 * machine has one.
 */
#include "machine/devices/devices.h"

#include "machine/devices/sound_card.h"

namespace gloam {

Devices::Devices(PortBus& ports, DmaMemory& memory, Backend& backend, Trace& trace, const CardPlace& card)
    : dma_(ports, backend) {
  picPorts_ = ports.Attach(InterruptController::kCommandPort, InterruptController::kMaskPort, pic_);
  if (card.present) {
    card_ = std::make_unique<SoundCard>(SoundCard::Wiring{ports, memory, dma_, backend, trace}, card.basePort,
                                        card.dmaChannel & 7);
  }
}

// Defined here because unique_ptr needs the complete SoundCard to delete it, and the header only
// declares it.
Devices::~Devices() = default;

}  // namespace gloam
