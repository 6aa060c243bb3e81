/*
 * Turns key script lines into a headless machine with a console on it, ready for a test.
 */
#include "machine_fixture.h"

namespace gloam::testing {

namespace {
HeadlessOptions Typing(const std::vector<std::string>& steps) {
  HeadlessOptions options;
  options.steps = ParseSteps(steps);
  return options;
}
}  // namespace

// Members are initialised in the order the struct declares them, so `headless` is complete before
// the pointers and the console reach into it.
HeadlessConsole::HeadlessConsole(const std::vector<std::string>& steps, MachineOptions options)
    : headless(std::move(options), Typing(steps)),
      backend(headless.backend.get()),
      machine(&headless.machine),
      console(std::make_unique<Console>(headless.machine)) {}

}  // namespace gloam::testing
