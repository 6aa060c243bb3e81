// The environment as the program sees it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace gloam {

// The process environment as it stands.
std::map<std::string, std::string> ProcessEnvironment();

// The process environment; a machine with a configured card has its `BLASTER`
// setting when the variable is not set at all.
std::map<std::string, std::string> ProgramEnvironment(uint16_t cardPort, int cardDma);

}  // namespace gloam
