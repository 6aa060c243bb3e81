// The parts of a run that a run playing together shares with a plain one (run.cpp).
#pragma once

#include "host/backend_choice.h"
#include "host/command_line.h"
#include "host/data_folder.h"
#include "host/outputs.h"
#include "host/speech_out.h"
#include "machine/machine.h"

namespace gloam {

MachineOptions MachineOptionsFor(const CommandLine& cl, const DataFolder& data);
// The outputs written as the run goes (the recording among them, and the speech when
// `speech` is given), made once all of them are known to be possible. False, with the
// line said and what was made removed, when one cannot be.
bool StartOutputs(const CommandLine& cl, Machine& machine, HostedBackend& hosted, SpeechOut* speech = nullptr);
// The outputs of the run's end (the speech's too when given). False when one could
// not be written.
bool FinishOutputs(const CommandLine& cl, Machine& machine, HostedBackend& hosted, const OutputFiles& files,
                   SpeechOut* speech = nullptr);

}  // namespace gloam
