// The game in a web page: the machine on the page's canvas, sound and keys, the
// pictures and sounds packed with the page, and the page told when the program has
// ended. The same program library runs here as in the window and headless.
#include <emscripten/emscripten.h>

#include <memory>

#include "host/environment.h"
#include "host/run_program.h"
#include "backends/web/web_backend.h"
#include "backends/web/web_page_bridge.h"
#include "machine/machine.h"

namespace {

// Where the build packs the picture and sound files in the page's file system.
constexpr char kDataFolder[] = "/gloamwick";

// The page shows that the program has ended, and offers to start again.
EM_JS(void, GloamPageEnded, (int status), {
  if (Module.onGameEnded) Module.onGameEnded(status);
});

}  // namespace

int main() {
  std::unique_ptr<gloam::Backend> backend = gloam::CreateWebBackend();
  gloam::MachineOptions options;
  options.dataFolder = kDataFolder;
  options.environment = gloam::ProgramEnvironment(options.soundCardPort, options.soundCardDma);
  int status = 0;
  {
    gloam::Machine machine(*backend, options);
    // The page hears what the game says and waits for, and where its cursor is.
    gloam::web::PageBridge bridge(machine.screen());
    machine.Listen(&bridge);
    status = gloam::RunProgram(machine);
    bridge.Finish();
    machine.Listen(nullptr);
  }
  // No more keys or sound for the game.
  backend.reset();
  GloamPageEnded(status);
  return status;
}
