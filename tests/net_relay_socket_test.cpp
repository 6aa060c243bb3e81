// The relay on a real socket (127.0.0.1, a free port): a host and a guest through the
// client, a frame past every limit, and the page served over HTTP, safely.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "net/relay_client.h"
#include "protocol/messages.h"
#include "relay/page_files.h"
#include "relay/relay_server.h"
#include "relay_test_clients.h"

namespace gloam::net {
namespace {

using namespace std::chrono_literals;
using relay_test::Connect;
using relay_test::HttpGet;
using relay_test::NextMessage;

// Port 0 lets the system pick a free port, so callers must ask the server for it through Port(). A
// failed start is recorded here without ending the test and returns null, so callers assert on the
// result before using it.
std::unique_ptr<relay::RelayServer> StartRelay(std::optional<std::filesystem::path> page = {}) {
  relay::RelayOptions options;
  options.port = 0;
  options.page = std::move(page);
  std::string error;
  auto server = relay::RelayServer::Start(options, error);
  EXPECT_TRUE(server) << error;
  return server;
}

// The next message, decoded; a failure when none comes within five seconds.
Message Next(RelayClient& client) {
  auto m = NextMessage(client);
  EXPECT_TRUE(m) << "no message that can be read: " << client.Reason();
  // An ASSERT cannot be used in a function that returns a value, so after a failure the caller
  // gets a default Message and its own checks go on.
  return m ? *m : Message{};
}

TEST(NetRelaySocket, HostAndGuestMeetThroughTheRelay) {
  auto server = StartRelay();
  ASSERT_TRUE(server);
  auto host = Connect(server->Port());
  host->Send(Encode(HostMessage("Gloamwick-test")));
  Message room = Next(*host);
  ASSERT_EQ(room.type, Type::Room);
  // Sent before the guest has connected, so the guest can only get this step if the relay holds it
  // for those who join later.
  host->Send(Encode(StepMessage(0, std::nullopt, "@clock 12:00:00")));

  auto guest = Connect(server->Port());
  guest->Send(Encode(JoinMessage(Type::Join, room.code, "Gloamwick-test", 0)));
  EXPECT_EQ(Next(*guest).role, Role::Guest);
  EXPECT_EQ(Next(*guest).text, "@clock 12:00:00");
  EXPECT_EQ(Next(*host).type, Type::Seat);
  guest->Send(Encode(KeyMessage("<Esc>")));
  EXPECT_EQ(Next(*host).text, "<Esc>");

  // A frame past the socket's own limit closes that connection and no other.
  auto rude = Connect(server->Port());
  rude->Send(std::string(100000, 'x'));
  // At most fifty waits of 100 ms, about five seconds, for the relay's close to reach this client.
  for (int i = 0; i < 50 && rude->Open(); ++i) rude->Receive(100ms);
  EXPECT_FALSE(rude->Open());
  host->Send(Encode(StepMessage(1, 7u, "@poll a")));
  EXPECT_EQ(Next(*guest).digest, 7u);

  // The guest's connection dropped; the host hears its seat is empty.
  guest->Drop();
  EXPECT_EQ(Next(*host).role, Role::Gone);
}

// On several threads every follower still gets its room's steps in the order they
// were made: one in the room from the start, and one that joins while its host is
// streaming (the steps held, then the live ones: none twice, none missing).
TEST(NetRelaySocket, SeveralThreadsKeepEveryRoomsStreamInOrder) {
  relay::RelayOptions options;
  options.port = 0;
  options.threads = 4;
  std::string error;
  auto server = relay::RelayServer::Start(options, error);
  ASSERT_TRUE(server) << error;
  constexpr int kRooms = 6;
  constexpr uint64_t kSteps = 600;
  struct Ends {
    std::unique_ptr<RelayClient> host, early, late;
    std::string code;
  };
  // Sized once and never grown: the host threads keep references to the elements.
  std::vector<Ends> rooms(kRooms);
  for (auto& r : rooms) {
    r.host = Connect(server->Port());
    r.host->Send(Encode(HostMessage("Gloamwick-test")));
    Message room = Next(*r.host);
    ASSERT_EQ(room.type, Type::Room);
    r.code = room.code;
    r.early = Connect(server->Port());
    r.early->Send(Encode(JoinMessage(Type::Watch, r.code, "Gloamwick-test", 0)));
    // Waiting for the welcome puts this follower in the room before the first step is sent.
    ASSERT_EQ(Next(*r.early).type, Type::Welcome);
  }
  auto stepText = [](uint64_t i) { return "# step " + std::to_string(i); };
  std::vector<std::thread> hosts;
  for (auto& r : rooms)
    hosts.emplace_back([&r, &stepText] {
      for (uint64_t i = 0; i < kSteps; ++i) {
        r.host->Send(Encode(StepMessage(i, std::nullopt, stepText(i))));
        // 600 steps with a pause at every twentieth make 30 pauses, so each host streams for at
        // least 30 ms and the late followers, who start after about 5 ms, can join midway.
        if (i % 20 == 0) std::this_thread::sleep_for(1ms);
      }
    });
  std::this_thread::sleep_for(5ms);
  for (auto& r : rooms) {
    r.late = Connect(server->Port());
    r.late->Send(Encode(JoinMessage(Type::Watch, r.code, "Gloamwick-test", 0)));
  }
  // Joined before the assertions below, since a failed one returns from the test at once and
  // destroying a thread that is still joinable ends the whole process.
  for (auto& h : hosts) h.join();
  for (auto& r : rooms)
    for (RelayClient* follower : {r.early.get(), r.late.get()}) {
      uint64_t next = 0;
      // The ten messages to spare leave room for the welcome, which uses up a turn without moving
      // next, and keep the loop finite.
      for (uint64_t n = 0; next < kSteps && n < kSteps + 10; ++n) {
        Message m = Next(*follower);
        if (m.type == Type::Welcome) continue;
        ASSERT_EQ(m.type, Type::Step);
        // With next at 42, a second step 41 fails here as a repeat and a step 43 as a gap.
        ASSERT_EQ(m.seq, next);
        ASSERT_EQ(m.text, stepText(next));
        ++next;
      }
      EXPECT_EQ(next, kSteps);
    }
}

TEST(NetRelaySocket, UnreachableRelayIsToldInOneSentence) {
  uint16_t port;
  {
    auto server = StartRelay();
    ASSERT_TRUE(server);
    // The server is destroyed at the end of this block, which leaves a port number that was just
    // in use and now has no listener.
    port = server->Port();
  }
  std::string error;
  auto client = RelayClient::Connect({"127.0.0.1", port}, 2s, error);
  EXPECT_FALSE(client);
  EXPECT_NE(error.find("cannot reach the relay 127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
}

TEST(NetRelaySocket, ServesThePageAndNothingBesideIt) {
  auto root = std::filesystem::path(GLOAM_BINARY_DIR) / "net-page-test";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "page");
  // Each temporary stream closes at the end of its statement, so the contents are on disk before
  // the server is asked for them.
  std::ofstream(root / "page" / "index.html") << "<p>the page</p>";
  std::ofstream(root / "page" / "gloamwick.js") << "var x;";
  std::ofstream(root / "secret.txt") << "not for you";
  // The link's own path lies inside the page folder and has no dots to give it away; only
  // following it shows that its target is outside.
  std::filesystem::create_symlink(root / "secret.txt", root / "page" / "link.txt");

  auto server = StartRelay(root / "page");
  ASSERT_TRUE(server);
  std::string index = HttpGet(server->Port(), "/");
  EXPECT_NE(index.find("200 OK"), std::string::npos) << index;
  EXPECT_NE(index.find("text/html"), std::string::npos);
  EXPECT_NE(index.find("<p>the page</p>"), std::string::npos);
  // The query must be dropped before the file is looked up and its type chosen from the ending
  // .js.
  EXPECT_NE(HttpGet(server->Port(), "/gloamwick.js?v=1").find("text/javascript"), std::string::npos);
  // Here %2e%2e is the escaped form of two dots, so a check made before decoding would miss it.
  for (const char* bad : {"/../secret.txt", "/%2e%2e/secret.txt", "/link.txt", "/.hidden", "//etc/passwd",
                          "/nothing.html", "/page/../../secret.txt"}) {
    std::string answer = HttpGet(server->Port(), bad);
    EXPECT_NE(answer.find("404"), std::string::npos) << bad << ": " << answer;
    EXPECT_EQ(answer.find("not for you"), std::string::npos) << bad;
  }
  EXPECT_TRUE(relay::PageFile(root / "page", "/index.html"));
  // The same file without the leading slash is refused: a request path must begin with one.
  EXPECT_FALSE(relay::PageFile(root / "page", "index.html"));
}

}  // namespace
}  // namespace gloam::net
