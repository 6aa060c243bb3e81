// The real host and follower (their sessions, their backends, the one follow loop) on
// the headless backend, through relays in this process: the loopback relay that runs
// the relay's own rules, and a scripted one that sends what a faulty or hostile relay
// might. Each fault of the stream plays out in milliseconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <sstream>
#include <thread>

#include "backends/headless/headless_backend.h"
#include "backends/headless/headless_machine.h"
#include "host/environment.h"
#include "host/run_program.h"
#include "machine/wave_file.h"
#include "net/host_backend.h"
#include "net/state_digest.h"
#include "net/room_run.h"
#include "net_loopback.h"
#include "test_pictures.h"

namespace gloam::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::Type;

constexpr char kCompat[] = "gloamwick-test-1";
const net::RelayAddress kHere{"127.0.0.1", 7717};
// The sessions' patience, short: a minute of coming back is a fifth of a second here.
const net::Patience kBrief{200ms, 1ms, 1ms};

// The program's data: plain pictures and a short sound for each of the program's, in
// a folder that lasts as long as the tests.
const fs::path& Data() {
  static TempFolder folder;
  static bool written = [] {
    WriteAllPlainPictureSets(folder.Path());
    const uint32_t samples = 110;
    const auto header = PcmWaveHeader(1, 11025, 8, samples);
    std::string wave(header.begin(), header.end());
    for (uint32_t i = 0; i < samples; ++i) wave += static_cast<char>(i % 2 ? 0xA0 : 0x60);
    for (const char* name : {"hah.dat", "theme.dat", "wind.dat", "rumble.dat", "worse.dat", "scream.dat",
                             "butch.dat", "empty.dat", "bang.dat"})
      std::ofstream(folder.Path() / name, std::ios::binary) << wave;
    return true;
  }();
  (void)written;
  return folder.Path();
}

// What the screen shows, as the stream's digests hash it.
uint64_t ScreenDigest(Machine& machine) { return net::StateDigest().Of(machine.screen(), {}); }

