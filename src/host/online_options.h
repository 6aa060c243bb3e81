// The command line's options of playing together, checked together.
#pragma once

#include <string>

#include "host/command_line.h"

namespace gloam {

// Whether the run plays together (hosts, joins or watches).
inline bool PlaysOnline(const CommandLine& cl) { return cl.host || !cl.join.empty() || !cl.watch.empty(); }

// Reads --host, --join, --watch and --listen as given into the command line's room,
// relay and listening address; what is wrong with them, in one sentence, or empty
// when nothing is.
std::string ReadOnlineOptions(CommandLine& cl, bool listenGiven);

}  // namespace gloam
