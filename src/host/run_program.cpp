#include "host/run_program.h"

#include <iostream>
#include <optional>
#include <string>

#include "console/failures.h"
#include "console/program.h"
#include "machine/machine.h"
#include "shell/main_menu.h"

namespace gloam {

namespace {

// The run ended through the error trap. The screen shows the game's own message
// and nothing more; standard error says what failed, and the status tells a
// script that the game did not end well.
int EndedThroughErrorTrap(const std::string& failure) {
  std::cerr << "gloamwick: " << failure << " (see HELPME)\n";
  return 1;
}

}  // namespace

int RunProgram(Machine& machine) {
  std::optional<Program> program;
  try {
    program.emplace(machine);
    MainMenu(*program);
  } catch (const ProgramEnd&) {
    if (program && program->trappedFailure) {
      int status = EndedThroughErrorTrap(*program->trappedFailure);
      // The player gets to read the game's message before its window goes.
      machine.backend().HoldFinalScreen();
      return status;
    }
    return 0;
  } catch (const MachineHalt& halt) {
    if (halt.status != 0) machine.trace().Stopped(halt.why);
    return halt.status;
  } catch (const RunTimeFailure& failure) {
    // A failure before the trap was in place.
    std::cerr << "gloamwick: " << failure.what() << "\n";
    return 1;
  }
}

}  // namespace gloam
