/*
 * Builds a machine together with the headless backend it runs on, and turns key script lines into
 * steps, stopping at the first bad line.
 */
#include "backends/headless/headless_machine.h"

#include <stdexcept>

namespace gloam {

HeadlessMachine::HeadlessMachine(MachineOptions machineOptions, HeadlessOptions headlessOptions)
    : HeadlessMachine(std::make_unique<HeadlessBackend>(std::move(headlessOptions)), std::move(machineOptions)) {}

// The machine is built on `*backend`, so `backend` must stay declared before `machine` in the
// struct.
HeadlessMachine::HeadlessMachine(std::unique_ptr<HeadlessBackend> headlessBackend, MachineOptions machineOptions)
    : backend(std::move(headlessBackend)), machine(*backend, std::move(machineOptions)) {}

std::vector<ScriptStep> ParseSteps(const std::vector<std::string>& lines) {
  std::vector<ScriptStep> steps;
  for (const std::string& line : lines) {
    std::string error;
    auto step = ParseScriptLine(line, error);
    if (!error.empty()) throw std::invalid_argument("key script line \"" + line + "\": " + error);
    // A line that gives neither an error nor a step adds nothing, so there may be fewer steps than
    // lines.
    if (step) steps.push_back(std::move(*step));
  }
  return steps;
}

}  // namespace gloam
