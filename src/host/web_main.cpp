// The game in a web page: the machine on the page's canvas, sound and keys, the
// pictures and sounds packed with the page, and the page told when the program has
// ended. The same program library runs here as in the window and headless.
#include <emscripten/emscripten.h>

#include <memory>
#include <string>

#include "host/environment.h"
#include "host/run_program.h"
#include "backends/web/web_backend.h"
#include "backends/web/web_page_bridge.h"
#include "machine/key_script.h"
#include "machine/machine.h"

namespace {

// Where the build packs the picture and sound files in the page's file system.
constexpr char kDataFolder[] = "/gloamwick";
// Where the visit's recording is written in the page's file system (Module.recording).
constexpr char kRecording[] = "/visit.keys";

// The page shows that the program has ended, and offers to start again.
EM_JS(void, GloamPageEnded, (int status), {
  if (Module.onGameEnded) Module.onGameEnded(status);
});

// A recording the page was asked to play could not be read: the game starts as usual.
EM_JS(void, GloamReplayRefused, (const char* why), {
  if (Module.onReplayRefused) Module.onReplayRefused(UTF8ToString(why));
});

EM_JS(void, GloamNothingToReplay, (), {
  if (Module.onReplayEnded) Module.onReplayEnded();
});

// The page hands the recording to play as `--replay FILE` (a shared visit, at its
// pace) or `--continue FILE` (the visit before a reload, caught up at once).
gloam::WebOptions ReplayOptions(int argc, char** argv) {
  gloam::WebOptions web;
  if (argc != 3) return web;
  const std::string mode = argv[1];
  std::string error;
  gloam::ScriptSteps steps;
  if (mode != "--replay" && mode != "--continue") {
    error = "unknown mode " + mode;
  } else if (gloam::ReadKeyScriptFile(argv[2], steps, error)) {
    web.startTimeOfDay = gloam::TakeStartClock(steps);
    web.steps = std::move(steps);
    web.paced = mode == "--replay";
  }
  if (!error.empty()) GloamReplayRefused(error.c_str());
  return web;
}

}  // namespace

int main(int argc, char** argv) {
  gloam::WebOptions web = ReplayOptions(argc, argv);
  const bool replaying = !web.steps.empty();
  std::unique_ptr<gloam::Backend> backend = gloam::CreateWebBackend(std::move(web));
  gloam::MachineOptions options;
  options.dataFolder = kDataFolder;
  options.environment = gloam::ProgramEnvironment(options.soundCardPort, options.soundCardDma);
  int status = 0;
  // A recording with no step: the game is the player's at once.
  if (!replaying && argc == 3) GloamNothingToReplay();
  {
    gloam::Machine machine(*backend, options);
    // The page hears what the game says and waits for, and where its cursor is.
    gloam::web::PageBridge bridge(machine.screen());
    machine.Listen(&bridge);
    // The visit is written down as a key script, which the page keeps, shares and
    // offers for download; without it the game plays on.
    std::string error;
    if (std::unique_ptr<gloam::KeyRecorder> recorder =
            gloam::KeyRecorder::Open(kRecording, error, gloam::KeyRecorder::Syncs::Never)) {
      machine.Record(std::move(recorder));
    }
    status = gloam::RunProgram(machine);
    bridge.Finish();
    machine.Listen(nullptr);
  }
  // No more keys or sound for the game.
  backend.reset();
  GloamPageEnded(status);
  return status;
}
