#include "host/online_run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>

#include "backends/headless/headless_backend.h"
#include "backends/realtime/pacer.h"
#include "host/run_parts.h"
#include "host/run_program.h"
#include "machine/machine.h"
#include "net/compat_mark.h"
#include "net/online_backend.h"
#include "net/online_session.h"
#include "protocol/relay_address.h"
#include "protocol/room_code.h"
#include "relay/relay_server.h"

namespace gloam {

namespace {

using namespace std::chrono_literals;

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

// A follower that keeps going another way than the host is given up after so many
// replays from the start.
constexpr int kReplaysFromStart = 3;
// An embedded relay outlives the host's run while followers are still in its rooms,
// at most this long.
constexpr auto kEmbeddedRelayLingers = 10min;

// The recorder that writes the run's stream (and the file --record names, if any):
// every line goes to `listener` while `live` holds.
bool StartStream(const CommandLine& cl, Machine& machine, std::function<void(const std::string&)> listener,
                 const bool& live) {
  std::unique_ptr<KeyRecorder> recorder;
  if (cl.record.empty()) {
    recorder = KeyRecorder::Unwritten();
  } else {
    std::string why;
    recorder = KeyRecorder::Open(cl.record, why);
    if (!recorder) {
      Say(why);
      return false;
    }
    recorder->OnFailure([path = cl.record](const std::string& failure) {
      Say(OutputFiles::FailureLine("the recording to", path, failure));
    });
  }
  recorder->Listen([listener = std::move(listener), &live](const std::string& line) {
    if (live) listener(line);
  });
  machine.Record(std::move(recorder));
  return true;
}

// A follower's --record: the host's lines as they came, each once this copy has
// written the same (its own lines differ in their times where its clock is not the
// host's), so that host and follower keep the same recording.
class StreamRecording {
 public:
  ~StreamRecording() {
    if (out_) std::fclose(out_);
  }
  bool Open(const std::string& path) {
    path_ = path;
    out_ = std::fopen(path.c_str(), "w");
    if (!out_) Say(OutputFiles::FailureLine("the recording to", path, std::strerror(errno)));
    return out_ != nullptr;
  }
  // The host's lines up to `count`.
  void WriteUpTo(const std::vector<net::HostLine>& lines, size_t count) {
    if (!out_ || failed_) return;
    for (; written_ < count && written_ < lines.size(); ++written_) {
      if (std::fputs(lines[written_].text.c_str(), out_) < 0 || std::fputc('\n', out_) < 0) failed_ = true;
    }
    if (std::fflush(out_) != 0) failed_ = true;
    if (failed_) Say(OutputFiles::FailureLine("the recording to", path_, std::strerror(errno)));
  }
  // All of the host's stream; false when the file is not whole.
  bool Finish(const std::vector<net::HostLine>& lines) {
    if (!out_) return true;
    WriteUpTo(lines, lines.size());
    bool whole = !failed_ && ::fsync(::fileno(out_)) == 0;
    whole = std::fclose(out_) == 0 && whole;
    out_ = nullptr;
    return whole;
  }

