// The relay against strangers, on real sockets of 127.0.0.1 (and 127.0.0.2, another
// address of this machine): a descriptor table filled with silent connections, an
// address that takes more than its share, readers that never read, frames that are not
// the protocol's, and requests to the page that are refused with an answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "net/relay_client.h"
#include "protocol/messages.h"
#include "relay/relay_server.h"
#include "relay/rooms.h"
#include "relay_test_clients.h"

namespace gloam::net {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif


using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using relay_test::Connect;
std::optional<Message> Next(RelayClient& client, std::chrono::milliseconds wait = 5s) {
  return relay_test::NextMessage(client, wait);
}

// A TCP connection of our own, from a loopback address of our choosing, that writes
// what it is given and reads what comes: a stranger's client, with no manners.
class Raw {
 public:
  Raw(uint16_t port, const char* from = "127.0.0.1", int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Raw() {
    if (fd_ >= 0) close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool Connected() const { return connected_; }
  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // What comes within `wait`; stops early at the end of the stream, or once `until`
  // has come.
  std::string Read(std::chrono::milliseconds wait, std::string_view until = {}) {
    auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
      if (!until.empty() && got_.find(until) != std::string::npos) break;
      pollfd p{fd_, POLLIN, 0};
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
      char buffer[65536];
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ended_ = true;
        break;
      }
      got_.append(buffer, static_cast<size_t>(n));
    }
    return got_;
  }
  // Whether the relay closed this connection within `wait` (what it sent before is read
  // and dropped).
  bool ClosedWithin(std::chrono::milliseconds wait) {
    auto deadline = Clock::now() + wait;
    while (!ended_ && Clock::now() < deadline) {
      Read(50ms);
      got_.clear();
    }
    return ended_;
  }
  std::string& Got() { return got_; }

  // The WebSocket handshake on `path`, with more header lines; the answer's status line.
  std::string Upgrade(uint16_t port, std::string_view path = "/", std::string_view more = {}) {
    std::ostringstream request;
    request << "GET " << path << " HTTP/1.1\r\nHost: 127.0.0.1:" << port
            << "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            << "Sec-WebSocket-Version: 13\r\n"
            << more << "\r\n";
    Write(request.str());
    Read(5s, "\r\n\r\n");
    size_t end = got_.find("\r\n\r\n");
    std::string answer = got_.substr(0, got_.find("\r\n"));
    got_.erase(0, end == std::string::npos ? got_.size() : end + 4);
    return answer;
  }
  // One frame as a client sends it (masked, with a mask of zeros).
  void Frame(int opcode, std::string_view payload, bool fin = true) {
    std::string frame;
    frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
    if (payload.size() < 126) {
      frame += static_cast<char>(0x80 | payload.size());
    } else {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(payload.size() >> 8);
      frame += static_cast<char>(payload.size() & 0xff);
    }
    frame += std::string(4, '\0');
    frame += payload;
    Write(frame);
  }
  void Text(std::string_view message) { Frame(1, message); }
  // The next text frame the relay sends, within five seconds (empty where none, or
  // where a close frame comes).
  std::string NextText() {
    auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
      int opcode = 0;
      std::string payload;
      if (TakeFrame(opcode, payload)) {
        if (opcode == 1) return payload;
        if (opcode == 8) return "";
        continue;
      }
      size_t had = got_.size();
      Read(100ms);
      if (ended_ && got_.size() == had) return "";
    }
    return "";
  }
  // Every text frame the relay sends within `wait`, each ping answered with its pong
  // as a client's WebSocket does by itself, and nothing else sent: a quiet peer that is
  // there. Stops early at the end of the stream.
  std::vector<std::string> TextsAnsweringPings(std::chrono::milliseconds wait) {
    std::vector<std::string> texts;
    auto deadline = Clock::now() + wait;
    while (!ended_ && Clock::now() < deadline) {
      int opcode = 0;
      std::string payload;
      while (TakeFrame(opcode, payload)) {
        if (opcode == 1) texts.push_back(payload);
        if (opcode == 9) {
          Frame(10, payload);
          ++pongs_;
        }
      }
      Read(50ms);
    }
    return texts;
  }
  bool Ended() const { return ended_; }
  int Pongs() const { return pongs_; }

 private:
  // The first whole frame read and not yet taken (a server's: not masked).
  bool TakeFrame(int& opcode, std::string& payload) {
    if (got_.size() < 2) return false;
    size_t length = static_cast<unsigned char>(got_[1]) & 0x7f, at = 2;
    if (length == 126) {
      if (got_.size() < 4) return false;
      length = static_cast<size_t>(static_cast<unsigned char>(got_[2]) << 8 | static_cast<unsigned char>(got_[3]));
      at = 4;
    }
    if (got_.size() < at + length) return false;
    opcode = got_[0] & 0x0f;
    payload = got_.substr(at, length);
    got_.erase(0, at + length);
    return true;
  }

