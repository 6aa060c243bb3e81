#include "host/online_run.h"

#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>

#include "host/machine_options.h"
#include "host/outputs.h"
#include "host/run_program.h"
#include "machine/room_board.h"
#include "net/compat_mark.h"
#include "protocol/room_code.h"
#include "relay/relay_server.h"

namespace gloam {

namespace {

using namespace std::chrono_literals;

static_assert(net::kRoomOutputFailed == kOutputFailed);

void Say(const std::string& line) { std::cerr << "gloamwick: " << line << "\n"; }

// `promote SEAT` makes the follower in SEAT the second player (the one before, a
// watcher); `kick SEAT` sends it away; SEAT as the `seat N: ...` lines number it.
void ReadRoomOrders(std::istream& in, net::RoomOrders& orders) {
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string order, rest;
    uint32_t seat = 0;
    if (!(words >> order)) continue;
    if ((order == "promote" || order == "kick") && (words >> seat) && seat > 0 && !(words >> rest)) {
      orders.Give({order == "promote", seat});
    } else {
      Say("the room takes \"promote SEAT\" and \"kick SEAT\" on standard input, SEAT as the seat lines say");
    }
  }
}

RoomBoard::Sitter SitterOf(net::Role role) {
  switch (role) {
    case net::Role::Guest: return RoomBoard::Sitter::Guest;
    case net::Role::Watcher: return RoomBoard::Sitter::Watcher;
    case net::Role::Gone: break;
  }
  return RoomBoard::Sitter::Gone;
}

// What the others type to come into the room: CODE@RELAY.
std::string JoinWith(const std::string& code, const net::RelayAddress& relay) {
  return net::ShowRoomCode(code) + "@" + relay.Show();
}

// The network, trusting at a relay behind TLS what --ca-file names (or the system's
// certificates).
net::Transport NetworkFor(const CommandLine& cl) { return net::NetworkTransport(net::TlsTrust{cl.caFile}); }

// An embedded relay outlives the host's run while followers are still in its rooms,
// at most this long.
constexpr auto kEmbeddedRelayLingers = 10min;

// What the native program brings to a room's run: the backend the command line asks
// for, the machine it names, and the run's outputs.
class NativeCopy {
 protected:
  NativeCopy(const CommandLine& cl, const DataFolder& data, RunOutputs& outputs)
      : cl_(cl), data_(data), outputs_(outputs) {}
  const CommandLine& cl_;
  const DataFolder& data_;
  RunOutputs& outputs_;
  std::unique_ptr<HostedBackend> hosted_;
};

class NativeHost final : public net::HostCopy, NativeCopy {
 public:
  NativeHost(const CommandLine& cl, const DataFolder& data, RunOutputs& outputs, std::unique_ptr<HostedBackend> hosted)
      : NativeCopy(cl, data, outputs) {
    hosted_ = std::move(hosted);
  }
  SteppedBackend& backend() { return hosted_->backend(); }
  MachineOptions Options() override { return MachineOptionsFor(cl_, data_); }
  int Run(Machine& machine) override { return RunProgram(machine); }
  bool StartOutputs(Machine& machine, KeyRecorder::LineListener stream) override {
    return outputs_.Start(machine, *hosted_, {true, std::move(stream)});
  }
  bool FinishOutputs(Machine& machine) override { return outputs_.Finish(machine, *hosted_); }
};

class NativeFollower final : public net::FollowerCopy, NativeCopy {
 public:
  NativeFollower(const CommandLine& cl, const DataFolder& data, RunOutputs& outputs, const RunLimits& limits)
      : NativeCopy(cl, data, outputs), limits_(limits) {
    // The host's stream paces the follower; its own idle limit would stop it early.
    limits_.idleSeconds = std::numeric_limits<double>::infinity();
  }
  SteppedBackend* Backend(double startTimeOfDay, std::string& error) override {
    // A real-time backend (its window) stays through replays from the start; a
    // headless one is made again for each.
    if (hosted_ && !hosted_->backend().ClockIsVirtual()) return &hosted_->backend();
    hosted_.reset();
    board_ = nullptr;
    RunScript start;
    start.startTimeOfDay = startTimeOfDay;
    hosted_ = ChooseBackend(cl_).make(cl_, std::move(start), limits_, error);
    if (!hosted_) return nullptr;
    if ((board_ = hosted_->backend().Board()) && session_) {
      board_->Room(net::ShowRoomCode(session_->Code()), JoinWith(session_->Code(), session_->Relay()),
                   SelfOf(session_->role()));
    }
    return &hosted_->backend();
  }
  MachineOptions Options() override { return MachineOptionsFor(cl_, data_); }
  int Run(Machine& machine) override { return RunProgram(machine); }
  // The recording is the host's stream's, written as this copy has checked it.
  bool StartOutputs(Machine& machine) override { return outputs_.Start(machine, *hosted_, {false, {}}); }
  bool FinishOutputs(Machine& machine) override { return outputs_.Finish(machine, *hosted_); }
  std::string RecordingPath() override { return cl_.record; }
  void RecordingFailed(const std::string& path, const std::string& why) override {
    Say(OutputFiles::FailureLine("the recording to", path, why));
  }
  void Mismatched(uint64_t, const std::string&, bool) override {}
  void Lost(const std::string& why) override { Say(why); }
  // One line at the host's end: the run ends with its status, whatever this copy did.
  void HostEnded(int status, bool over) override {
    const std::string room = "room " + net::ShowRoomCode(room_);
    const std::string how = "(status " + std::to_string(status) + ")";
    Say(over ? room + ": the visit was over before this copy came; it played it through to the host's end " + how
             : room + ": the host ended the visit " + how);
  }
  void RoleChanged(net::Role role) override {
    if (board_) board_->Role(SelfOf(role));
  }
  // The room's board hears of this copy's connection and the host's.
  void Link(bool up) {
    if (board_) board_->Link(up);
  }
  void HostState(bool back) {
    if (board_) board_->HostState(back);
  }
  void RoundTrip(int milliseconds) {
    if (board_) board_->RoundTrip(milliseconds);
  }
  void InRoom(const net::FollowerSession& session) {
    session_ = &session;
    room_ = session.Code();
  }

