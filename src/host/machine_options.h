// The machine a run's command line asks for: its data folder, its sound card and the
// environment the program sees.
#pragma once

#include "host/command_line.h"
#include "host/data_folder.h"
#include "machine/machine.h"

namespace gloam {

MachineOptions MachineOptionsFor(const CommandLine& cl, const DataFolder& data);

}  // namespace gloam
