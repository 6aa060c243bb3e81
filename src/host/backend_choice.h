// The backends a run can play on, chosen from one table by the command line, each
// with what the host asks of it beyond the machine's own calls: the outputs that
// only it can write. Another backend is one more row.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/outputs.h"
#include "host/run.h"
#include "machine/stepped_backend.h"
#include "machine/script_steps.h"

namespace gloam {

// The keys a run types, and the time of day it starts at when that is fixed (--clock,
// else the script's @clock line).
struct RunScript {
  ScriptSteps steps;
  std::optional<double> startTimeOfDay;
};

class HostedBackend {
 public:
  virtual ~HostedBackend() = default;
  virtual SteppedBackend& backend() = 0;
  // Makes the outputs only this backend writes, once every output is known to be
  // possible; false with the failure's line on standard error.
  virtual bool StartOutputs(const CommandLine&) { return true; }
  // Removes what StartOutputs made, when the run does not start after all.
  virtual void DiscardOutputs(const CommandLine&) {}
  // Writes this backend's end-of-run outputs; false when one could not be written
  // (its line said).
  virtual bool FinishOutputs(const CommandLine&) { return true; }
};

struct BackendChoice {
  const char* name;
  // Whether the command line asks for this backend; the first row that says yes wins.
  bool (*chosen)(const CommandLine&);
  // Names the outputs only this backend writes, for the check before the run.
  void (*outputs)(const CommandLine&, OutputFiles&);
  // nullptr, with the one-line reason, when the backend cannot start.
  std::unique_ptr<HostedBackend> (*make)(const CommandLine&, RunScript, const RunLimits&, std::string& error);
};

// The row of the backend the command line asks for.
const BackendChoice& ChooseBackend(const CommandLine& cl);

}  // namespace gloam