// The machine as the program's own copies make it, the sound card named in the
// environment.
MachineOptions TheMachine() {
  MachineOptions options;
  options.dataFolder = Data();
  options.environment = ProgramEnvironment(options.soundCardPort, options.soundCardDma);
  return options;
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TestHost final : public net::HostCopy {
 public:
  MachineOptions Options() override {
    return TheMachine();
  }
  int Run(Machine& machine) override { return RunProgram(machine); }
  bool StartOutputs(Machine& machine, KeyRecorder::LineListener stream) override {
    auto recorder = KeyRecorder::Unwritten();
    recorder->Listen([this, stream](const std::string& line) {
      // The lines written after the run (keys no input point took) are not the stream's.
      if (!finishing_) lines.push_back(line);
      std::string why;
      auto step = ParseScriptLine(line, why);
      if (step && step->TypesKeys()) ++keyed;
      stream(line);
    });
    machine.Record(std::move(recorder));
    return true;
  }
  bool FinishOutputs(Machine& machine) override {
    finishing_ = true;
    machine.EndRecording();
    screen = ScreenDigest(machine);
    return true;
  }

  std::vector<std::string> lines;
  uint64_t screen = 0;
  std::atomic<int> keyed{0};  // steps that typed keys, so far

 private:
  bool finishing_ = false;
};

class TestFollower final : public net::FollowerCopy {
 public:
  explicit TestFollower(fs::path recording) : recording_(std::move(recording)) {}
  SteppedBackend* Backend(double startTimeOfDay, std::string&) override {
    HeadlessOptions options;
    options.startTimeOfDay = startTimeOfDay;
    options.idleLimit = std::numeric_limits<double>::infinity();
    backend_ = std::make_unique<HeadlessBackend>(std::move(options));
    return backend_.get();
  }
  MachineOptions Options() override {
    return TheMachine();
  }
  int Run(Machine& machine) override { return RunProgram(machine); }
  bool StartOutputs(Machine&) override { return true; }
  bool FinishOutputs(Machine& machine) override {
    screen = ScreenDigest(machine);
    return true;
  }
  std::string RecordingPath() override { return recording_.string(); }
  void RecordingFailed(const std::string&, const std::string& why) override { lost = "recording: " + why; }
  void Mismatched(uint64_t, const std::string& why, bool) override { mismatches.push_back(why); }
  // Said, as the program's own copy says it.
  void Lost(const std::string& why) override {
    lost = why;
    net::Say(why);
  }

  uint64_t screen = 0;
  std::string lost;
  std::vector<std::string> mismatches;

 private:
  fs::path recording_;
  std::unique_ptr<HeadlessBackend> backend_;
};

// The host's visit: the sound card on, the intro's sounds cut short (the clock read
// at each), and out of the game at the menu.
const std::vector<std::string> kToMenu = {"y", "<Esc>", "<Esc>", "<Esc>"};
const std::vector<std::string> kVisit = {"y", "<Esc>", "<Esc>", "<Esc>", "q"};

struct HostRun {
  int status = -1;
  std::vector<std::string> lines;
  uint64_t screen = 0;
};

// A host's run through `relay` on a thread of its own, from an open session.
class Host {
 public:
  Host(net::Transport transport, std::vector<std::string> script) : script_(std::move(script)) {
    std::string error;
    session_ = net::HostSession::Open(kHere, kCompat, error, std::move(transport));
    EXPECT_TRUE(session_) << error;
  }
  const std::string& Code() const { return session_->Code(); }
  int Keyed() const { return copy_.keyed; }
  void Start() {
    thread_ = std::thread([this] {
      HeadlessOptions options;
      options.steps = ParseSteps(script_);
      HeadlessBackend backend(std::move(options));
      run_.status = net::HostRoom(*session_, backend, copy_);
      run_.lines = copy_.lines;
      run_.screen = copy_.screen;
    });
  }
  HostRun Finish() {
    if (thread_.joinable()) thread_.join();
    return run_;
  }
  ~Host() { Finish(); }

 private:
  std::vector<std::string> script_;
  std::unique_ptr<net::HostSession> session_;
  TestHost copy_;
  HostRun run_;
  std::thread thread_;
};

struct FollowerRun {
  int status = -1;
  std::vector<std::string> recording;
  uint64_t screen = 0;
  std::string lost;
  std::vector<std::string> mismatches;
  std::string said;  // its standard error
  double seconds = 0;
};

FollowerRun Follow(net::Transport transport, const std::string& code, bool watch = true,
                   std::vector<std::string> guest = {}) {
  TempFolder folder;
  FollowerRun run;
  const auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  std::string error;
  auto session = net::FollowerSession::Open(kHere, code, watch, kCompat, error, "", std::move(transport), kBrief);
  if (!session) {
    run.said = ::testing::internal::GetCapturedStderr();
    run.lost = error;
    return run;
  }
  TestFollower copy(folder.Path() / "follower.rec");
  ScriptSteps steps(ParseSteps(guest));
  run.status = net::FollowRoom(*session, copy, steps);
  run.said = ::testing::internal::GetCapturedStderr();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.recording = ReadLines(folder.Path() / "follower.rec");
  run.screen = copy.screen;
  run.lost = copy.lost;
  run.mismatches = copy.mismatches;
  return run;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The host's visit played once through the loopback relay, and the stream a watcher
// who came after its end was sent: the frames after `welcome`.
struct Recorded {
  HostRun host;
  std::vector<std::string> stream;
};

const Recorded& Visit() {
  static const Recorded recorded = [] {
    Recorded r;
    LoopbackRelay relay;
    Host host(relay.Transport(), kVisit);
    host.Start();
    r.host = host.Finish();
    std::string error;
    auto client = relay.Transport()(kHere, 1s, error);
    client->Send(net::Encode(net::JoinMessage(Type::Watch, host.Code(), kCompat, 0)));
    while (auto text = client->Receive(1s)) {
      if (text->find(" welcome ") != std::string::npos) continue;
      r.stream.push_back(*text);
      if (text->find(" end ") != std::string::npos) break;
    }
    return r;
  }();
  return recorded;
}

std::string Welcome() { return net::Encode(net::WelcomeMessage(net::Role::Watcher, 1, std::string(32, 'a'))); }

bool IsStep(const std::string& frame, uint64_t seq) {
  return frame.rfind("GW/2 step " + std::to_string(seq) + " ", 0) == 0;
}

// The stream as the relay sends it to a follower that comes with FROM steps, and
// without the message of step `skipped`.
std::vector<std::string> StreamFrom(uint64_t from, std::optional<uint64_t> skipped = std::nullopt) {
  const auto& all = Visit().stream;
  std::vector<std::string> frames = {Welcome()};
  size_t begin = 0;
  if (from > 0) {
    while (begin < all.size() && !IsStep(all[begin], from - 1)) ++begin;
    ++begin;
  }
  for (size_t i = begin; i < all.size(); ++i)
    if (!skipped || !IsStep(all[i], *skipped)) frames.push_back(all[i]);
  return frames;
}

TEST(FollowerStream, TheVisitRecordedHasEveryKindOfMessage) {
  const Recorded& r = Visit();
  ASSERT_EQ(r.host.status, 0);
  std::string lines;
  for (const auto& line : r.host.lines) lines += line + "\n";
  ASSERT_GT(r.host.lines.size(), 4u) << lines;
  for (const char* kind : {" step ", " polls ", " clock ", " end "})
    EXPECT_GT(std::count_if(r.stream.begin(), r.stream.end(),
                            [&](const std::string& f) { return f.find(kind) != std::string::npos; }),
              0)
        << kind;
}

// A follower in the room as the host plays, its connection cut as the relay sends it
// a message of each kind: it comes back, from where it was, and ends with the host's
// status, recording and screen.
TEST(FollowerStream, ADroppedConnectionAtEachKindOfMessageComesBackWithTheSameVisit) {
  struct Case {
    const char* what;
    Type type;
    int nth;
  };
  const Case cases[] = {{"the first step", Type::Step, 1},
                        {"the fourth step", Type::Step, 4},
                        {"the first count of polls", Type::Polls, 1},
                        {"the second readings of the clock", Type::Clock, 2},
                        {"the end", Type::End, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackRelay relay;
    relay.CutAt(c.type, c.nth);
    Host host(relay.Transport(), kVisit);
    std::thread follower;
    FollowerRun run;
    follower = std::thread([&] { run = Follow(relay.Transport(), host.Code()); });
    // The watcher is in before the host plays: the stream reaches it live.
    while (relay.Connections() < 2) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(5ms);
    host.Start();
    HostRun hostRun = host.Finish();
    follower.join();
    EXPECT_EQ(relay.Cuts(), 1);
    EXPECT_GE(relay.Connections(), 3);
    EXPECT_EQ(run.status, hostRun.status) << run.lost << run.said;
    EXPECT_EQ(run.recording, hostRun.lines);
    EXPECT_EQ(run.screen, hostRun.screen);
    EXPECT_TRUE(run.mismatches.empty());
  }
}

// The host plays to the menu; the guest, a round trip behind, types the `q` that ends
// the game there, and both keep the same recording.
TEST(FollowerStream, AHostAndAGuestPlayThroughTheLoopbackRelayToOneRecording) {
  LoopbackRelay relay;
  Host host(relay.Transport(), kToMenu);
  FollowerRun run;
  host.Start();
  // The guest comes once the host is at the menu (as a player would, who was given
  // the code), and its copy types the `q` where it has caught up with the host.
  while (host.Keyed() < 4) std::this_thread::sleep_for(1ms);
  std::thread guest([&] { run = Follow(relay.Transport(), host.Code(), false, {"q"}); });
  HostRun hostRun = host.Finish();
  guest.join();
  ASSERT_EQ(hostRun.status, 0);
  EXPECT_EQ(run.status, 0) << run.lost << run.said;
  EXPECT_EQ(run.recording, hostRun.lines);
  EXPECT_EQ(run.screen, hostRun.screen);
  EXPECT_TRUE(run.mismatches.empty());
  ASSERT_FALSE(hostRun.lines.empty());
  EXPECT_NE(hostRun.lines.back().find('q'), std::string::npos) << hostRun.lines.back();
}

// What a relay sends a follower, faulty or hostile, and how the follower ends: at
// once, with the host's status, or with status 5 and one line.
TEST(FollowerStream, FaultsOfTheStreamEndTheFollowerAsTheyShould) {
  const std::string tooMany = "GW/2 polls 1 18446744073709551615";
  const auto& stream = Visit().stream;
  auto with = [](std::vector<std::string> frames, size_t at, std::vector<std::string> more) {
    frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
    return frames;
  };
  using Connection = ScriptedRelay::Connection;
  struct Case {
    const char* what;
    std::vector<Connection> connections;
    int status;
    bool hostsVisit;       // the follower's recording and screen are the host's
    const char* said;      // a line it says ("": none of its own)
    int connectionsMade;   // 0: not checked
  };
  const int kLostStatus = net::kRoomUnreachable;
  const Case cases[] = {
      {"an end before any step, then the connection closed", {{{Welcome(), "GW/2 end 255"}}}, 255, false, "", 1},
      {"an end before any step, the connection held open", {{{Welcome(), "GW/2 end 7"}, true}}, 7, false, "", 1},
      {"one count of polls past any run's, in the stream", {{with(StreamFrom(0), 2, {tooMany})}}, 0, true, "", 1},
      {"counts of polls past any run's, over and over",
       {{{Welcome(), stream[0], tooMany, tooMany, tooMany}, true}}, kLostStatus, false,
       "keeps sending what this copy cannot read", 1},
      {"a frame that is no message after welcome, at every connection",
       std::vector<Connection>(6, Connection{{Welcome(), ScriptedRelay::kUnreadableFrame}}), kLostStatus, false,
       "keeps sending what this copy cannot read", 3},
      {"messages of no protocol after welcome",
       {{{Welcome(), "GW/2 nonsense", "hello", "GW/3 end 0", stream[0]}, true}}, kLostStatus, false,
       "keeps sending what this copy cannot read", 1},
      {"a gap in the steps, then the stream again from where it broke",
       {{StreamFrom(0, 2)}, {StreamFrom(2)}}, 0, true, "", 2},
      {"a gap in the steps at every connection",
       {{StreamFrom(0, 2)}, {StreamFrom(2, 2)}, {StreamFrom(2, 2)}, {StreamFrom(2, 2)}}, kLostStatus, false,
       "keeps sending what this copy cannot read", 3},
      {"the host gone and back again, said once each",
       {{with(with(StreamFrom(0), 3, {"GW/2 host-state gone", "GW/2 host-state gone"}), 6, {"GW/2 host-state back"})}},
       0, true, "the host is gone; waiting for it to come back", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRelay relay(c.connections);
    FollowerRun run = Follow(relay.Transport(), std::string(12, 'H'));
    EXPECT_EQ(run.status, c.status) << run.lost << "\n" << run.said;
    EXPECT_LT(run.seconds, 5.0);
    if (c.connectionsMade) {
      EXPECT_EQ(relay.Connections(), c.connectionsMade);
    }
    if (c.hostsVisit) {
      EXPECT_EQ(run.recording, Visit().host.lines);
      EXPECT_EQ(run.screen, Visit().host.screen);
      EXPECT_TRUE(run.mismatches.empty());
    }
    if (*c.said) {
      EXPECT_EQ(Count(run.said, c.said), 1u) << run.said;
    }
    if (std::string(c.said).find("gone") != std::string::npos) {
      EXPECT_EQ(Count(run.said, "the host is back"), 1u) << run.said;
    }
    if (c.status == kLostStatus) {
      // One line: why it gave up, and nothing said of coming back meanwhile.
      EXPECT_EQ(Count(run.said, "\n"), 1u) << run.said;
      EXPECT_EQ(Count(run.said, "lost the relay"), 0u) << run.said;
    }
  }
}

// An end before any step: the run ends at once with the host's status and the
// outputs of an empty visit (an empty recording; the first screen).
TEST(FollowerStream, AnEndBeforeAnyStepEndsAtOnceWithAnEmptyVisit) {
  ScriptedRelay relay({{{Welcome(), "GW/2 end 3"}}});
  FollowerRun run = Follow(relay.Transport(), std::string(12, 'H'));
  EXPECT_EQ(run.status, 3);
  EXPECT_TRUE(run.recording.empty());
  EXPECT_TRUE(run.lost.empty()) << run.lost;
  EXPECT_LT(run.seconds, 1.0);
  EXPECT_EQ(run.said, "");
}

// A follower that comes back after a gap asks for the stream from the step it lacks.
TEST(FollowerStream, AGapIsAskedForAgainFromTheStepMissing) {
  ScriptedRelay relay({{StreamFrom(0, 2)}, {StreamFrom(2)}});
  FollowerRun run = Follow(relay.Transport(), std::string(12, 'H'));
  EXPECT_EQ(run.status, 0) << run.said;
  std::vector<std::string> joins;
  for (const std::string& sent : relay.Sent())
    if (sent.rfind("GW/2 watch ", 0) == 0) joins.push_back(sent);
  ASSERT_EQ(joins.size(), 2u);
  // GW/2 watch CODE COMPAT FROM [TOKEN]
  auto from = [](const std::string& join) {
    std::istringstream words(join);
    std::string word;
    for (int i = 0; i < 5; ++i) words >> word;
    return word;
  };
  EXPECT_EQ(from(joins[0]), "0") << joins[0];
  EXPECT_EQ(from(joins[1]), "2") << joins[1];
}

// Counts of polls past what a run can poll are no message: a host's is refused by the
// relay, and never reaches the followers.
TEST(FollowerStream, CountsOfPollsPastAnyRunsAreRefused) {
  net::Fault fault;
  std::string why;
  EXPECT_TRUE(net::Decode("GW/2 polls 1 " + std::to_string(net::kMostPolls), fault, why));
  EXPECT_FALSE(net::Decode("GW/2 polls 1 " + std::to_string(net::kMostPolls + 1), fault, why));
  EXPECT_EQ(fault, net::Fault::Malformed);
  EXPECT_FALSE(net::Decode("GW/2 polls 1 18446744073709551615", fault, why));

  relay::Rooms rooms;
  std::vector<relay::Outgoing> out;
  rooms.Opened(1, "127.0.0.1", 0);
  rooms.Opened(2, "127.0.0.1", 0);
  rooms.Received(1, net::Encode(net::HostMessage(kCompat)), 0, out);
  ASSERT_EQ(out.size(), 1u);
  net::Fault f;
  auto room = net::Decode(out[0].text, f, why);
  ASSERT_TRUE(room && room->type == Type::Room);
  rooms.Received(2, net::Encode(net::JoinMessage(Type::Watch, room->code, kCompat, 0)), 0, out);
  rooms.Received(1, net::Encode(net::StepMessage(0, std::nullopt, "@clock 12:00:00")), 0, out);
  out.clear();
  rooms.Received(1, "GW/2 polls 1 18446744073709551615", 0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].conn, 1u);
  EXPECT_NE(out[0].text.find("error malformed"), std::string::npos) << out[0].text;
}

}  // namespace
}  // namespace gloam::testing

namespace gloam::testing {
namespace {

// The keys a follower sent the scripted relay, in order.
std::vector<std::string> KeysSent(const ScriptedRelay& relay) {
  std::vector<std::string> keys;
  for (const std::string& sent : relay.Sent())
    if (sent.rfind("GW/2 key ", 0) == 0) keys.push_back(sent.substr(9));
  return keys;
}

// A guest's keys typed while its connection is down are kept, and go to the host in
// the order typed once it is back; past the bound they are dropped, and it is said.
TEST(FollowerStream, KeysTypedWhileTheConnectionIsDownGoOnceItIsBack) {
  const std::string guest = net::Encode(net::WelcomeMessage(net::Role::Guest, 1, std::string(32, 'a')));
  for (size_t typed : {size_t{3}, net::FollowerSession::kHeldKeysMost + 5}) {
    SCOPED_TRACE(typed);
    // The first connection closes after its welcome; the second finds no room yet (a
    // relay started again before its host is back); the third is in.
    const std::string noRoom = net::Encode(net::ErrorMessage(net::Fault::NoRoom, "no room has that code"));
    ScriptedRelay relay({{{guest}}, {{noRoom}}, {{guest}, true}});
    ::testing::internal::CaptureStderr();
    std::string error;
    auto session =
        net::FollowerSession::Open(kHere, std::string(12, 'H'), false, kCompat, error, "", relay.Transport(), kBrief);
    ASSERT_TRUE(session) << error;
    for (int i = 0; i < 100 && relay.Connections() < 2; ++i) session->Pump(std::chrono::milliseconds(5));
    // Every key is typed while the connection is down.
    for (size_t k = 0; k < typed; ++k) session->SendKey(std::string(1, static_cast<char>('a' + k % 26)));
    for (int i = 0; i < 400 && relay.Connections() < 3; ++i) session->Pump(std::chrono::milliseconds(5));
    // The try that connected ends on its own thread: its welcome is taken at a look
    // soon after.
    const size_t kept = std::min(typed, net::FollowerSession::kHeldKeysMost);
    for (int i = 0; i < 100 && KeysSent(relay).size() < kept; ++i) session->Pump(std::chrono::milliseconds(5));
    session->Pump(std::chrono::milliseconds(5));
    const std::string said = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> keys = KeysSent(relay);
    ASSERT_EQ(keys.size(), kept) << said;
    for (size_t k = 0; k < kept; ++k) EXPECT_EQ(keys[k], std::string(1, static_cast<char>('a' + k % 26)));
    EXPECT_EQ(Count(said, "went to the host"), 1u) << said;
    EXPECT_EQ(Count(said, "are dropped until it is back"), typed > kept ? 1u : 0u) << said;
  }
}

// A try to come back that hangs (a path gone silent holds the connect for its whole
// timeout) holds the follower's game no longer than a look: every Pump returns at once
// while it is under way, the keys typed meanwhile are held, and they go in order once
// the try gets in.
TEST(FollowerStream, AFollowerComingBackOnAHangingPathGoesOnPlaying) {
  const std::string guest = net::Encode(net::WelcomeMessage(net::Role::Guest, 1, std::string(32, 'a')));
  // The first connection closes after its welcome; the second is in, once let through.
  ScriptedRelay relay({{{guest}}, {{guest}, true}});
  std::atomic<int> tries{0};
  std::atomic<bool> hanging{false};
  std::promise<void> letThrough;
  std::shared_future<void> gate = letThrough.get_future().share();
  net::Transport scripted = relay.Transport();
  net::Transport transport = [&, gate](const net::RelayAddress& address, std::chrono::milliseconds timeout,
                                       std::string& error) {
    if (++tries == 2) {
      hanging = true;
      // Never past the test's bound, whatever the session does meanwhile.
      gate.wait_for(3s);
    }
    return scripted(address, timeout, error);
  };
  ::testing::internal::CaptureStderr();
  std::string error;
  net::Patience patient = kBrief;
  patient.comeBackFor = 10s;  // longer than the hang
  auto session = net::FollowerSession::Open(kHere, std::string(12, 'H'), false, kCompat, error, "", transport, patient);
  ASSERT_TRUE(session) << error;
  // Every look the game takes, timed.
  auto longest = std::chrono::steady_clock::duration::zero();
  auto look = [&] {
    auto before = std::chrono::steady_clock::now();
    session->Pump(0ms);
    longest = std::max(longest, std::chrono::steady_clock::now() - before);
  };
  for (int i = 0; i < 1000 && !hanging; ++i) look();
  ASSERT_TRUE(hanging);
  // A second of the game's looks while the connect hangs, a key typed every tenth.
  std::vector<std::string> typed;
  auto nextKey = std::chrono::steady_clock::now();
  for (auto until = nextKey + 1s; std::chrono::steady_clock::now() < until;) {
    look();
    if (std::chrono::steady_clock::now() >= nextKey) {
      typed.push_back(std::string(1, static_cast<char>('a' + typed.size())));
      session->SendKey(typed.back());
      nextKey += 100ms;
    }
  }
  EXPECT_LT(longest, 100ms) << "a look took " << std::chrono::duration<double>(longest).count() << " s";
  EXPECT_TRUE(KeysSent(relay).empty());
  letThrough.set_value();
  for (int i = 0; i < 200 && KeysSent(relay).size() < typed.size(); ++i) session->Pump(5ms);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(session->Lost()) << session->LostWhy();
  EXPECT_EQ(KeysSent(relay), typed) << said;
  EXPECT_EQ(Count(said, "went to the host"), 1u) << said;
}

// While the relay says the host is away (it refuses keys then), a guest's keys are held
// as while its own connection is down, and go in order once the host is back; a key
// the relay refused all the same (it found the host gone before it could say so) is
// said to the player.
TEST(FollowerStream, KeysTypedWhileTheHostIsAwayGoOnceItIsBack) {
  const std::string guest = net::Encode(net::WelcomeMessage(net::Role::Guest, 1, std::string(32, 'a')));
  ScriptedRelay relay({{{guest}, true}});
  ::testing::internal::CaptureStderr();
  std::string error;
  auto session =
      net::FollowerSession::Open(kHere, std::string(12, 'H'), false, kCompat, error, "", relay.Transport(), kBrief);
  ASSERT_TRUE(session) << error;
  session->SendKey("a");
  relay.Push(net::Encode(net::ErrorMessage(net::Fault::NotAllowed, "the host is away; the key was not typed")));
  relay.Push(net::Encode(net::HostStateMessage(false)));
  for (int i = 0; i < 5; ++i) session->Pump(2ms);
  for (const char* key : {"b", "c", "d"}) session->SendKey(key);
  for (int i = 0; i < 5; ++i) session->Pump(2ms);
  EXPECT_EQ(KeysSent(relay), std::vector<std::string>{"a"});
  relay.Push(net::Encode(net::HostStateMessage(true)));
  for (int i = 0; i < 5; ++i) session->Pump(2ms);
  session->SendKey("e");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(KeysSent(relay), (std::vector<std::string>{"a", "b", "c", "d", "e"})) << said;
  EXPECT_EQ(Count(said, "the relay says: the host is away; the key was not typed"), 1u) << said;
  EXPECT_EQ(Count(said, "the 3 key(s) typed meanwhile went to the host"), 1u) << said;
}

// Keys held while the host was away go at once when it is back; when its run ended
// meanwhile the relay refuses each alike, and the player hears it once, not a line a key.
TEST(FollowerStream, ARunOfTheSameRefusalIsSaidOnce) {
  const std::string guest = net::Encode(net::WelcomeMessage(net::Role::Guest, 1, std::string(32, 'a')));
  ScriptedRelay relay({{{guest}, true}});
  ::testing::internal::CaptureStderr();
  std::string error;
  auto session =
      net::FollowerSession::Open(kHere, std::string(12, 'H'), false, kCompat, error, "", relay.Transport(), kBrief);
  ASSERT_TRUE(session) << error;
  for (int i = 0; i < 6; ++i) relay.Push(net::Encode(net::ErrorMessage(net::Fault::NotAllowed, "the host's run is over")));
  for (int i = 0; i < 5; ++i) session->Pump(2ms);
  relay.Push(net::Encode(net::HostStateMessage(false)));
  relay.Push(net::Encode(net::HostStateMessage(true)));
  relay.Push(net::Encode(net::ErrorMessage(net::Fault::NotAllowed, "the host's run is over")));
  for (int i = 0; i < 5; ++i) session->Pump(2ms);
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Once for the first run, and once again after the host came and went.
  EXPECT_EQ(Count(said, "the relay says: the host's run is over"), 2u) << said;
}

}  // namespace
}  // namespace gloam::testing

namespace gloam::testing {
namespace {

size_t PingsIn(const std::vector<std::string>& sent) {
  return static_cast<size_t>(
      std::count_if(sent.begin(), sent.end(), [](const std::string& s) { return s.rfind("GW/2 ping ", 0) == 0; }));
}

// The round trip, through the relay's own rules: the host's is to the relay, a
// follower's to the host, which answers as it looks at the network; one that takes its
// time makes the follower's longer. None of it reaches the stream.
TEST(FollowerStream, TheRoundTripIsTheRelaysForTheHostAndTheHostsForAFollower) {
  relay::RelayLimits limits;
  limits.pingsPerSecond = limits.pingBurst = 1000;  // the sessions here ping every 20 ms
  LoopbackRelay relay(limits);
  net::Patience quick = kBrief;
  quick.pingEvery = 20ms;
  std::string error;
  auto host = net::HostSession::Open(kHere, kCompat, error, relay.Transport(), quick);
  ASSERT_TRUE(host) << error;
  auto follower = net::FollowerSession::Open(kHere, host->Code(), false, kCompat, error, "", relay.Transport(), quick);
  ASSERT_TRUE(follower) << error;
  std::vector<int> hostTrips, followerTrips;
  host->OnRoundTrip([&](int ms) { hostTrips.push_back(ms); });
  follower->OnRoundTrip([&](int ms) { followerTrips.push_back(ms); });
  for (int i = 0; i < 500 && (hostTrips.size() < 3 || followerTrips.size() < 3); ++i) {
    host->NextKey(1ms);
    follower->Pump(1ms);
  }
  ASSERT_GE(hostTrips.size(), 3u);
  ASSERT_GE(followerTrips.size(), 3u);
  for (int ms : hostTrips) EXPECT_TRUE(ms >= 0 && ms < 1000) << ms;
  for (int ms : followerTrips) EXPECT_TRUE(ms >= 0 && ms < 1000) << ms;

  // The host looks away for 60 ms: the follower hears nothing meanwhile, then a round
  // trip that long.
  const size_t before = followerTrips.size();
  const auto away = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - away < 60ms) follower->Pump(5ms);
  EXPECT_EQ(followerTrips.size(), before);
  for (int i = 0; i < 200 && followerTrips.size() == before; ++i) {
    host->NextKey(1ms);
    follower->Pump(1ms);
  }
  ASSERT_GT(followerTrips.size(), before);
  EXPECT_GE(followerTrips[before], 40);
  EXPECT_TRUE(follower->Lines().empty());
  EXPECT_EQ(follower->HostPolls(), 0u);
  EXPECT_FALSE(host->NextKey(0ms));
}

// What a session asks and is told of the round trip where a relay answers at once, a
// host never answers (one from before the measure, behind a relay that hands it the
// pings), a relay from before the measure refuses pings as no message, or the host is
// away: it stops asking after three unanswered or one refusal, says nothing of it, and
// plays on.
TEST(FollowerStream, ASessionStopsAskingForTheRoundTripWherePingsAreNotAnswered) {
  using Connection = ScriptedRelay::Connection;
  auto answerPings = [](const std::string& sent) -> std::vector<std::string> {
    if (sent.rfind("GW/2 ping ", 0) != 0) return {};
    return {"GW/2 pong " + sent.substr(10)};
  };
  auto refusePings = [](const std::string& sent) -> std::vector<std::string> {
    if (sent.rfind("GW/2 ping ", 0) != 0) return {};
    return {net::Encode(net::ErrorMessage(net::Fault::Malformed, "no message type is called that"))};
  };
  const std::string room = net::Encode(net::RoomMessage(std::string(12, 'H'), std::string(32, 'b')));
  struct Case {
    const char* what;
    bool host;
    std::function<std::vector<std::string>(const std::string&)> answers;
    std::vector<std::string> after;  // frames after the first answer
    bool measured;
    size_t pings;  // 0: at least three
  };
  const Case cases[] = {
      {"a follower, pings answered", false, answerPings, {}, true, 0},
      {"a host, pings answered", true, answerPings, {}, true, 0},
      {"a follower whose host never answers", false, nullptr, {}, false, 3},
      {"a host whose relay never answers", true, nullptr, {}, false, 3},
      {"a follower at a relay that refuses pings", false, refusePings, {}, false, 1},
      {"a host at a relay that refuses pings", true, refusePings, {}, false, 1},
      {"a follower whose host is away", false, answerPings, {"GW/2 host-state gone"}, false, 0},
  };
  net::Patience quick = kBrief;
  quick.pingEvery = 10ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> frames = {c.host ? room : Welcome()};
    frames.insert(frames.end(), c.after.begin(), c.after.end());
    ScriptedRelay relay({Connection{frames, true, c.answers}});
    std::vector<int> trips;
    ::testing::internal::CaptureStderr();
    std::string error;
    std::unique_ptr<net::HostSession> host;
    std::unique_ptr<net::FollowerSession> follower;
    if (c.host) {
      host = net::HostSession::Open(kHere, kCompat, error, relay.Transport(), quick);
      ASSERT_TRUE(host) << error;
      host->OnRoundTrip([&](int ms) { trips.push_back(ms); });
    } else {
      follower =
          net::FollowerSession::Open(kHere, std::string(12, 'H'), true, kCompat, error, "", relay.Transport(), quick);
      ASSERT_TRUE(follower) << error;
      follower->OnRoundTrip([&](int ms) { trips.push_back(ms); });
    }
    // Twenty times the pings' spacing.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 200ms) {
      if (host) host->NextKey(2ms);
      else follower->Pump(2ms);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    const size_t pings = PingsIn(relay.Sent());
    if (c.measured) {
      EXPECT_GE(trips.size(), 5u);
      // Every ping answered, but one that may still be on its way.
      EXPECT_LE(pings - trips.size(), 1u);
    } else {
      EXPECT_TRUE(trips.empty());
      EXPECT_EQ(pings, c.pings);
    }
    if (c.after.empty()) {
      EXPECT_EQ(said, "");
    }
    if (follower) {
      EXPECT_FALSE(follower->Lost()) << follower->LostWhy();
    }
  }
}

}  // namespace
}  // namespace gloam::testing
