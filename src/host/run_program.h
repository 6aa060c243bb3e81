// The main program on a machine, whichever backend it runs on, from its start to
// its end: the one place that catches the ways a run ends.
#pragma once

namespace gloam {

class Machine;

// Runs the main program on the machine until it ends, one way or another; returns
// the exit status: 0 when the program ended itself or its window was closed, the
// halt's status when the run was stopped from outside, 1 after the error trap (its
// last screen held where the backend can hold it) or a failure before it.
int RunProgram(Machine& machine);

}  // namespace gloam
