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
#include "net/online_session.h"
#include "net/room_code.h"
#include "net/state_digest.h"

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

// Playing together: the room is open (its code shown in groups and plain), this page
// is in a room as `role`, or it could not play together, and why (one sentence).
EM_JS(void, GloamRoomOpened, (const char* shown, const char* plain), {
  if (Module.onRoomOpened) Module.onRoomOpened(UTF8ToString(shown), UTF8ToString(plain));
});
EM_JS(void, GloamJoined, (const char* role, const char* shown), {
  if (Module.onJoined) Module.onJoined(UTF8ToString(role), UTF8ToString(shown));
});
EM_JS(void, GloamTogetherFailed, (const char* why), {
  if (Module.onTogetherFailed) Module.onTogetherFailed(UTF8ToString(why));
});

// What the page asked for: `--host RELAY`, `--join CODE@RELAY` or `--watch CODE@RELAY`,
// the relay being the one that served the page.
struct Together {
  enum class Mode { Alone, Host, Join, Watch } mode = Mode::Alone;
  gloam::net::RelayAddress relay;
  std::string code;
};

Together TogetherOptions(int argc, char** argv) {
  Together together;
  if (argc != 3) return together;
  const std::string mode = argv[1];
  const std::string what = argv[2];
  if (mode == "--host") {
    auto relay = gloam::net::ParseRelayAddress(what);
    if (!relay) {
      GloamTogetherFailed(("there is no relay at " + what).c_str());
      return together;
    }
    together.mode = Together::Mode::Host;
    together.relay = *relay;
  } else if (mode == "--join" || mode == "--watch") {
    auto room = gloam::net::ParseRoomAddress(what);
    if (!room || !room->relay) {
      GloamTogetherFailed("that link names no room: a room code is twelve letters of H K L M O R T U W X Y");
      return together;
    }
    together.mode = mode == "--join" ? Together::Mode::Join : Together::Mode::Watch;
    together.relay = *room->relay;
    together.code = room->code;
  }
  return together;
}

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
  if (!error.empty()) GloamReplayRefused(error.c_str());
  return web;
}

}  // namespace

int main(int argc, char** argv) {
  const Together together = TogetherOptions(argc, argv);
  gloam::WebOptions web = ReplayOptions(argc, argv);
  const bool replaying = !web.steps.empty();
  // A room is opened or joined before the game starts: the host's stream begins at
  // its first step, and a follower plays the host's game from the start.
  const std::string compat = gloam::net::CompatMark(GLOAM_VERSION, kDataFolder);
  std::unique_ptr<gloam::net::HostSession> host;
  std::unique_ptr<gloam::net::FollowerSession> follower;
  std::string error;
  if (together.mode == Together::Mode::Host) {
    host = gloam::net::HostSession::Open(together.relay, compat, error);
    if (host) GloamRoomOpened(gloam::net::ShowRoomCode(host->Code()).c_str(), host->Code().c_str());
  } else if (together.mode != Together::Mode::Alone) {
    follower = gloam::net::FollowerSession::Open(together.relay, together.code,
                                                 together.mode == Together::Mode::Watch, compat, error);
    if (follower) {
      GloamJoined(std::string(gloam::net::RoleWord(follower->role())).c_str(),
                  gloam::net::ShowRoomCode(together.code).c_str());
    }
  }
  if (!error.empty()) GloamTogetherFailed(error.c_str());

  std::unique_ptr<gloam::Backend> backend = gloam::CreateWebBackend(std::move(web));
  gloam::MachineOptions options;
  options.dataFolder = kDataFolder;
  options.environment = gloam::ProgramEnvironment(options.soundCardPort, options.soundCardDma);
  int status = 0;
  // A recording with no step: the game is the player's at once.
  if (!replaying && argc == 3 && together.mode == Together::Mode::Alone) GloamNothingToReplay();
  {
    gloam::Machine machine(*backend, options);
    // The page hears what the game says and waits for, and where its cursor is.
    gloam::web::PageBridge bridge(machine.screen());
    machine.Listen(&bridge);
    // The visit is written down as a key script, which the page keeps, shares and
    // offers for download; without it the game plays on.
    if (std::unique_ptr<gloam::KeyRecorder> recorder =
            gloam::KeyRecorder::Open(kRecording, error, gloam::KeyRecorder::Syncs::Never)) {
      machine.Record(std::move(recorder));
    }
    status = gloam::RunProgram(machine);
    bridge.Finish();
    machine.Listen(nullptr);
  }
  if (host) host->End(status);
  // No more keys or sound for the game.
  backend.reset();
  GloamPageEnded(status);
  return status;
}
