// The main program: error trap, sound question, intro and the menu loop.
#pragma once

namespace gloam {
struct Program;
// Never returns: the program ends through EndProgram (a ProgramEnd exception).
[[noreturn]] void MainMenu(Program& program);
[[noreturn]] void StartupErrorTrap(Program& program);
}  // namespace gloam
