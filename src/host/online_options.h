// The command line's options of playing together, checked together.
#pragma once

#include <string>

#include "host/command_line.h"

namespace gloam {

// Whether the run plays together (hosts, joins or watches).
inline bool PlaysOnline(const CommandLine& cl) { return cl.host || !cl.join.empty() || !cl.watch.empty(); }

// What is wrong with --host, --join, --watch and --listen as given, in one sentence;
// empty when nothing is.
std::string OnlineOptionsProblem(const CommandLine& cl, bool listenGiven);

}  // namespace gloam
