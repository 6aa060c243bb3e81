// The game in a web page: the machine on the page's canvas, sound and keys, the
// pictures and sounds packed with the page, and the page told when the program has
// ended. The same program library runs here as in the window and headless.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <memory>
#include <string>

#include "host/environment.h"
#include "host/run_program.h"
#include "backends/web/web_backend.h"
#include "backends/realtime/pacer.h"
#include "backends/web/web_page_bridge.h"
#include "machine/key_script.h"
#include "machine/machine.h"
#include "net/compat_mark.h"
#include "net/online_backend.h"
#include "net/online_session.h"
#include "protocol/relay_address.h"
#include "protocol/room_code.h"
#include "protocol/tokens.h"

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
// `token` brings this page's seat back after a reload.
EM_JS(void, GloamJoined, (const char* role, const char* shown, const char* token), {
  if (Module.onJoined) Module.onJoined(UTF8ToString(role), UTF8ToString(shown), UTF8ToString(token));
});
EM_JS(void, GloamTogetherFailed, (const char* why), {
  if (Module.onTogetherFailed) Module.onTogetherFailed(UTF8ToString(why));
});
// This copy went another way than the host's and plays the stream again from the
// start (`again` 0: it gives up); the room is gone for good (lost).
EM_JS(void, GloamMismatch, (double line, const char* why, int again), {
  if (Module.onMismatch) Module.onMismatch(line, UTF8ToString(why), !!again);
});
EM_JS(void, GloamRoomLost, (const char* why), {
  if (Module.onRoomLost) Module.onRoomLost(UTF8ToString(why));
});
// Who is in the room, for the host: `seat` is now `role` ("guest", "watcher", "gone").
EM_JS(void, GloamSeat, (int seat, const char* role), {
  if (Module.onSeat) Module.onSeat(seat, UTF8ToString(role));
});
// For a follower: the host made it the guest or a watcher; the host's connection
// dropped (back 0) or came back (1).
EM_JS(void, GloamRoleChanged, (const char* role), {
  if (Module.onRoleChanged) Module.onRoleChanged(UTF8ToString(role));
});
EM_JS(void, GloamHostState, (int back), {
  if (Module.onHostState) Module.onHostState(!!back);
});
// This page's own connection to the relay went (up 0) or came back (1).
EM_JS(void, GloamLink, (int up), {
  if (Module.onLink) Module.onLink(!!up);
});

// What the page asked for: `--host RELAY`, `--join CODE@RELAY` or `--watch CODE@RELAY`,
// the relay being the one that served the page; a join or watch may name the token of
// this page's seat before a reload.
struct Together {
  enum class Mode { Alone, Host, Join, Watch } mode = Mode::Alone;
  gloam::net::RelayAddress relay;
  std::string code;
  std::string token;
};

