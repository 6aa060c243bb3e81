// The machine in a web page: the page's canvas, Web Audio, its key events and the
// browser's clock.
#pragma once

#include <memory>

#include "machine/backend.h"

namespace gloam {

// Listens to the page's keys at once; the screen goes to the page's canvas
// (Module.canvas). The program's waits give the page back to the browser, so the
// build links with Asyncify.
std::unique_ptr<Backend> CreateWebBackend();

}  // namespace gloam
