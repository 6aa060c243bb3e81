// A headless machine with a console on it, for tests of one service at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "machine/backends/headless/headless_backend.h"
#include "machine/machine.h"

namespace gloam::testing {

struct HeadlessConsole {
  // `steps` are key script lines.
  explicit HeadlessConsole(const std::vector<std::string>& steps = {}, MachineOptions options = {});

  std::unique_ptr<HeadlessBackend> backend;
  std::unique_ptr<Machine> machine;
  std::unique_ptr<Console> console;

  // The characters of one row of the showing screen, unprinted cells as blanks.
  std::string Row(int row) const;
};

}  // namespace gloam::testing
