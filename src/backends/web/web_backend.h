// The machine in a web page: the page's canvas, Web Audio, its key events and the
// browser's clock.
#pragma once

#include <memory>
#include <optional>

#include "machine/stepped_backend.h"
#include "machine/script_steps.h"

namespace gloam {

struct WebOptions {
  // A recording to play before the player's keys count (see realtime/replay.h),
  // without its `@clock` line.
  ScriptSteps steps;
  // At its recorded pace (a shared visit), or caught up at once: on a clock of its
  // own that jumps over every wait and pace mark, with nothing shown or sounded until
  // the last step (a visit continued after a reload).
  bool paced = true;
  // The time of day the run starts at; none: the browser's.
  std::optional<double> startTimeOfDay;
};

// Listens to the page's keys at once; the screen goes to the page's canvas
// (Module.canvas). The program's waits give the page back to the browser, so the
// build links with Asyncify.
std::unique_ptr<SteppedBackend> CreateWebBackend(WebOptions options = {});

}  // namespace gloam
