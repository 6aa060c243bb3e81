// The game in a web page: the machine on the page's canvas, sound and keys, the
// pictures and sounds packed with the page, and the page told when the program has
// ended. The same program library runs here as in the window and headless; playing
// together is web_room.cpp's, and what the page is told, web_page_calls.cpp's.
#include <emscripten/emscripten.h>

#include <memory>
#include <string>

#include "backends/web/web_backend.h"
#include "backends/web/web_page_bridge.h"
#include "host/environment.h"
#include "host/run_program.h"
#include "host/web_page_calls.h"
#include "host/web_room.h"
#include "machine/machine.h"
#include "machine/script_steps.h"
#include "net/compat_mark.h"

namespace {

// Where the build packs the picture and sound files in the page's file system.
constexpr char kDataFolder[] = "/gloamwick";
// Where the visit's recording is written in the page's file system (Module.recording).
constexpr char kRecording[] = "/visit.keys";

// The page hands the recording to play as `--replay FILE` (a shared visit, at its
// pace) or `--continue FILE` (the visit before a reload, caught up at once).
gloam::WebOptions ReplayOptions(int argc, char** argv) {
  gloam::WebOptions web;
  if (argc != 3) return web;
  const std::string mode = argv[1];
  std::string error;
  gloam::ScriptSteps steps;
  if (mode == "--host" || mode == "--join" || mode == "--watch") return web;
  if (mode != "--replay" && mode != "--continue") {
    error = "unknown mode " + mode;
  } else if (gloam::ReadKeyScriptFile(argv[2], steps, error)) {
    web.startTimeOfDay = gloam::TakeStartClock(steps);
    web.steps = std::move(steps);
    web.paced = mode == "--replay";
  }
  if (!error.empty()) gloam::page::ReplayRefused(error);
  return web;
}

// The game in the page alone, or the page's part of a recording played into it.
int PlayAlone(gloam::WebOptions web, const gloam::MachineOptions& options) {
  std::unique_ptr<gloam::SteppedBackend> backend = gloam::CreateWebBackend(std::move(web));
  gloam::Machine machine(*backend, options);
  gloam::web::PageBridge bridge(machine.screen());
  machine.Listen(&bridge);
  // The visit is written down as a key script, which the page keeps, shares and
  // offers for download; without it the game plays on.
  std::string error;
  std::unique_ptr<gloam::KeyRecorder> recorder =
      gloam::KeyRecorder::Open(kRecording, error, gloam::KeyRecorder::Syncs::Never);
  machine.Record(recorder ? std::move(recorder) : gloam::KeyRecorder::Unwritten());
  const int status = gloam::RunProgram(machine);
  bridge.Finish();
  machine.Listen(nullptr);
  return status;
}

}  // namespace

// From the page's buttons, while the program sleeps: `promote` 1 makes the follower in
// `seat` the second player, 0 sends it away.
extern "C" EMSCRIPTEN_KEEPALIVE void gloam_room_seat(int promote, int seat) {
  gloam::page::SeatOrder(promote != 0, seat);
}

int main(int argc, char** argv) {
  const gloam::page::Together together = gloam::page::TogetherOptions(argc, argv);
  gloam::WebOptions web = ReplayOptions(argc, argv);
  const bool replaying = !web.steps.empty();
  gloam::MachineOptions options;
  options.dataFolder = kDataFolder;
  options.environment = gloam::ProgramEnvironment(options.soundCardPort, options.soundCardDma);
  // A room is opened or joined before the game starts: the host's stream begins at
  // its first step, and a follower plays the host's game from the start.
  std::string error;
  int status = 0;
  if (together.mode != gloam::page::Together::Mode::Alone &&
      gloam::page::PlayTogether(together, options, gloam::net::CompatMark(GLOAM_VERSION, kDataFolder), status,
                                error)) {
    gloam::page::Ended(status);
    return status;
  }
  // No room after all: the game plays here alone.
  if (!error.empty()) gloam::page::TogetherFailed(error);
  // A recording with no step: the game is the player's at once.
  if (!replaying && argc == 3 && together.mode == gloam::page::Together::Mode::Alone) gloam::page::NothingToReplay();
  status = PlayAlone(std::move(web), options);
  gloam::page::Ended(status);
  return status;
}