 private:
  static RoomBoard::Self SelfOf(net::Role role) {
    return role == net::Role::Guest ? RoomBoard::Self::Guest : RoomBoard::Self::Watcher;
  }

  RunLimits limits_;
  std::string room_;
  const net::FollowerSession* session_ = nullptr;
  RoomBoard* board_ = nullptr;
};

// The relay inside this process, for a host that names none; nullptr, said, when it
// cannot listen where it is asked to.
std::unique_ptr<relay::RelayServer> EmbeddedRelay(const CommandLine& cl, net::RelayAddress& reached) {
  relay::RelayOptions options;
  options.address = cl.listenAt.host;
  options.port = cl.listenAt.port;
  std::string error;
  auto embedded = relay::RelayServer::Start(options, error);
  if (!embedded) {
    Say("no relay of our own: " + error);
    return nullptr;
  }
  // Reached through loopback from here, whatever it listens on.
  std::string host = options.address == "0.0.0.0" ? "127.0.0.1" : options.address == "::" ? "::1" : options.address;
  reached = {host, embedded->Port()};
  return embedded;
}

int RunHost(const CommandLine& cl, const DataFolder& data, RunScript script, RunOutputs& outputs,
            const RunLimits& limits, const std::string& compat) {
  std::unique_ptr<relay::RelayServer> embedded;
  net::RelayAddress relay;
  if (cl.relay) {
    relay = *cl.relay;
  } else if (!(embedded = EmbeddedRelay(cl, relay))) {
    return kRoomUnreachable;
  }
  std::string error;
  auto session = net::HostSession::Open(relay, compat, error, NetworkFor(cl));
  if (!session) {
    Say(error);
    return kRoomUnreachable;
  }
  std::printf("room: %s\n", net::ShowRoomCode(session->Code()).c_str());
  std::fflush(stdout);
  Say("the others join with --join " + net::ShowRoomCode(session->Code()) + "@" + relay.Show() + " or --watch");
  // The host's orders to the room come on standard input, a line each, read on a
  // thread of their own (the game never waits for them).
  auto orders = std::make_shared<net::RoomOrders>();
  session->TakeOrdersFrom(orders);
  std::thread([orders] { ReadRoomOrders(std::cin, *orders); }).detach();

  std::unique_ptr<HostedBackend> hosted = ChooseBackend(cl).make(cl, std::move(script), limits, error);
  if (!hosted) {
    Say(error);
    session->End(1);
    return 1;
  }
  NativeHost copy(cl, data, outputs, std::move(hosted));
  // A window shows the room in its panel, and its player gives the same orders there.
  if (RoomBoard* board = copy.backend().Board()) {
    board->Room(net::ShowRoomCode(session->Code()), JoinWith(session->Code(), relay), RoomBoard::Self::Host);
    session->OnSeat([board](uint32_t seat, net::Role role) { board->Seat(seat, SitterOf(role)); });
    session->OnLink([board](bool up) { board->Link(up); });
    session->OnRoundTrip([board](int milliseconds) { board->RoundTrip(milliseconds); });
    board->OnOrder([orders](bool promote, uint32_t seat) { orders->Give({promote, seat}); });
  }
  const int status = net::HostRoom(*session, copy.backend(), copy);
  session->OnSeat(nullptr);
  session->OnLink(nullptr);
  session->OnRoundTrip(nullptr);
  if (embedded) {
    auto until = net::Clock::now() + kEmbeddedRelayLingers;
    while (embedded->Connections() > 0 && net::Clock::now() < until) std::this_thread::sleep_for(50ms);
  }
  return status;
}

int RunFollower(const CommandLine& cl, const DataFolder& data, RunScript script, RunOutputs& outputs,
                const RunLimits& limits, const std::string& compat) {
  std::string error;
  auto session =
      net::FollowerSession::Open(*cl.relay, cl.room->code, cl.join.empty(), compat, error, "", NetworkFor(cl));
  if (!session) {
    Say(error);
    return kRoomUnreachable;
  }
  NativeFollower copy(cl, data, outputs, limits);
  copy.InRoom(*session);
  session->OnLink([&copy](bool up) { copy.Link(up); });
  session->OnHostState([&copy](bool back) { copy.HostState(back); });
  session->OnRoundTrip([&copy](int milliseconds) { copy.RoundTrip(milliseconds); });
  const int status = net::FollowRoom(*session, copy, script.steps);
  session->OnLink(nullptr);
  session->OnHostState(nullptr);
  session->OnRoundTrip(nullptr);
  return status;
}

}  // namespace

int RunOnline(const CommandLine& cl, const DataFolder& data, RunScript script, RunOutputs& outputs,
              RunLimits limits) {
  std::string compat = net::CompatMark(GLOAM_VERSION, data.folder);
  if (cl.host) return RunHost(cl, data, std::move(script), outputs, limits, compat);
  return RunFollower(cl, data, std::move(script), outputs, limits, compat);
}

}  // namespace gloam
