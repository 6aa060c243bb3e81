// The operator's side of the relay, on real sockets of 127.0.0.1: the health and the
// metrics on their own address, the log of rooms and refusals, and a relay process
// sent SIGTERM telling its connections before it ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "net/relay_client.h"
#include "protocol/messages.h"
#include "relay/relay_server.h"
#include "relay_test_clients.h"

namespace gloam::net {
namespace {

using namespace std::chrono_literals;
using relay_test::Connect;
using relay_test::HttpGet;
std::optional<Message> Next(RelayClient& client, std::chrono::milliseconds wait = 5s) {
  return relay_test::NextMessage(client, wait);
}

// A metric's value in a scrape, the line that names it exactly (labels included).
std::optional<uint64_t> MetricOf(const std::string& scrape, const std::string& name) {
  std::istringstream lines(scrape);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + " ", 0) == 0) return std::stoull(line.substr(name.size() + 1));
  return std::nullopt;
}

struct Logged {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::string All() {
    std::lock_guard lock(mutex);
    std::string all;
    for (auto& line : lines) all += line + "\n";
    return all;
  }
};

// A room opened, a follower of another program refused and the room joined: the
// scrape shows each, in the text format, and the log has a line for the room and one
// for the refusal, with neither the room's code in full nor a token.
TEST(NetRelayAdmin, TheMetricsAndTheLogShowTheRoomsAndTheRefusals) {
  Logged logged;
  relay::RelayOptions options;
  options.port = 0;
  options.adminAddress = "127.0.0.1";
  options.log = [&logged](const std::string& line) {
    std::lock_guard lock(logged.mutex);
    logged.lines.push_back(line);
  };
  std::string error;
  auto server = relay::RelayServer::Start(options, error);
  ASSERT_TRUE(server) << error;
  ASSERT_NE(server->AdminPort(), 0);
  ASSERT_NE(server->AdminPort(), server->Port());

  auto health = HttpGet(server->AdminPort(), "/health");
  EXPECT_EQ(health.rfind("HTTP/1.1 200", 0), 0u) << health;
  EXPECT_NE(health.find("\r\n\r\nok\n"), std::string::npos) << health;
  EXPECT_EQ(HttpGet(server->AdminPort(), "/nothing").rfind("HTTP/1.1 404", 0), 0u);
  // The players' address has none of it.
  EXPECT_EQ(HttpGet(server->Port(), "/metrics").find("gloamwick_relay_"), std::string::npos);

  auto host = Connect(server->Port());
  ASSERT_TRUE(host);
  host->Send(Encode(HostMessage("mark-a")));
  auto room = Next(*host);
  ASSERT_TRUE(room && room->type == Type::Room);
  auto stranger = Connect(server->Port());
  stranger->Send(Encode(JoinMessage(Type::Join, room->code, "mark-b", 0)));
  auto refused = Next(*stranger);
  ASSERT_TRUE(refused && refused->type == Type::Error && refused->fault == Fault::Mismatch);
  auto guest = Connect(server->Port());
  guest->Send(Encode(JoinMessage(Type::Join, room->code, "mark-a", 0)));
  auto welcome = Next(*guest);
  ASSERT_TRUE(welcome && welcome->type == Type::Welcome);
  ASSERT_TRUE(Next(*host));  // the host is told of its seat: everything is counted by now

  auto scrape = HttpGet(server->AdminPort(), "/metrics");
  EXPECT_NE(scrape.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << scrape;
  EXPECT_EQ(MetricOf(scrape, "gloamwick_relay_rooms_open"), 1u) << scrape;
  EXPECT_EQ(MetricOf(scrape, "gloamwick_relay_rooms_ended"), 0u);
  EXPECT_EQ(MetricOf(scrape, "gloamwick_relay_followers"), 1u);
  EXPECT_EQ(MetricOf(scrape, "gloamwick_relay_connections"), 3u);
  EXPECT_EQ(MetricOf(scrape, "gloamwick_relay_messages_received_total"), 3u);
  EXPECT_EQ(MetricOf(scrape, "gloamwick_relay_messages_sent_total"), 4u);
  EXPECT_GT(*MetricOf(scrape, "gloamwick_relay_received_bytes_total"), 0u);
  EXPECT_GT(*MetricOf(scrape, "gloamwick_relay_sent_bytes_total"), 0u);
  EXPECT_EQ(MetricOf(scrape, "gloamwick_relay_refusals_total{reason=\"mismatch\"}"), 1u);
  EXPECT_EQ(MetricOf(scrape, "gloamwick_relay_refusals_total{reason=\"full\"}"), 0u);
  EXPECT_EQ(MetricOf(scrape, "gloamwick_relay_refusals_total{reason=\"too-many-connections\"}"), 0u);
  EXPECT_TRUE(MetricOf(scrape, "gloamwick_relay_held_bytes"));
  // Each metric is told what it is before its first value.
  for (const char* name : {"gloamwick_relay_rooms_open", "gloamwick_relay_refusals_total", "gloamwick_relay_held_bytes"}) {
    auto help = scrape.find(std::string("# HELP ") + name + " ");
    auto type = scrape.find(std::string("# TYPE ") + name + " ");
    auto value = scrape.find(std::string("\n") + name);
    EXPECT_LT(help, type) << name;
    EXPECT_LT(type, value) << name;
  }

  host->Send(Encode(EndMessage(0)));
  for (int i = 0; i < 100 && MetricOf(HttpGet(server->AdminPort(), "/metrics"), "gloamwick_relay_rooms_ended") != 1u; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(MetricOf(HttpGet(server->AdminPort(), "/metrics"), "gloamwick_relay_rooms_ended"), 1u);

  auto log = logged.All();
  EXPECT_NE(log.find("room " + room->code.substr(0, 4) + "\u2026 opened"), std::string::npos) << log;
  EXPECT_NE(log.find("refused mismatch (127.0.0.1): "), std::string::npos) << log;
  EXPECT_EQ(log.find(room->code), std::string::npos) << log;
  EXPECT_EQ(log.find(room->token), std::string::npos) << log;
  EXPECT_EQ(log.find(welcome->token), std::string::npos) << log;
}

// HTTP requests the players' address refuses are counted by their reason, each with
// the status it was answered; the operator's own address counts none of its own.
TEST(NetRelayAdmin, RefusedRequestsAreCountedByReason) {
  relay::RelayOptions options;
  options.port = 0;
  options.adminAddress = "127.0.0.1";
  std::string error;
  auto server = relay::RelayServer::Start(options, error);
  ASSERT_TRUE(server) << error;
  uint16_t port = server->Port();
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* status;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"another page's upgrade", "GET / HTTP/1.1\r\n" + host + upgrade + "Origin: http://elsewhere.example\r\n\r\n",
       "403", "origin"},
      {"an upgrade on another path", "GET /rooms HTTP/1.1\r\n" + host + upgrade + "\r\n", "404", "not-found"},
      {"a page from a relay that serves none", "GET /index.html HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       "404", "not-found"},
      {"a POST", "POST / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "405", "method"},
      {"a POST with a body", "POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", "405", "method"},
      {"a GET with a body", "GET / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", "400",
       "bad-request"},
      {"no HTTP at all", "HELLO THERE\r\n\r\n", "400", "bad-request"},
      {"a header of 9 KB", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(9000, 'a') + "\r\n\r\n", "431",
       "too-large"},
  };
  std::map<std::string, uint64_t> counted;
  for (const auto& c : cases) {
    auto answer = relay_test::HttpRequest(port, c.request);
    EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status + " ", 0), 0u) << c.what << ": " << answer;
    ++counted[std::string("reason=\"") + c.reason + "\",code=\"" + c.status + "\""];
  }
  // The admin address's own refusals are not the players'.
  EXPECT_EQ(HttpGet(server->AdminPort(), "/nothing").rfind("HTTP/1.1 404", 0), 0u);
  // A WebSocket that comes in is no refusal.
  auto client = Connect(port);
  ASSERT_TRUE(client);

  auto scrape = HttpGet(server->AdminPort(), "/metrics");
  EXPECT_NE(scrape.find("# TYPE gloamwick_relay_http_refusals_total counter\n"), std::string::npos) << scrape;
  size_t series = 0;
  for (const auto& [labels, count] : counted) {
    EXPECT_EQ(MetricOf(scrape, "gloamwick_relay_http_refusals_total{" + labels + "}"), count) << labels << "\n"
                                                                                               << scrape;
    ++series;
  }
  EXPECT_EQ(series, 5u);  // every reason the relay has was met
  // They are requests, not messages: the messages' refusals have none of them.
  EXPECT_EQ(MetricOf(scrape, "gloamwick_relay_refusals_total{reason=\"malformed\"}"), 0u) << scrape;
  EXPECT_EQ(MetricOf(scrape, "gloamwick_relay_refusals_total{reason=\"too-many-connections\"}"), 0u) << scrape;
}

