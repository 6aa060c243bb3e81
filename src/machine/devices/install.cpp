#include <memory>

#include "machine/devices/dma_controller.h"
#include "machine/devices/interrupt_controller.h"
#include "machine/devices/sound_card.h"
#include "machine/machine.h"

namespace gloam {

namespace {
// Everything behind the ports, kept together so the devices go in the reverse order
// of their coming: the card before the DMA controllers it reads from.
struct InstalledDevices {
  InstalledDevices(Machine& machine) : dma(machine.ports(), machine.backend()) {
    picPorts = machine.ports().Attach(InterruptController::kCommandPort,
                                      InterruptController::kMaskPort, pic);
    const MachineOptions& options = machine.options();
    if (options.soundCard) {
      card = std::make_unique<SoundCard>(machine, dma, options.soundCardPort,
                                         options.soundCardDma & 7);
    }
  }
  DmaSystem dma;
  InterruptController pic;
  PortBus::Attachment picPorts;
  std::unique_ptr<SoundCard> card;
};
}  // namespace

void InstallDevices(Machine& machine) { machine.Own(std::make_shared<InstalledDevices>(machine)); }

}  // namespace gloam
