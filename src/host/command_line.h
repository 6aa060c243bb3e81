// The command line of the game, and what it asks of the run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace gloam {

struct CommandLine {
  bool headless = false;
  std::string data;
  std::string keys;
  std::vector<std::string> type;
  std::string trace;
  std::string screenshotDir;
  std::string screenshot;
  std::string dumpText;
  std::string audioOut;
  std::string clock = "12:00:00";
  bool clockGiven = false;  // --clock was on the command line
  std::string record;
  std::string sbPort = "220";
  int sbDma = 1;
  bool noSoundCard = false;
};

// nullopt when the run ends here: `status` is 0 after --help and --version, 2 after
// a line that cannot be read (its one-line message already on standard error).
std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv, int& status);

}  // namespace gloam
