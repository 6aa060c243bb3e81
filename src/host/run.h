// The whole game behind its command line: the entry of the executable, and of tests
// that run it in-process. Returns the exit status.
#pragma once

namespace gloam {
int GloamwickMain(int argc, const char* const* argv);
}  // namespace gloam
