// A headless machine with a console on it, for tests of one service at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "backends/headless/headless_machine.h"

namespace gloam::testing {

struct HeadlessConsole {
  // `steps` are key script lines.
  explicit HeadlessConsole(const std::vector<std::string>& steps = {}, MachineOptions options = {});

  HeadlessMachine headless;
  HeadlessBackend* backend;
  Machine* machine;
  std::unique_ptr<Console> console;

  // The characters of one row of the showing screen, unprinted cells as blanks.
  std::string Row(int row) const { return machine->screen().RowText(row); }
};

}  // namespace gloam::testing