  int pongs_ = 0;
  int fd_ = -1;
  bool connected_ = false;
  bool ended_ = false;
  std::string got_;
};

std::optional<Message> DecodeText(const std::string& text) {
  Fault fault;
  std::string why;
  return Decode(text, fault, why);
}

std::unique_ptr<relay::RelayServer> Start(relay::RelayOptions options) {
  options.port = 0;
  std::string error;
  auto server = relay::RelayServer::Start(options, error);
  EXPECT_TRUE(server) << error;
  return server;
}

// A host that opens a room through the client: its code, or empty when refused.
std::string OpenRoom(RelayClient& host) {
  host.Send(Encode(HostMessage("Gloamwick-test")));
  auto m = Next(host);
  return m && m->type == Type::Room ? m->code : "";
}

size_t ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
  return 0;
}

// The relay in a process of its own with a descriptor table of `descriptors`, silent
// connections closed after `silentSeconds`; its pid and port. Killed by the caller.
std::pair<pid_t, uint16_t> RelayWithFewDescriptors(rlim_t descriptors, double silentSeconds) {
  int pipes[2];
  if (pipe(pipes) != 0) return {-1, 0};
  pid_t pid = fork();
  if (pid == 0) {
    close(pipes[0]);
    rlimit limit{descriptors, descriptors};
    setrlimit(RLIMIT_NOFILE, &limit);
    relay::RelayOptions options;
    options.port = 0;
    options.silentSeconds = silentSeconds;
    options.connectionsPerAddress = 0;
    std::string error;
    auto server = relay::RelayServer::Start(options, error);
    uint16_t port = server ? server->Port() : 0;
    (void)!write(pipes[1], &port, sizeof port);
    for (;;) pause();
  }
  close(pipes[1]);
  uint16_t port = 0;
  (void)!read(pipes[0], &port, sizeof port);
  close(pipes[0]);
  return {pid, port};
}