 private:
  std::string path_;
  std::FILE* out_ = nullptr;
  size_t written_ = 0;
  bool failed_ = false;
};

// The outputs as StartOutputs makes them, but the recording, which the stream's own
// recorder writes.
CommandLine WithoutRecording(const CommandLine& cl) {
  CommandLine copy = cl;
  copy.record.clear();
  return copy;
}

int RunHost(const CommandLine& cl, const DataFolder& data, RunScript script, const OutputFiles& files,
            const RunLimits& limits, const std::string& compat) {
  std::unique_ptr<relay::RelayServer> embedded;
  net::RelayAddress relay;
  if (cl.hostRelay.empty()) {
    std::string listen = cl.listen.empty() ? "127.0.0.1:" + std::to_string(net::kDefaultRelayPort) : cl.listen;
    bool anyPort = listen.size() > 2 && listen.compare(listen.size() - 2, 2, ":0") == 0;
    auto address = net::ParseRelayAddress(anyPort ? listen.substr(0, listen.size() - 2) : listen);
    relay::RelayOptions options;
    options.address = address->host;
    options.port = anyPort ? 0 : address->port;
    std::string error;
    embedded = relay::RelayServer::Start(options, error);
    if (!embedded) {
      Say("no relay of our own: " + error);
      return kRoomUnreachable;
    }
    // Reached through loopback from here, whatever it listens on.
    std::string host = options.address == "0.0.0.0" ? "127.0.0.1" : options.address == "::" ? "::1" : options.address;
    relay = {host, embedded->Port()};
  } else {
    relay = *net::ParseRelayAddress(cl.hostRelay);
  }
  std::string error;
  auto session = net::HostSession::Open(relay, compat, error);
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

  std::string message;
  std::unique_ptr<HostedBackend> hosted = ChooseBackend(cl).make(cl, std::move(script), limits, message);
  if (!hosted) {
    Say(message);
    session->End(1);
    return 1;
  }
  std::optional<net::HostBackend> front;
  if (auto* headless = dynamic_cast<HeadlessBackend*>(&hosted->backend())) {
    front.emplace(*headless, *session);
  } else {
    auto& realtime = dynamic_cast<Pacer&>(hosted->backend());
    realtime.ShowRoom("room " + net::ShowRoomCode(session->Code()));
    front.emplace(realtime, *session);
  }
  Machine machine(*front, MachineOptionsFor(cl, data));
  bool live = true;
  if (!StartOutputs(WithoutRecording(cl), machine, *hosted) ||
      !StartStream(cl, machine, [&front](const std::string& line) { front->Line(line); }, live)) {
    session->End(kOutputFailed);
    return kOutputFailed;
  }
  int status = RunProgram(machine);
  // Keys no input point took are the recording's last lines, not steps of the stream.
  live = false;
  if (!FinishOutputs(cl, machine, *hosted, files)) status = kOutputFailed;
  session->End(status);
  if (embedded) {
    auto until = net::Clock::now() + kEmbeddedRelayLingers;
    while (embedded->Connections() > 0 && net::Clock::now() < until) std::this_thread::sleep_for(50ms);
  }
  return status;
}

int RunFollower(const CommandLine& cl, const DataFolder& data, RunScript script, const OutputFiles& files,
                RunLimits limits, const std::string& compat) {
  bool watch = cl.join.empty();
  auto room = *net::ParseRoomAddress(watch ? cl.watch : cl.join);
  net::RelayAddress relay = room.relay ? *room.relay : net::RelayAddress{"127.0.0.1", net::kDefaultRelayPort};
  std::string error;
  auto session = net::FollowerSession::Open(relay, room.code, watch, compat, error);
  if (!session) {
    Say(error);
    return kRoomUnreachable;
  }
  // The first line of the stream is the time of day the host's run began at.
  while (session->Lines().empty() && !session->Lost()) session->Pump(100ms);
  if (session->Lost()) {
    Say(session->LostWhy());
    return kRoomUnreachable;
  }
  const auto& first = session->Lines().front();
  if (!first.step || first.step->aim != ScriptStep::Aim::StartClock) {
    Say("the host's stream does not begin with the time of day");
    return kRoomUnreachable;
  }
  RunScript start;
  start.startTimeOfDay = first.step->atSeconds;
  // The host's stream paces the follower; its own idle limit would stop it early.
  limits.idleSeconds = std::numeric_limits<double>::infinity();
  CommandLine local = WithoutRecording(cl);
  StreamRecording recording;
  if (!cl.record.empty() && !recording.Open(cl.record)) return kOutputFailed;
  std::string seat = "room " + net::ShowRoomCode(room.code) + (session->role() == net::Role::Guest ? ", playing" : ", watching");
  // A real-time backend (its window) stays through replays from the start; a headless
  // one is made again for each.
  std::unique_ptr<HostedBackend> hosted;
  for (int replay = 0;; ++replay) {
    std::string message;
    if (!hosted || hosted->backend().ClockIsVirtual()) {
      hosted.reset();
      hosted = ChooseBackend(cl).make(cl, start, limits, message);
    }
    if (!hosted) {
      Say(message);
      return 1;
    }
    std::optional<net::FollowerBackend> front;
    auto* realtime = dynamic_cast<Pacer*>(&hosted->backend());
    if (auto* headless = dynamic_cast<HeadlessBackend*>(&hosted->backend())) {
      front.emplace(*headless, *session, script.steps);
    } else {
      if (replay == 0) realtime->ShowRoom(seat);
      front.emplace(*realtime, *session, script.steps);
    }
    Machine machine(*front, MachineOptionsFor(cl, data));
    bool live = true;
    if (!StartOutputs(local, machine, *hosted) || !StartStream(WithoutRecording(cl), machine,
                                                               [&](const std::string& line) {
                                                                 front->Line(line);
                                                                 recording.WriteUpTo(session->Lines(),
                                                                                     front->LinesChecked());
                                                               },
                                                               live))
      return kOutputFailed;
    try {
      int status = RunProgram(machine);
      // A window closed ends the run here; a program that ended by itself did so
      // where the host's did, whose end is a moment behind.
      auto until = net::Clock::now() + (realtime ? 3s : 24h);
      while (!session->EndStatus() && !session->Lost() && net::Clock::now() < until) session->Pump(100ms);
      if (auto mismatch = front->Mismatch()) throw *mismatch;
      if (!session->EndStatus() && !session->Lost()) {
        live = false;
        bool written = FinishOutputs(local, machine, *hosted, files) && recording.Finish(session->Lines());
        return written ? status : kOutputFailed;
      }
    } catch (const net::StreamMismatch& mismatch) {
      live = false;
      std::string where = "this copy went another way than the host's at line " + std::to_string(mismatch.line + 1);
      Say(where + " (" + mismatch.why + ")");
      if (realtime) realtime->ShowRoom(seat + ": " + where + ", playing it again");
      if (replay + 1 >= kReplaysFromStart) {
        Say("gave up following after " + std::to_string(kReplaysFromStart) + " replays from the start");
        return 1;
      }
      Say("playing the host's stream again from the start");
      continue;
    } catch (const net::StreamLost& lost) {
      live = false;
      FinishOutputs(local, machine, *hosted, files);
      recording.Finish(session->Lines());
      Say(lost.why);
      return kRoomUnreachable;
    }
    live = false;
    // The run ends with the host's: its status is the run's.
    while (!session->EndStatus() && !session->Lost()) session->Pump(100ms);
    bool written = FinishOutputs(local, machine, *hosted, files) && recording.Finish(session->Lines());
    if (!session->EndStatus()) {
      Say(session->LostWhy());
      return kRoomUnreachable;
    }
    return written ? *session->EndStatus() : kOutputFailed;
  }
}

}  // namespace

int RunOnline(const CommandLine& cl, const DataFolder& data, RunScript script, const OutputFiles& files,
              RunLimits limits) {
  std::string compat = net::CompatMark(GLOAM_VERSION, data.folder);
  if (cl.host) return RunHost(cl, data, std::move(script), files, limits, compat);
  return RunFollower(cl, data, std::move(script), files, limits, compat);
}

}  // namespace gloam
