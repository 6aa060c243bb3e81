// A whole machine on the headless backend, in one piece: what the tests, the
// benchmarks, the fuzz targets and the picture tool run the program's services on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backends/headless/headless_backend.h"
#include "machine/machine.h"

namespace gloam {

struct HeadlessMachine {
  explicit HeadlessMachine(MachineOptions machineOptions = {}, HeadlessOptions headlessOptions = {});
  // On a backend of the caller's (one that records what it is handed, say).
  HeadlessMachine(std::unique_ptr<HeadlessBackend> headlessBackend, MachineOptions machineOptions);

  std::unique_ptr<HeadlessBackend> backend;
  Machine machine;
};

// Key script lines as steps. Throws std::invalid_argument, naming the line, when one
// cannot be read.
std::vector<ScriptStep> ParseSteps(const std::vector<std::string>& lines);

}  // namespace gloam
