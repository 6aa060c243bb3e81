/*
 * Carries the data folder and card settings over to the machine, building its environment from the
 * same port and DMA channel.
 */
#include "host/machine_options.h"

#include "host/environment.h"

namespace gloam {

MachineOptions MachineOptionsFor(const CommandLine& cl, const DataFolder& data) {
  MachineOptions options;
  options.dataFolder = data.folder;
  options.soundCard = !cl.noSoundCard;
  options.soundCardPort = cl.sbPort;
  options.soundCardDma = cl.sbDma;
  options.environment = ProgramEnvironment(options.soundCardPort, options.soundCardDma);
  return options;
}

}  // namespace gloam
