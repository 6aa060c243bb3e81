#include "host/web_room.h"

#include <memory>
#include <optional>

#include "backends/web/web_backend.h"
#include "backends/web/web_page_bridge.h"
#include "host/run_program.h"
#include "host/web_page_calls.h"
#include "net/room_run.h"
#include "protocol/room_code.h"
#include "protocol/tokens.h"

namespace gloam::page {

namespace {

// Where the visit's recording is written in the page's file system (Module.recording).
constexpr char kRecording[] = "/visit.keys";

// The room this page hosts, while it does: the page's buttons make a follower the
// player or send one away.
net::HostSession* hostedRoom = nullptr;

// The page hears what the game says and waits for, and where its cursor is, while
// the machine plays (a follower's held while it catches up).
class Listening {
 public:
  Listening(Machine& machine, SteppedBackend* catchingUp) : machine_(machine), bridge_(machine.screen()) {
    if (catchingUp) bridge_.HoldWhile([catchingUp] { return catchingUp->CatchingUp(); });
    machine.Listen(&bridge_);
  }
  ~Listening() {
    bridge_.Finish();
    machine_.Listen(nullptr);
  }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;

 private:
  Machine& machine_;
  web::PageBridge bridge_;
};

class PageHost final : public net::HostCopy {
 public:
  explicit PageHost(const MachineOptions& options) : options_(options), backend_(CreateWebBackend()) {}
  SteppedBackend& backend() { return *backend_; }
  MachineOptions Options() override { return options_; }
  int Run(Machine& machine) override { return RunProgram(machine); }
  bool StartOutputs(Machine& machine, KeyRecorder::LineListener stream) override {
    listening_.emplace(machine, nullptr);
    // The visit is written down as a key script, which the page keeps, shares and
    // offers for download; without it the game plays on.
    std::string error;
    std::unique_ptr<KeyRecorder> recorder = KeyRecorder::Open(kRecording, error, KeyRecorder::Syncs::Never);
    if (!recorder) recorder = KeyRecorder::Unwritten();
    recorder->Listen(std::move(stream));
    machine.Record(std::move(recorder));
    return true;
  }
  bool FinishOutputs(Machine&) override {
    listening_.reset();
    return true;
  }

 private:
  MachineOptions options_;
  std::unique_ptr<SteppedBackend> backend_;
  std::optional<Listening> listening_;
};

class PageFollower final : public net::FollowerCopy {
 public:
  explicit PageFollower(const MachineOptions& options) : options_(options) {}
  SteppedBackend* Backend(double startTimeOfDay, std::string&) override {
    // A backend of its own for each play of the stream: a clock pinned on the way has
    // moved its time of day.
    listening_.reset();
    WebOptions web;
    web.startTimeOfDay = startTimeOfDay;
    backend_ = CreateWebBackend(std::move(web));
    return backend_.get();
  }
  MachineOptions Options() override { return options_; }
  int Run(Machine& machine) override { return RunProgram(machine); }
  bool StartOutputs(Machine& machine) override {
    listening_.emplace(machine, backend_.get());
    return true;
  }
  bool FinishOutputs(Machine&) override {
    listening_.reset();
    return true;
  }
  void PlayedAgain(Machine&) override { listening_.reset(); }
  std::string RecordingPath() override { return kRecording; }
  // The page keeps what it could write.
  void RecordingFailed(const std::string&, const std::string&) override {}
  void Mismatched(uint64_t line, const std::string& why, bool again) override {
    Mismatch(static_cast<double>(line), why, again);
  }
  void Lost(const std::string& why) override { RoomLost(why); }
  void RoleChanged(net::Role role) override { page::RoleChanged(std::string(net::RoleWord(role))); }
  void HostEnded(int status, bool over) override { page::HostEnded(status, over); }

 private:
  MachineOptions options_;
  std::unique_ptr<SteppedBackend> backend_;
  std::optional<Listening> listening_;
};

}  // namespace

Together TogetherOptions(int argc, char** argv) {
  Together together;
  if (argc != 3 && argc != 4) return together;
  const std::string mode = argv[1];
  const std::string what = argv[2];
  if (mode == "--host") {
    auto relay = net::ParseRelayAddress(what);
    if (!relay) {
      TogetherFailed("there is no relay at " + what);
      return together;
    }
    together.mode = Together::Mode::Host;
    together.relay = *relay;
  } else if (mode == "--join" || mode == "--watch") {
    auto room = net::ParseRoomAddress(what);
    if (!room || !room->relay) {
      TogetherFailed("that link names no room: a room code is twelve letters of H K L M O R T U W X Y");
      return together;
    }
    together.mode = mode == "--join" ? Together::Mode::Join : Together::Mode::Watch;
    together.relay = *room->relay;
    together.code = room->code;
    // Kept by the page itself; anything else is no token, and the page joins afresh.
    if (argc == 4 && net::IsToken(argv[3])) together.token = argv[3];
  }
  return together;
}

bool PlayTogether(const Together& together, const MachineOptions& options, const std::string& compat, int& status,
                  std::string& error) {
  if (together.mode == Together::Mode::Host) {
    auto host = net::HostSession::Open(together.relay, compat, error);
    if (!host) return false;
    RoomOpened(net::ShowRoomCode(host->Code()), host->Code());
    host->OnLink([](bool up) { Link(up); });
    host->OnRoundTrip([](int milliseconds) { RoundTrip(milliseconds); });
    host->OnSeat([](uint32_t seat, net::Role role) { Seat(static_cast<int>(seat), std::string(net::RoleWord(role))); });
    PageHost copy(options);
    hostedRoom = host.get();
    status = net::HostRoom(*host, copy.backend(), copy);
    hostedRoom = nullptr;
    return true;
  }
  auto follower = net::FollowerSession::Open(together.relay, together.code, together.mode == Together::Mode::Watch,
                                             compat, error, together.token);
  if (!follower) return false;
  Joined(std::string(net::RoleWord(follower->role())), net::ShowRoomCode(together.code), follower->Token());
  follower->OnHostState([](bool back) { HostState(back); });
  follower->OnLink([](bool up) { Link(up); });
  follower->OnRoundTrip([](int milliseconds) { RoundTrip(milliseconds); });
  PageFollower copy(options);
  // The page's player types live; no script of keys to send.
  ScriptSteps guest;
  status = net::FollowRoom(*follower, copy, guest);
  return true;
}

void SeatOrder(bool promote, int seat) {
  if (!hostedRoom || seat <= 0) return;
  if (promote) hostedRoom->Promote(static_cast<uint32_t>(seat));
  else hostedRoom->Kick(static_cast<uint32_t>(seat));
}

}  // namespace gloam::page
