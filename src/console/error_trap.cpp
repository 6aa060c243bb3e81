#include "console/program.h"

namespace gloam {

void InstallErrorTrap(Program& program, std::function<void(Program&)> handler) {
  program.errorTrap = std::move(handler);
}

void RunTrapped(Program& program, const std::function<void()>& body) {
  try {
    body();
  } catch (const RunTimeFailure& failure) {
    if (!program.errorTrap) throw;
    program.machine.trace().Error(failure.what());
    program.trappedFailure = failure.what();
    // The handler runs at the level of the main program and never returns to the
    // code that failed.
    program.errorTrap(program);
  }
}

}  // namespace gloam
