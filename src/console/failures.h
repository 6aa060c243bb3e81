// The two ways out of the middle of the program: a run-time failure, which the error
// trap catches, and the end of the program, which the host catches.
#pragma once

#include <stdexcept>

namespace gloam {

// Any failure a service does not handle in place. Only the error trap catches it.
class RunTimeFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The program ends itself (EndProgram); caught by the host, which returns 0, or 1
// when the error trap ended it.
struct ProgramEnd {};

}  // namespace gloam