double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Out of descriptors, the relay refuses what waits (closed at once, long before any
// connection could be silent for long enough to go) rather than trying again in a
// loop; the silent connections that fill its table go at their deadline; and a real
// host gets a room while the flood's connections are still open at their end.
TEST(NetRelayGuard, ASilentFloodOfConnectionsLeavesRoomForARealHost) {
  // The address checker's runtime needs descriptors of its own (it tells memory that
  // can be read through a pipe), and takes a full table for a fault of the program.
  if (kSanitized) GTEST_SKIP() << "a full descriptor table is the address checker's fault too";
  constexpr int kTable = 64, kFlood = 120;
  auto [pid, port] = RelayWithFewDescriptors(kTable, 4);
  ASSERT_GT(pid, 0);
  ASSERT_NE(port, 0);
  double before = CpuSeconds(pid);
  std::vector<std::unique_ptr<Raw>> flood;
  for (int i = 0; i < kFlood; ++i) flood.push_back(std::make_unique<Raw>(port));
  std::this_thread::sleep_for(1s);
  int refused = 0;
  for (auto& raw : flood) refused += raw->ClosedWithin(10ms);
  EXPECT_GE(refused, kFlood - kTable);
  EXPECT_LE(refused, kFlood - kTable / 2);  // the ones the table holds wait for their deadline
  int dropped = 0;
  for (auto& raw : flood) dropped += raw->ClosedWithin(8s);
  EXPECT_EQ(dropped, kFlood);
  std::string code;
  for (auto deadline = Clock::now() + 10s; code.empty() && Clock::now() < deadline;) {
    std::string error;
    auto host = RelayClient::Connect({"127.0.0.1", port}, 2s, error);
    if (host) code = OpenRoom(*host);
  }
  EXPECT_FALSE(code.empty()) << "no room for a real host after the flood";
  std::printf("relay's processor over the flood: %.2f s\n", CpuSeconds(pid) - before);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A connection that opens a WebSocket and says nothing is closed as a silent TCP one
// is; one that speaks stays.
TEST(NetRelayGuard, ASilentWebSocketGoesAndOneThatSpeaksStays) {
  relay::RelayOptions options;
  options.silentSeconds = 0.5;
  auto server = Start(options);
  ASSERT_TRUE(server);
  Raw silent(server->Port());
  EXPECT_EQ(silent.Upgrade(server->Port()), "HTTP/1.1 101 Switching Protocols");
  auto host = Connect(server->Port());
  EXPECT_FALSE(OpenRoom(*host).empty());
  EXPECT_TRUE(silent.ClosedWithin(3s));
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(host->Open());
}

// A connection the relay hears nothing from (a host whose path went silent: its
// socket stays open and never answers the relay's pings) is closed within the relay's
// quietSeconds, and the room's rules for a dropped host follow: its followers are told
// it is gone, and its seat is kept for it to come back to. A follower that sends
// nothing but answers every ping stays as long as it likes.
TEST(NetRelayGuard, AConnectionThatAnswersNothingGoesAndAQuietOneThatAnswersStays) {
  relay::RelayOptions options;
  options.quietSeconds = 1;
  auto server = Start(options);
  ASSERT_TRUE(server);
  uint16_t port = server->Port();
  Raw host(port);
  ASSERT_EQ(host.Upgrade(port), "HTTP/1.1 101 Switching Protocols");
  host.Text(Encode(HostMessage("Gloamwick-test")));
  auto room = DecodeText(host.NextText());
  ASSERT_TRUE(room && room->type == Type::Room);
  host.Text(Encode(StepMessage(0, std::nullopt, "@clock 12:00:00")));
  auto silentSince = Clock::now();

  auto guest = Connect(port);
  guest->Send(Encode(JoinMessage(Type::Join, room->code, "Gloamwick-test", 0)));
  ASSERT_EQ(Next(*guest)->role, Role::Guest);
  Raw quiet(port);
  ASSERT_EQ(quiet.Upgrade(port), "HTTP/1.1 101 Switching Protocols");
  quiet.Text(Encode(JoinMessage(Type::Watch, room->code, "Gloamwick-test", 0)));

  // The host's socket is never read from again: nothing answers the relay's ping. The
  // watcher answers its own all along.
  std::vector<std::string> texts;
  std::optional<Message> told;
  while (!told && Clock::now() - silentSince < 3s) {
    auto m = Next(*guest, 50ms);
    if (m && m->type == Type::HostState) told = m;
    for (auto& text : quiet.TextsAnsweringPings(10ms)) texts.push_back(text);
  }
  ASSERT_TRUE(told) << "the guest was never told the host is gone";
  EXPECT_EQ(told->text, "gone");
  auto took = Clock::now() - silentSince;
  EXPECT_LE(took, 1500ms) << "a host silent for " << std::chrono::duration<double>(took).count() << " s";
  EXPECT_TRUE(host.ClosedWithin(500ms));

  // The quiet watcher, which answers pings and says nothing, is still there three
  // figures on, and heard that the host went.
  for (auto& text : quiet.TextsAnsweringPings(3s)) texts.push_back(text);
  EXPECT_FALSE(quiet.Ended());
  EXPECT_GE(quiet.Pongs(), 2);
  EXPECT_NE(std::find(texts.begin(), texts.end(), Encode(HostStateMessage(false))), texts.end());

  // The host's seat was kept: it comes back with its token, and its followers hear it.
  auto back = Connect(port);
  back->Send(Encode(RehostMessage(room->code, room->token, "Gloamwick-test")));
  auto resume = Next(*back);
  ASSERT_TRUE(resume);
  EXPECT_EQ(resume->type, Type::Resume);
  texts = quiet.TextsAnsweringPings(500ms);
  EXPECT_NE(std::find(texts.begin(), texts.end(), Encode(HostStateMessage(true))), texts.end());
}

// Per address: a fifth connection of an address held to four is refused at once,
// another address's is not, and a connection that goes gives its place back.
TEST(NetRelayGuard, AnAddressHoldsItsShareOfConnectionsAndRooms) {
  relay::RelayOptions options;
  options.connectionsPerAddress = 4;
  options.limits.roomsPerAddress = 2;
  auto server = Start(options);
  ASSERT_TRUE(server);
  uint16_t port = server->Port();
  {
    std::vector<std::unique_ptr<Raw>> four;
    for (int i = 0; i < 4; ++i) four.push_back(std::make_unique<Raw>(port));
    std::this_thread::sleep_for(100ms);
    Raw fifth(port), other(port, "127.0.0.2");
    EXPECT_TRUE(fifth.ClosedWithin(2s));
    EXPECT_FALSE(other.ClosedWithin(300ms));
    for (auto& raw : four) EXPECT_FALSE(raw->ClosedWithin(10ms));
  }
  std::this_thread::sleep_for(100ms);
  // Two rooms from this address, not three; another address still opens one.
  auto first = Connect(port), second = Connect(port), third = Connect(port);
  EXPECT_FALSE(OpenRoom(*first).empty());
  EXPECT_FALSE(OpenRoom(*second).empty());
  third->Send(Encode(HostMessage("Gloamwick-test")));
  auto refused = Next(*third);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->type, Type::Error);
  EXPECT_EQ(refused->fault, Fault::Full);
  Raw elsewhere(port, "127.0.0.2");
  EXPECT_EQ(elsewhere.Upgrade(port), "HTTP/1.1 101 Switching Protocols");
  elsewhere.Text(Encode(HostMessage("Gloamwick-test")));
  EXPECT_EQ(elsewhere.NextText().rfind("GW/2 room ", 0), 0u);
}

// Followers that never read are dropped once what waits for them passes the relay's
// share for sending, before the bound; a follower that reads gets every step, in order.
TEST(NetRelayGuard, ReadersThatNeverReadAreDroppedBeforeTheBound) {
  relay::RelayOptions options;
  options.memoryBytes = 16u << 20;
  auto server = Start(options);
  ASSERT_TRUE(server);
  uint16_t port = server->Port();
  auto host = Connect(port);
  std::string code = OpenRoom(*host);
  ASSERT_FALSE(code.empty());
  std::vector<std::unique_ptr<Raw>> stuck;
  for (int i = 0; i < 6; ++i) {
    stuck.push_back(std::make_unique<Raw>(port, "127.0.0.1", 4096));
    ASSERT_EQ(stuck.back()->Upgrade(port), "HTTP/1.1 101 Switching Protocols");
    stuck.back()->Text(Encode(JoinMessage(Type::Watch, code, "Gloamwick-test", 0)));
  }
  auto reader = Connect(port);
  reader->Send(Encode(JoinMessage(Type::Watch, code, "Gloamwick-test", 0)));
  ASSERT_EQ(Next(*reader)->type, Type::Welcome);
  constexpr uint64_t kSteps = 4000;
  std::string line(3900, 'x');
  size_t most = 0;
  std::thread sending([&] {
    for (uint64_t i = 0; i < kSteps; ++i) {
      host->Send(Encode(StepMessage(i, std::nullopt, "# " + std::to_string(i) + line)));
      if (i % 100 == 0) most = std::max(most, server->HeldBytes());
    }
  });
  uint64_t next = 0;
  while (next < kSteps) {
    auto m = Next(*reader);
    ASSERT_TRUE(m) << "step " << next << " never came";
    ASSERT_EQ(m->type, Type::Step);
    ASSERT_EQ(m->seq, next);
    ++next;
  }
  sending.join();
  for (auto& raw : stuck) EXPECT_TRUE(raw->ClosedWithin(5s));
  EXPECT_LE(most, options.memoryBytes);
  // Once they are gone, nothing waits to be sent: what is held is the stream kept.
  std::this_thread::sleep_for(200ms);
  EXPECT_LE(server->HeldBytes(), relay::RelayLimits{}.maxStreamBytes);
  std::printf("held at most %.1f MiB of a bound of %.0f MiB\n", most / 1048576.0, options.memoryBytes / 1048576.0);
}

// Rooms that go give their memory back: the bytes the relay counts go to nothing, and
// the process's own size comes down (printed, for the figures of docs/network.md;
// GLOAM_RELAY_ROOMS and GLOAM_RELAY_ROOM_KIB make the measurement larger).
TEST(NetRelayGuard, RoomsThatGoGiveTheirMemoryBack) {
  const char* roomsText = std::getenv("GLOAM_RELAY_ROOMS");
  const char* kibText = std::getenv("GLOAM_RELAY_ROOM_KIB");
  size_t rooms = roomsText ? std::strtoul(roomsText, nullptr, 10) : 24;
  size_t kib = kibText ? std::strtoul(kibText, nullptr, 10) : 1024;
  relay::RelayOptions options;
  options.memoryBytes = std::max<size_t>(256u << 20, rooms * kib * 1024 * 3);
  options.limits.roomsPerAddress = 0;
  options.limits.keepSeconds = 1;
  options.connectionsPerAddress = 0;
  auto server = Start(options);
  ASSERT_TRUE(server);
  size_t start = ResidentKiB();
  std::string line(3900, 'x');
  size_t steps = kib * 1024 / 3950;
  // The hosts stay till every room is full, so that none goes before the others.
  std::vector<std::unique_ptr<RelayClient>> hosts;
  for (size_t r = 0; r < rooms; ++r) {
    hosts.push_back(Connect(server->Port()));
    ASSERT_FALSE(OpenRoom(*hosts.back()).empty());
    for (size_t i = 0; i < steps; ++i) hosts.back()->Send(Encode(StepMessage(i, std::nullopt, "# " + line)));
  }
  for (auto deadline = Clock::now() + 60s; server->HeldBytes() < rooms * steps * 3900 && Clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  size_t full = ResidentKiB();
  size_t held = server->HeldBytes();
  EXPECT_GE(held, rooms * steps * 3900);
  for (auto& host : hosts) host->Send(Encode(EndMessage(0)));
  auto deadline = Clock::now() + 10s;
  while (server->HeldBytes() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server->HeldBytes(), 0u);
  std::this_thread::sleep_for(1500ms);  // the next tick gives the memory back
  size_t after = ResidentKiB();
  std::printf("%zu rooms of %zu KiB: held %.1f MiB; resident %zu MiB at the start, %zu with the rooms, %zu after\n",
              rooms, kib, held / 1048576.0, start / 1024, full / 1024, after / 1024);
  // The address checker's allocator keeps what is freed for a while, to catch a use
  // after it: there the relay's own count says what it gave back.
  if (!kSanitized) {
    EXPECT_LT(after, full);
  }
}

// The bound on what the rooms keep, on its own: past three quarters of it no room
// opens, and past all of it a stream goes on live unkept, a late joiner refused `full`.
TEST(NetRelayGuard, RoomsStopOpeningAndKeepingAtTheBound) {
  relay::RelayLimits limits;
  limits.maxHeldBytes = 100 * 1024;
  relay::Rooms rooms(limits);
  std::vector<relay::Outgoing> out;
  auto last = [&out] {
    Fault fault;
    std::string why;
    auto m = Decode(out.back().text, fault, why);
    return m ? *m : Message{};
  };
  rooms.Opened(1, "10.0.0.1", 0);
  rooms.Received(1, Encode(HostMessage("Gloamwick-test")), 0, out);
  std::string code = last().code;
  std::string line(3900, 'x');
  uint64_t seq = 0;
  while (rooms.HeldBytes() < limits.maxHeldBytes / 4 * 3) rooms.Received(1, Encode(StepMessage(seq++, 7u, line)), 0, out);
  rooms.Opened(2, "10.0.0.2", 0);
  rooms.Received(2, Encode(HostMessage("Gloamwick-test")), 0, out);
  EXPECT_EQ(last().fault, Fault::Full);
  for (int i = 0; i < 20; ++i) rooms.Received(1, Encode(StepMessage(seq++, 7u, line)), 0, out);
  EXPECT_LE(rooms.HeldBytes(), limits.maxHeldBytes);
  rooms.Opened(3, "10.0.0.3", 0);
  rooms.Received(3, Encode(JoinMessage(Type::Watch, code, "Gloamwick-test", 0)), 0, out);
  EXPECT_EQ(out.back().conn, 3u);
  EXPECT_EQ(last().fault, Fault::Full);
}

// Only one text frame is a message: a binary frame and a message in pieces (thousands
// of them) are refused with `malformed` and the connection is closed; a ping between
// two messages is no piece of either.
TEST(NetRelayGuard, OnlyOneTextFrameIsAMessage) {
  auto server = Start({});
  ASSERT_TRUE(server);
  uint16_t port = server->Port();
  std::string host = Encode(HostMessage("Gloamwick-test"));
  struct Case {
    const char* what;
    std::function<void(Raw&)> send;
    bool refused;
  };
  std::vector<Case> cases = {
      {"one text frame", [&](Raw& raw) { raw.Text(host); }, false},
      {"a ping, then one text frame",
       [&](Raw& raw) {
         raw.Frame(9, "hello");
         raw.Text(host);
       },
       false},
      {"a binary frame", [&](Raw& raw) { raw.Frame(2, host); }, true},
      {"two pieces",
       [&](Raw& raw) {
         raw.Frame(1, host.substr(0, 5), false);
         raw.Frame(0, host.substr(5));
       },
       true},
      {"three thousand pieces",
       [&](Raw& raw) {
         raw.Frame(1, host.substr(0, 1), false);
         for (int i = 0; i < 2998; ++i) raw.Frame(0, "", false);
         raw.Frame(0, host.substr(1));
       },
       true},
  };
  for (const auto& c : cases) {
    Raw raw(port);
    ASSERT_EQ(raw.Upgrade(port), "HTTP/1.1 101 Switching Protocols") << c.what;
    c.send(raw);
    std::string answer = raw.NextText();
    if (c.refused) {
      EXPECT_EQ(answer.rfind("GW/2 error malformed a message is one text frame", 0), 0u) << c.what << ": " << answer;
      EXPECT_EQ(raw.NextText(), "") << c.what << ": the relay's close";
    } else {
      EXPECT_EQ(answer.rfind("GW/2 room ", 0), 0u) << c.what << ": " << answer;
    }
  }
}

// The page's server answers what it refuses, HEAD as GET, and lets WebSocket
// upgrades in only at the rooms' path, from no origin (a program), the relay's own
// page or an origin it was told of.
TEST(NetRelayGuard, ThePageAnswersWhatItRefuses) {
  auto root = std::filesystem::path(GLOAM_BINARY_DIR) / "net-guard-page";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  std::ofstream(root / "index.html") << "<p>the page</p>";
  std::ofstream(root / "manifest.webmanifest") << "{}";
  relay::RelayOptions options;
  options.page = root;
  options.allowOrigins = {"https://party.example/"};
  auto server = Start(options);
  ASSERT_TRUE(server);
  uint16_t port = server->Port();
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    std::vector<std::string> wanted;  // in the answer
    std::vector<std::string> unwanted;
  };
  std::vector<Case> cases = {
      {"a POST with a body", "POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello",
       {"HTTP/1.1 405 ", "Allow: GET, HEAD", "Connection: close"},
       {}},
      {"a POST with none", "POST / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", {"HTTP/1.1 405 "}, {}},
      {"a header of 9 KB", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(9000, 'a') + "\r\n\r\n",
       {"HTTP/1.1 431 "},
       {}},
      {"a chunked GET", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       {"HTTP/1.1 400 "},
       {}},
      {"no HTTP at all", "HELLO THERE\r\n\r\n", {"HTTP/1.1 400 "}, {}},
      {"HEAD", "HEAD /index.html HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       {"HTTP/1.1 200 ", "Cache-Control: no-cache", "X-Content-Type-Options: nosniff", "Content-Length: 15"},
       {"the page"}},
      {"GET", "GET /index.html HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       {"HTTP/1.1 200 ", "Cache-Control: no-cache", "X-Content-Type-Options: nosniff", "<p>the page</p>"},
       {}},
      {"the manifest", "GET /manifest.webmanifest HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       {"Content-Type: application/manifest+json"},
       {}},
  };
  for (const auto& c : cases) {
    Raw raw(port);
    raw.Write(c.request);
    std::string answer;
    for (auto deadline = Clock::now() + 3s; Clock::now() < deadline;) {
      answer = raw.Read(100ms);
      if (answer.find("\r\n\r\n") != std::string::npos && (c.wanted.back().rfind("<", 0) != 0 ||
                                                          answer.find(c.wanted.back()) != std::string::npos))
        break;
    }
    for (const auto& w : c.wanted) EXPECT_NE(answer.find(w), std::string::npos) << c.what << ": " << answer.substr(0, 300);
    for (const auto& u : c.unwanted) EXPECT_EQ(answer.find(u), std::string::npos) << c.what;
  }
  struct Upgrade {
    const char* what;
    std::string path, more, status;
  };
  std::string own = "http://127.0.0.1:" + std::to_string(port);
  std::vector<Upgrade> upgrades = {
      {"a program (no origin)", "/", "", "HTTP/1.1 101 Switching Protocols"},
      {"the relay's own page", "/", "Origin: " + own + "\r\n", "HTTP/1.1 101 Switching Protocols"},
      {"its own page behind a proxy", "/", "Origin: https://127.0.0.1:" + std::to_string(port) + "\r\n",
       "HTTP/1.1 101 Switching Protocols"},
      {"an origin named", "/?x=1", "Origin: https://party.example\r\n", "HTTP/1.1 101 Switching Protocols"},
      {"another page", "/", "Origin: http://evil.example\r\n", "HTTP/1.1 403 Forbidden"},
      {"a page with no origin of its own", "/", "Origin: null\r\n", "HTTP/1.1 403 Forbidden"},
      {"another path", "/rooms", "", "HTTP/1.1 404 Not Found"},
      {"a file's path", "/index.html", "Origin: " + own + "\r\n", "HTTP/1.1 404 Not Found"},
  };
  for (const auto& u : upgrades) {
    Raw raw(port);
    EXPECT_EQ(raw.Upgrade(port, u.path, u.more), u.status) << u.what;
  }
}

// A relay behind a proxy it trusts (127.0.0.2 here) holds its per-address limits to the
// players the proxy names in X-Forwarded-For: two players each have their own share of
// connections, and one player's guesses lock out that player alone. From an address it
// does not trust the header is nothing: the connection is its own address's.
TEST(NetRelayGuard, ATrustedProxyNamesItsPlayersAndNoOneElseDoes) {
  relay::RelayOptions options;
  options.connectionsPerAddress = 2;
  options.limits.failedJoinsPerMinute = 3;
  options.trustedProxies = {"127.0.0.2"};
  auto server = Start(options);
  ASSERT_TRUE(server);
  uint16_t port = server->Port();
  auto forwarded = [](const char* player) { return std::string("X-Forwarded-For: ") + player + "\r\n"; };
  constexpr const char* kUp = "HTTP/1.1 101 Switching Protocols";
  {
    // Untrusted: two connections naming two players are both 127.0.0.1's, and its
    // third is refused as it comes, whatever it names.
    Raw a(port), b(port);
    EXPECT_EQ(a.Upgrade(port, "/", forwarded("10.0.0.1")), kUp);
    EXPECT_EQ(b.Upgrade(port, "/", forwarded("10.0.0.2")), kUp);
    Raw c(port);
    EXPECT_TRUE(c.ClosedWithin(2s));
  }
  {
    // Trusted: each player named has a share of two; the third of one player is
    // refused at its upgrade while the other's still comes in.
    std::vector<std::unique_ptr<Raw>> held;
    for (const char* player : {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.2"}) {
      held.push_back(std::make_unique<Raw>(port, "127.0.0.2"));
      EXPECT_EQ(held.back()->Upgrade(port, "/", forwarded(player)), kUp) << player;
    }
    Raw third(port, "127.0.0.2");
    EXPECT_EQ(third.Upgrade(port, "/", forwarded("10.0.0.1")), "HTTP/1.1 429 Too Many Requests");
    Raw other(port, "127.0.0.2");
    EXPECT_EQ(other.Upgrade(port, "/", forwarded("10.0.0.3")), kUp);
    // Both count as connections refused for their address's share: the one closed as
    // it came, and the one refused at its upgrade.
    EXPECT_EQ(server->Stats().connectionsRefused, 2u);
  }
  std::this_thread::sleep_for(200ms);
  // A room to guess at; one player behind the proxy guesses past the limit and is
  // refused even the right code, another behind the same proxy is not.
  auto host = Connect(port);
  std::string code = OpenRoom(*host);
  ASSERT_FALSE(code.empty());
  std::string wrong = code == "HHHHHHHHHHHH" ? "KKKKKKKKKKKK" : "HHHHHHHHHHHH";
  auto faultOf = [](const std::string& text) {
    Fault fault;
    std::string why;
    auto m = Decode(text, fault, why);
    return m && m->type == Type::Error ? m->fault : Fault::Malformed;
  };
  Raw guesser(port, "127.0.0.2"), player(port, "127.0.0.2");
  ASSERT_EQ(guesser.Upgrade(port, "/", forwarded("10.0.0.7")), kUp);
  ASSERT_EQ(player.Upgrade(port, "/", forwarded("10.0.0.8")), kUp);
  for (int i = 0; i < options.limits.failedJoinsPerMinute; ++i) {
    guesser.Text(Encode(JoinMessage(Type::Join, wrong, "Gloamwick-test", 0)));
    EXPECT_EQ(faultOf(guesser.NextText()), Fault::NoRoom);
  }
  guesser.Text(Encode(JoinMessage(Type::Join, code, "Gloamwick-test", 0)));
  EXPECT_EQ(faultOf(guesser.NextText()), Fault::SlowDown);
  player.Text(Encode(JoinMessage(Type::Join, wrong, "Gloamwick-test", 0)));
  EXPECT_EQ(faultOf(player.NextText()), Fault::NoRoom);
  player.Text(Encode(JoinMessage(Type::Join, code, "Gloamwick-test", 0)));
  EXPECT_EQ(player.NextText().rfind("GW/2 welcome ", 0), 0u);
}

// The page's bytes: the copy compressed at build time where the browser takes it (and
// the file itself where it does not, or where the copy is older than the file), with
// validators a reload is answered 304 by, and a year's keeping for names with a digest.
TEST(NetRelayGuard, ThePageIsSentCompressedAndReloadsAreAnswered304) {
  auto root = std::filesystem::path(GLOAM_BINARY_DIR) / "net-page-bytes";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  std::string script;
  for (int i = 0; i < 400; ++i) script += "console.log('line " + std::to_string(i % 7) + "');\n";
  std::ofstream(root / "page.js") << script;
  std::ofstream(root / "gloamwick.0123456789abcdef.wasm") << "\0asm";
  std::ofstream(root / "stale.js") << "new";
  std::ofstream(root / "stale.js.gz") << "old";
  std::filesystem::last_write_time(root / "stale.js.gz",
                                   std::filesystem::last_write_time(root / "stale.js") - std::chrono::hours(1));
  ASSERT_EQ(std::system(("gzip -9 -n -k " + (root / "page.js").string()).c_str()), 0);
  relay::RelayOptions options;
  options.page = root;
  auto server = Start(options);
  ASSERT_TRUE(server);
  uint16_t port = server->Port();
  // One request on a connection of its own: the answer's head and body.
  auto ask = [port](std::string line, std::string more) {
    Raw raw(port);
    raw.Write(line + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + more + "\r\n");
    std::string got;
    for (auto deadline = Clock::now() + 3s; Clock::now() < deadline;) {
      got = raw.Read(100ms);
      size_t end = got.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      auto length = got.find("Content-Length: ");
      size_t want = length == std::string::npos || line.rfind("HEAD", 0) == 0 || got.rfind("HTTP/1.1 304", 0) == 0
                        ? 0
                        : std::stoul(got.substr(length + 16));
      if (got.size() >= end + 4 + want) break;
    }
    size_t end = std::min(got.find("\r\n\r\n"), got.size());
    return std::pair{got.substr(0, end + 2), got.substr(std::min(end + 4, got.size()))};
  };
  auto header = [](const std::string& head, const std::string& name) {
    size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
  };

  auto [gzHead, gzBody] = ask("GET /page.js", "Accept-Encoding: gzip, deflate, br;q=0\r\n");
  EXPECT_EQ(gzHead.rfind("HTTP/1.1 200 ", 0), 0u) << gzHead;
  EXPECT_EQ(header(gzHead, "Content-Encoding"), "gzip");
  EXPECT_EQ(header(gzHead, "Vary"), "Accept-Encoding");
  EXPECT_EQ(header(gzHead, "Cache-Control"), "no-cache");
  EXPECT_LT(gzBody.size(), script.size() / 4);
  {
    auto packed = root / "answer.gz";
    std::ofstream(packed, std::ios::binary) << gzBody;
    FILE* unpacked = popen(("gzip -dc " + packed.string()).c_str(), "r");
    ASSERT_TRUE(unpacked);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, unpacked)) > 0;) text.append(buffer, n);
    EXPECT_EQ(pclose(unpacked), 0);
    EXPECT_EQ(text, script);
  }
  std::string etag = header(gzHead, "ETag"), modified = header(gzHead, "Last-Modified");
  EXPECT_FALSE(etag.empty());
  EXPECT_NE(modified.find(" GMT"), std::string::npos);

  struct Case {
    const char* what;
    std::string line, more, status, encoding, body;
  };
  std::vector<Case> cases = {
      {"no Accept-Encoding", "GET /page.js", "", "200", "", script},
      {"gzip refused", "GET /page.js", "Accept-Encoding: gzip;q=0, identity\r\n", "200", "", script},
      {"any coding", "HEAD /page.js", "Accept-Encoding: *\r\n", "200", "gzip", ""},
      {"a reload by tag", "GET /page.js", "Accept-Encoding: gzip\r\nIf-None-Match: \"x\", " + etag + "\r\n", "304",
       "gzip", ""},
      {"a reload by date", "GET /page.js", "Accept-Encoding: gzip\r\nIf-Modified-Since: " + modified + "\r\n",
       "304", "gzip", ""},
      {"another copy's tag", "GET /page.js", "If-None-Match: " + etag + "\r\n", "200", "", script},
      {"a tag that changed wins over the date", "GET /page.js",
       "Accept-Encoding: gzip\r\nIf-None-Match: \"old\"\r\nIf-Modified-Since: " + modified + "\r\n", "200",
       "gzip", ""},
      {"a copy older than its file", "GET /stale.js", "Accept-Encoding: gzip\r\n", "200", "", "new"},
  };
  for (const auto& c : cases) {
    auto [head, body] = ask(c.line, c.more);
    EXPECT_EQ(head.substr(9, 3), c.status) << c.what << ": " << head;
    EXPECT_EQ(header(head, "Content-Encoding"), c.encoding) << c.what;
    if (!c.body.empty()) {
      EXPECT_EQ(body, c.body) << c.what;
    }
    if (c.status == "304") {
      EXPECT_TRUE(body.empty()) << c.what;
    }
  }
  auto [wasm, _] = ask("HEAD /gloamwick.0123456789abcdef.wasm", "");
  EXPECT_EQ(header(wasm, "Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(header(wasm, "Content-Type"), "application/wasm");
  EXPECT_FALSE(header(wasm, "ETag").empty());
  EXPECT_EQ(header(wasm, "Vary"), "");
}

}  // namespace
}  // namespace gloam::net