// The relay's own program, sent SIGTERM with three rooms of a host and a guest, on
// one thread and on several (where what the relay says to each connection goes out on
// the connection's own strand): its health says it is stopping or it is gone, everyone
// is told with `full` (which a host and a follower meet as a drop: they come back),
// their connections close, and the program ends with status 0 within its 3 seconds
// and a little; its log says so.
class NetRelayAdminStop : public testing::TestWithParam<int> {};

TEST_P(NetRelayAdminStop, SigtermTellsEveryoneAndEndsTheRelay) {
  std::string program = std::string(GLOAM_BINARY_DIR) + "/src/relay/gloamwick-relay";
  std::string threads = std::to_string(GetParam());
  auto errPath = std::filesystem::temp_directory_path() /
                 ("relay-admin-" + std::to_string(getpid()) + "-" + threads + ".err");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    FILE* err = std::fopen(errPath.c_str(), "w");
    if (err) dup2(fileno(err), 2);
    execl(program.c_str(), program.c_str(), "--listen", "127.0.0.1:0", "--admin-listen", "127.0.0.1:0", "--threads",
          threads.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* said = fdopen(out[0], "r");
  uint16_t port = 0, admin = 0;
  char line[256];
  for (int i = 0; i < 2 && std::fgets(line, sizeof line, said); ++i) {
    std::string text(line);
    auto colon = text.rfind(':');
    auto number = static_cast<uint16_t>(std::stoul(text.substr(colon + 1)));
    (text.find("metrics") != std::string::npos ? admin : port) = number;
  }
  ASSERT_NE(port, 0);
  ASSERT_NE(admin, 0);

  constexpr int kRooms = 3;
  std::vector<std::unique_ptr<RelayClient>> clients;
  std::vector<std::string> codes;
  for (int r = 0; r < kRooms; ++r) {
    auto host = Connect(port);
    ASSERT_TRUE(host);
    host->Send(Encode(HostMessage("mark")));
    auto room = Next(*host);
    ASSERT_TRUE(room && room->type == Type::Room);
    auto guest = Connect(port);
    ASSERT_TRUE(guest);
    guest->Send(Encode(JoinMessage(Type::Join, room->code, "mark", 0)));
    ASSERT_TRUE(Next(*guest));
    ASSERT_TRUE(Next(*host));  // its seat
    codes.push_back(room->code);
    clients.push_back(std::move(host));
    clients.push_back(std::move(guest));
  }

  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  for (auto& client : clients) {
    auto told = Next(*client);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->type, Type::Error);
    EXPECT_EQ(told->fault, Fault::Full);
    EXPECT_NE(told->text.find("stopping"), std::string::npos) << told->text;
    EXPECT_FALSE(client->Receive(5s));
    EXPECT_FALSE(client->Open());
  }
  int status = -1;
  pid_t ended = 0;
  while (ended == 0 && std::chrono::steady_clock::now() - start < 20s) {
    ended = waitpid(pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(20ms);
  }
  auto took = std::chrono::steady_clock::now() - start;
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_EQ(ended, pid) << "the relay did not end within 20 s of SIGTERM";
  EXPECT_LT(took, 5s) << "its bound is 3 s";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::fclose(said);
  std::ifstream err(errPath);
  std::string log((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  std::filesystem::remove(errPath);
  for (const auto& code : codes) {
    EXPECT_NE(log.find("gloamwick-relay: room " + code.substr(0, 4) + "\u2026 opened"), std::string::npos) << log;
    EXPECT_EQ(log.find(code), std::string::npos) << log;
  }
  EXPECT_NE(log.find("gloamwick-relay: stopping: 6 connections told, 3 rooms open"), std::string::npos) << log;
  EXPECT_NE(log.find("gloamwick-relay: stopped (0 connections left unclosed)"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Threads, NetRelayAdminStop, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& info) {
                           return "OnThreads" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace gloam::net
