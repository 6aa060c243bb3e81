// The four games and the help pages, each called from its menu key.
#pragma once

namespace gloam {
struct Program;
void CryptTacToe(Program& program);
void GuessWhere(Program& program);
void LastLimb(Program& program);
void RussianRoulette(Program& program);
void ShowHelp(Program& program);
}  // namespace gloam