// A seat's token as the relay hands them out: 32 lowercase hex digits.
bool IsSeatToken(const std::string& text) {
  return text.size() == gloam::net::kTokenDigits &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

Together TogetherOptions(int argc, char** argv) {
  Together together;
  if (argc != 3 && argc != 4) return together;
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
    // Kept by the page itself; anything else is no token, and the page joins afresh.
    if (argc == 4 && IsSeatToken(argv[3])) together.token = argv[3];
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

// The room this page hosts, while it does: the page's buttons make a follower the
// player or send one away.
gloam::net::HostSession* hostedRoom = nullptr;

// A follower's run whose room is gone before the host's end.
constexpr int kRoomGone = 5;
// A follower replays the host's stream from the start this often at most.
constexpr int kReplaysFromStart = 3;
// The follower's program ended where the host's did; the host's end comes a moment
// behind.
constexpr auto kHostEndComes = std::chrono::seconds(10);

// The page's recording while it follows: the host's lines, each once this copy has
// written the same, so that a followed visit is shared and saved as the host's
// (the follower's own lines differ in their times, its clock being the page's).
class StreamRecording {
 public:
  StreamRecording() : out_(std::fopen(kRecording, "w")) {}
  ~StreamRecording() {
    if (out_) std::fclose(out_);
  }
  StreamRecording(const StreamRecording&) = delete;
  StreamRecording& operator=(const StreamRecording&) = delete;
  void WriteUpTo(const std::vector<gloam::net::HostLine>& lines, size_t count) {
    if (!out_) return;
    for (; written_ < count && written_ < lines.size(); ++written_) {
      std::fputs(lines[written_].text.c_str(), out_);
      std::fputc('\n', out_);
    }
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
  size_t written_ = 0;
};

// The page hears what the game says and waits for, and where its cursor is.
struct Listening {
  Listening(gloam::Machine& machine, gloam::Pacer* catchingUp) : machine_(machine), bridge(machine.screen()) {
    if (catchingUp) bridge.HoldWhile([catchingUp] { return catchingUp->CatchingUp(); });
    machine.Listen(&bridge);
  }
  ~Listening() {
    bridge.Finish();
    machine_.Listen(nullptr);
  }
  gloam::Machine& machine_;
  gloam::web::PageBridge bridge;
};

std::unique_ptr<gloam::KeyRecorder> PageRecorder() {
  std::string error;
  std::unique_ptr<gloam::KeyRecorder> recorder =
      gloam::KeyRecorder::Open(kRecording, error, gloam::KeyRecorder::Syncs::Never);
  return recorder ? std::move(recorder) : gloam::KeyRecorder::Unwritten();
}

// The game in the page alone, or the page's part of a recording played into it.
int PlayAlone(gloam::WebOptions web, const gloam::MachineOptions& options) {
  std::unique_ptr<gloam::Backend> backend = gloam::CreateWebBackend(std::move(web));
  int status = 0;
  {
    gloam::Machine machine(*backend, options);
    Listening listening(machine, nullptr);
    // The visit is written down as a key script, which the page keeps, shares and
    // offers for download; without it the game plays on.
    machine.Record(PageRecorder());
    status = gloam::RunProgram(machine);
  }
  return status;
}

// The page hosts the room: the game is played here, the guest's keys come in at its
// input points, and every line of the recording goes out.
int Host(gloam::net::HostSession& session, const gloam::MachineOptions& options) {
  std::unique_ptr<gloam::Backend> backend = gloam::CreateWebBackend();
  auto& pacer = dynamic_cast<gloam::Pacer&>(*backend);
  pacer.ShowRoom("room " + gloam::net::ShowRoomCode(session.Code()));
  hostedRoom = &session;
  int status = 0;
  {
    gloam::net::HostBackend front(pacer, session);
    gloam::Machine machine(front, options);
    Listening listening(machine, nullptr);
    std::unique_ptr<gloam::KeyRecorder> recorder = PageRecorder();
    bool live = true;
    // Keys no input point took are the recording's last lines, not steps of the stream.
    recorder->Listen([&front, &live](const std::string& line) {
      if (live) front.Line(line);
    });
    machine.Record(std::move(recorder));
    status = gloam::RunProgram(machine);
    live = false;
  }
  hostedRoom = nullptr;
  session.End(status);
  return status;
}

// The page follows the room's host: the host's stream is played into its game as it
// comes (what came before this page, caught up at once), the player's keys go to the
// host (a watcher's nowhere), and each line is checked against the host's.
int Follow(gloam::net::FollowerSession& session, const std::string& code, const gloam::MachineOptions& options) {
  using namespace std::chrono_literals;
  // The first line of the stream is the time of day the host's run began at.
  while (session.Lines().empty() && !session.Lost()) session.Pump(100ms);
  const gloam::net::HostLine* first = session.Lines().empty() ? nullptr : &session.Lines().front();
  if (!first || !first->step || first->step->aim != gloam::ScriptStep::Aim::StartClock) {
    GloamRoomLost(session.Lost() ? session.LostWhy().c_str() : "the host's stream does not begin with the time of day");
    return kRoomGone;
  }
  const double startTimeOfDay = first->step->atSeconds;
  const std::string seat = "room " + gloam::net::ShowRoomCode(code) +
                           (session.role() == gloam::net::Role::Guest ? ", playing" : ", watching");
  StreamRecording recording;
  // The page's player types live; no script of keys to send.
  gloam::ScriptSteps guest;
  for (int replay = 0;; ++replay) {
    // A backend of its own for each replay: a clock pinned on the way has moved its
    // time of day.
    gloam::WebOptions web;
    web.startTimeOfDay = startTimeOfDay;
    std::unique_ptr<gloam::Backend> backend = gloam::CreateWebBackend(std::move(web));
    auto& pacer = dynamic_cast<gloam::Pacer&>(*backend);
    pacer.ShowRoom(seat);
    std::optional<gloam::net::StreamMismatch> mismatch;
    int status = 0;
    try {
      gloam::net::FollowerBackend front(pacer, session, guest);
      gloam::Machine machine(front, options);
      Listening listening(machine, &pacer);
      std::unique_ptr<gloam::KeyRecorder> recorder = gloam::KeyRecorder::Unwritten();
      bool live = true;
      recorder->Listen([&](const std::string& line) {
        if (!live) return;
        front.Line(line);
        recording.WriteUpTo(session.Lines(), front.LinesChecked());
      });
      machine.Record(std::move(recorder));
      status = gloam::RunProgram(machine);
      // The host's end stops this copy between two frames: the last screen is shown.
      backend->Present();
      // The last lines come after the last backend call; they are compared too.
      const auto until = gloam::net::Clock::now() + kHostEndComes;
      while (!session.EndStatus() && !session.Lost() && gloam::net::Clock::now() < until) session.Pump(100ms);
      mismatch = front.Mismatch();
      live = false;
      if (!mismatch) recording.WriteUpTo(session.Lines(), session.Lines().size());
    } catch (const gloam::net::StreamMismatch& caught) {
      mismatch = caught;
    } catch (const gloam::net::StreamLost& lost) {
      GloamRoomLost(lost.why.c_str());
      return kRoomGone;
    }
    if (mismatch) {
      const bool again = replay + 1 < kReplaysFromStart;
      GloamMismatch(static_cast<double>(mismatch->line + 1), mismatch->why.c_str(), again ? 1 : 0);
      if (!again) return 1;
      continue;
    }
    // The run ends with the host's: its status is the run's.
    return session.EndStatus().value_or(status);
  }
}

}  // namespace

// From the page's buttons, while the program sleeps: `promote` 1 makes the follower in
// `seat` the second player, 0 sends it away.
extern "C" EMSCRIPTEN_KEEPALIVE void gloam_room_seat(int promote, int seat) {
  if (!hostedRoom || seat <= 0) return;
  if (promote) hostedRoom->Promote(static_cast<uint32_t>(seat));
  else hostedRoom->Kick(static_cast<uint32_t>(seat));
}

int main(int argc, char** argv) {
  const Together together = TogetherOptions(argc, argv);
  gloam::WebOptions web = ReplayOptions(argc, argv);
  const bool replaying = !web.steps.empty();
  gloam::MachineOptions options;
  options.dataFolder = kDataFolder;
  options.environment = gloam::ProgramEnvironment(options.soundCardPort, options.soundCardDma);
  // A room is opened or joined before the game starts: the host's stream begins at
  // its first step, and a follower plays the host's game from the start.
  const std::string compat = gloam::net::CompatMark(GLOAM_VERSION, kDataFolder);
  std::string error;
  int status = 0;
  if (together.mode == Together::Mode::Host) {
    if (auto host = gloam::net::HostSession::Open(together.relay, compat, error)) {
      GloamRoomOpened(gloam::net::ShowRoomCode(host->Code()).c_str(), host->Code().c_str());
      host->OnLink([](bool up) { GloamLink(up ? 1 : 0); });
      host->OnSeat([](uint32_t seat, gloam::net::Role role) {
        GloamSeat(static_cast<int>(seat), std::string(gloam::net::RoleWord(role)).c_str());
      });
      status = Host(*host, options);
      GloamPageEnded(status);
      return status;
    }
  } else if (together.mode != Together::Mode::Alone) {
    if (auto follower = gloam::net::FollowerSession::Open(together.relay, together.code,
                                                          together.mode == Together::Mode::Watch, compat, error,
                                                          together.token)) {
      GloamJoined(std::string(gloam::net::RoleWord(follower->role())).c_str(),
                  gloam::net::ShowRoomCode(together.code).c_str(), follower->Token().c_str());
      follower->OnRole([](gloam::net::Role role) { GloamRoleChanged(std::string(gloam::net::RoleWord(role)).c_str()); });
      follower->OnHostState([](bool back) { GloamHostState(back ? 1 : 0); });
      follower->OnLink([](bool up) { GloamLink(up ? 1 : 0); });
      status = Follow(*follower, together.code, options);
      GloamPageEnded(status);
      return status;
    }
  }
  // No room after all: the game plays here alone.
  if (!error.empty()) GloamTogetherFailed(error.c_str());
  // A recording with no step: the game is the player's at once.
  if (!replaying && argc == 3 && together.mode == Together::Mode::Alone) GloamNothingToReplay();
  status = PlayAlone(std::move(web), options);
  GloamPageEnded(status);
  return status;
}
