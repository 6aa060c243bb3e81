/*
 * Carries a run from its command line to its exit status, stopping at the first stage that fails.
 * The command line, data folder and key script are read first, then the output files are checked,
 * and only then is a backend or machine made. A run that plays online branches off after that
 * check, taking the script and outputs along.
 */
#include "host/run.h"

#include <iostream>
#include <memory>
#include <optional>

#include "host/backend_choice.h"
#include "host/command_line.h"
#include "host/data_folder.h"
#include "host/machine_options.h"
#include "host/online_options.h"
#include "host/online_run.h"
#include "host/outputs.h"
#include "host/run_outputs.h"
#include "host/run_program.h"
#include "machine/machine.h"

namespace gloam {

namespace {

void Say(const std::string& line) { std::cerr << "gloamwick: " << line << "\n"; }

// The key script, then the --type steps, and the time of day the run starts at:
// --clock, else the script's `@clock` line. False with a line on standard error
// when a step cannot be read.
bool ReadScript(const CommandLine& cl, RunScript& script) {
  std::string error;
  if (!cl.keys.empty() && !ReadKeyScriptFile(cl.keys, script.steps, error)) {
    Say(error);
    return false;
  }
  for (const std::string& step : cl.type) {
    std::optional<ScriptStep> parsed = ParseScriptLine(step, error);
    if (!error.empty()) {
      Say("--type " + step + ": " + error);
      return false;
    }
    // A step that gives neither a value nor an error is skipped.
    if (parsed) script.steps.push_back(std::move(*parsed));
  }
  std::optional<double> scriptClock = TakeStartClock(script.steps);
  script.startTimeOfDay = cl.clock ? cl.clock : scriptClock;
  return true;
}

}  // namespace

int GloamwickMain(int argc, const char* const* argv, const RunLimits& limits) {
  int status = 0;
  std::optional<CommandLine> cl = ParseCommandLine(argc, argv, status);
  if (!cl) return status;
  DataFolder data = FindDataFolder(cl->data);
  if (!data.problem.empty()) {
    Say(data.problem);
    return kBadCommandLine;
  }
  RunScript script;
  if (!ReadScript(*cl, script)) return kBadCommandLine;
  const BackendChoice& backend = ChooseBackend(*cl);
  // Keeps a reference to *cl, so cl must outlive it.
  RunOutputs outputs(*cl, backend);
  std::string message;
  if (int refused = outputs.Check(message)) {
    Say(message);
    return refused;
  }
  if (PlaysOnline(*cl)) return RunOnline(*cl, data, std::move(script), outputs, limits);
  std::unique_ptr<HostedBackend> hosted = backend.make(*cl, std::move(script), limits, message);
  if (!hosted) {
    Say(message);
    return 1;
  }
  // Declared after hosted, so it is destroyed before the backend it runs on.
  Machine machine(hosted->backend(), MachineOptionsFor(*cl, data));
  // The empty Recording leaves own true and stream unset, so only --record's file is written.
  if (!outputs.Start(machine, *hosted, {})) return kOutputFailed;
  status = RunProgram(machine);
  // Finish runs whatever the status: a program that ended with 1 still exits with 4 when an output
  // fails.
  return outputs.Finish(machine, *hosted) ? status : kOutputFailed;
}

}  // namespace gloam
