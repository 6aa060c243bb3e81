// Any stream a relay may send a follower: the input is the relay's frames, one a line,
// `~` beginning the next connection the follower makes and `!` a frame that is no
// message at all. A follower (its session, its backend on the headless one, the one
// follow loop) plays it on a small program of polls, waits, line entries and readings
// of the clock, with a bounded budget of them, and whatever the stream says, its run
// ends: a crash, or a time-out of the fuzzer, is a follower that a relay can hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "backends/headless/headless_backend.h"
#include "net/room_run.h"
#include "net_loopback.h"

namespace {

using namespace std::chrono_literals;
using gloam::testing::ScriptedRelay;

// Input points and readings the small program makes at most.
constexpr int kBudget = 20000;
constexpr size_t kMostConnections = 4;

class SmallFollower final : public gloam::net::FollowerCopy {
 public:
  gloam::SteppedBackend* Backend(double startTimeOfDay, std::string&) override {
    gloam::HeadlessOptions options;
    options.startTimeOfDay = startTimeOfDay;
    options.idleLimit = std::numeric_limits<double>::infinity();
    backend_ = std::make_unique<gloam::HeadlessBackend>(std::move(options));
    return backend_.get();
  }
  gloam::MachineOptions Options() override {
    gloam::MachineOptions options;
    options.soundCard = false;
    return options;
  }
  // A program that looks at the keyboard and the clock as the games do, in turn.
  int Run(gloam::Machine& machine) override {
    try {
      for (int i = 0; i < kBudget; ++i) {
        machine.TimeOfDayTicks();
        if (i % 13 == 12) {
          machine.WaitForKeyDown();
        } else if (i % 17 == 16) {
          machine.NextLineKey();
        } else {
          machine.PollKey();
        }
      }
    } catch (const gloam::MachineHalt& halt) {
      return halt.status;
    }
    return 0;
  }
  bool StartOutputs(gloam::Machine&) override { return true; }
  bool FinishOutputs(gloam::Machine&) override { return true; }
  std::string RecordingPath() override { return ""; }
  void RecordingFailed(const std::string&, const std::string&) override {}
  void Mismatched(uint64_t, const std::string&, bool) override {}
  void Lost(const std::string&) override {}

 private:
  std::unique_ptr<gloam::HeadlessBackend> backend_;
};

std::vector<ScriptedRelay::Connection> Connections(std::string_view input) {
  std::vector<ScriptedRelay::Connection> connections(1);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (line == "~") {
      if (connections.size() == kMostConnections) break;
      connections.emplace_back();
    } else if (line == "!") {
      connections.back().frames.push_back(ScriptedRelay::kUnreadableFrame);
    } else {
      connections.back().frames.emplace_back(line);
    }
  }
  return connections;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gloam::net;
  ScriptedRelay relay(Connections(std::string_view(reinterpret_cast<const char*>(data), size)));
  std::string error;
  const Patience brief{20ms, 1ms, 1ms};
  auto session = FollowerSession::Open({"127.0.0.1", 7717}, std::string(12, 'H'), true, "fuzz", error, "",
                                       relay.Transport(), brief);
  if (!session) {
    if (error.empty()) std::abort();
    return 0;
  }
  SmallFollower copy;
  gloam::ScriptSteps guest;
  const int status = FollowRoom(*session, copy, guest);
  if (status < 0 || status > 255) std::abort();
  return 0;
}
