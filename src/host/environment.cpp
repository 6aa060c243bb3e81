/*
 * Copies the process's NAME=value strings into a map and, for the program, fills in BLASTER where
 * it is missing.
 */
#include "host/environment.h"

#include <cstdio>

extern char** environ;

namespace gloam {

std::map<std::string, std::string> ProcessEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    // Split at the first '=', so a value may hold more of them.
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

std::map<std::string, std::string> ProgramEnvironment(uint16_t cardPort, int cardDma) {
  std::map<std::string, std::string> env = ProcessEnvironment();
  // A BLASTER set to nothing is kept.
  if (!env.count("BLASTER")) {
    char text[64];
    std::snprintf(text, sizeof text, "A%X I5 D%d T3", cardPort, cardDma);
    env["BLASTER"] = text;
  }
  return env;
}

}  // namespace gloam
