// The program's few global items, owned by the shell and passed down to every
// screen and game.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/pictures.h"

namespace gloam {

struct Program {
  explicit Program(Machine& m) : machine(m), console(m) {}

  Machine& machine;
  Console console;

  // 1 when the player said there is a sound card; nothing else writes it.
  float soundFlag = 0;
  // The sound card globals.
  int16_t basePort = 0;
  int16_t dmaChannel = 0;
  // Intro and menu pictures, for the whole run.
  PictureBuffer mainPicture;
  // The handler of InstallErrorTrap.
  std::function<void(Program&)> errorTrap;
  // The failure the trap caught, once it has: the game never shows it, but the
  // host names it when the run is over.
  std::optional<std::string> trappedFailure;
};

// From now on every run-time failure inside `body` abandons what was going on and
// runs `handler` at the level of the caller.
void InstallErrorTrap(Program& program, std::function<void(Program&)> handler);
// Runs `body` under the installed trap.
void RunTrapped(Program& program, const std::function<void()>& body);

}  // namespace gloam
