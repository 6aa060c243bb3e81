// A run that plays together: the host's, with its room (and the relay it starts when
// none is named), or a follower's, replaying the host's stream (docs/network.md).
#pragma once

#include "host/backend_choice.h"
#include "host/command_line.h"
#include "host/data_folder.h"
#include "host/online_options.h"
#include "host/outputs.h"
#include "host/run.h"

namespace gloam {

// The status when the relay cannot be reached or the room is not there.
inline constexpr int kRoomUnreachable = 5;

int RunOnline(const CommandLine& cl, const DataFolder& data, RunScript script, const OutputFiles& files,
              RunLimits limits);

}  // namespace gloam
