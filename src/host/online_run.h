// A run that plays together: the host's, with its room (and the relay it starts when
// none is named), or a follower's, replaying the host's stream (docs/network.md). The
// room's side is net/room_run.h; this is the native program's part: its backends, its
// outputs, its standard input and standard error.
#pragma once

#include "host/backend_choice.h"
#include "host/command_line.h"
#include "host/data_folder.h"
#include "host/run.h"
#include "host/run_outputs.h"
#include "net/room_run.h"

namespace gloam {

// The status when the relay cannot be reached or the room is not there.
inline constexpr int kRoomUnreachable = net::kRoomUnreachable;

int RunOnline(const CommandLine& cl, const DataFolder& data, RunScript script, RunOutputs& outputs,
              RunLimits limits);

}  // namespace gloam
