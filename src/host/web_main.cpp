// The game in a web page: the machine on the page's canvas, sound and keys, the
// pictures and sounds packed with the page, and the page told when the program has
// ended. The same program library runs here as in the window and headless.
#include <emscripten/emscripten.h>

#include <memory>
#include <string>

#include "host/environment.h"
#include "host/run_program.h"
#include "machine/backends/web/web_backend.h"
#include "machine/cp437.h"
#include "machine/machine.h"

namespace {

// Where the build packs the picture and sound files in the page's file system.
constexpr char kDataFolder[] = "/gloamwick";

// The page shows that the program has ended, with the rows the last screen still
// held (the error trap's message, say), as the old machine left them on its screen.
EM_JS(void, GloamPageEnded, (int status, const char* lastScreen), {
  if (Module.onGameEnded) Module.onGameEnded(status, UTF8ToString(lastScreen));
});

std::string ScreenText(const gloam::Screen& screen) {
  std::string text;
  for (int row = 1; row <= screen.Rows(); ++row) {
    std::string line = gloam::Cp437ScreenToUtf8(screen.RowText(row));
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) text += line + "\n";
  }
  return text;
}

}  // namespace

int main() {
  std::unique_ptr<gloam::Backend> backend = gloam::CreateWebBackend();
  gloam::MachineOptions options;
  options.dataFolder = kDataFolder;
  options.environment = gloam::ProgramEnvironment(options.soundCardPort, options.soundCardDma);
  int status = 0;
  std::string lastScreen;
  {
    gloam::Machine machine(*backend, options);
    status = gloam::RunProgram(machine);
    lastScreen = ScreenText(machine.screen());
  }
  // No more keys for the game.
  backend.reset();
  GloamPageEnded(status, lastScreen.c_str());
  return status;
}
