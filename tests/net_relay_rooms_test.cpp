// The relay's rules, without a network: rooms, seats, the stream kept for late
// joiners, and what bad input gets.
#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/messages.h"
#include "relay/rooms.h"

namespace gloam::relay {
namespace {

using net::Fault;
using net::Role;
using net::Type;

const std::string kCompat = "Gloamwick-1.0+test";

// Rooms with connections that remember what was sent to each.
class NetRelayRooms : public ::testing::Test {
 protected:
  std::map<ConnId, std::vector<net::Message>> inbox;
  std::map<ConnId, bool> closed;
  double now = 0;
  RelayLimits limits;
  std::unique_ptr<Rooms> rooms = std::make_unique<Rooms>(limits);

  void Reset(RelayLimits l) {
    limits = l;
    rooms = std::make_unique<Rooms>(limits);
  }
  void Deliver(std::vector<Outgoing>& out) {
    for (auto& o : out) {
      net::Fault fault;
      std::string why;
      auto m = net::Decode(o.text, fault, why);
      ASSERT_TRUE(m) << o.text << ": " << why;
      inbox[o.conn].push_back(*m);
      if (o.close) closed[o.conn] = true;
    }
    out.clear();
  }
  void Open(ConnId conn, std::string address = "127.0.0.1") { rooms->Opened(conn, std::move(address), now); }
  void Say(ConnId conn, const std::string& text) {
    std::vector<Outgoing> out;
    rooms->Received(conn, text, now, out);
    Deliver(out);
  }
  void Say(ConnId conn, const net::Message& m) { Say(conn, net::Encode(m)); }
  void Close(ConnId conn) {
    std::vector<Outgoing> out;
    rooms->Closed(conn, now, out);
    Deliver(out);
  }
  void Tick() {
    std::vector<Outgoing> out;
    rooms->Tick(now, out);
    Deliver(out);
  }
  // The last message to `conn`, taken.
  net::Message Last(ConnId conn) {
    EXPECT_FALSE(inbox[conn].empty()) << "nothing for " << conn;
    if (inbox[conn].empty()) return {};
    net::Message m = inbox[conn].back();
    inbox[conn].clear();
    return m;
  }
  std::vector<net::Message> Take(ConnId conn) { return std::exchange(inbox[conn], {}); }
  std::string HostRoom(ConnId host) {
    Open(host);
    Say(host, net::HostMessage(kCompat));
    auto m = Last(host);
    EXPECT_EQ(m.type, Type::Room);
    return m.code;
  }
};

TEST_F(NetRelayRooms, FirstJoinerPlaysLaterOnesWatchAndTheStreamReachesAll) {
  std::string code = HostRoom(1);
  Say(1, net::StepMessage(0, std::nullopt, "@clock 19:10:27"));
  Open(2);
  Say(2, net::JoinMessage(Type::Join, code, kCompat, 0));
  auto guest = Take(2);
  ASSERT_EQ(guest.size(), 2u);
  EXPECT_EQ(guest[0].type, Type::Welcome);
  EXPECT_EQ(guest[0].role, Role::Guest);
  EXPECT_EQ(guest[1].text, "@clock 19:10:27");
  EXPECT_EQ(Last(1).type, Type::Seat);

  Open(3);
  Say(3, net::JoinMessage(Type::Join, code, kCompat, 0));
  EXPECT_EQ(Take(3)[0].role, Role::Watcher);
  Take(1);

  // The guest's key goes to the host alone, with its seat.
  Say(2, net::KeyMessage("<Enter>"));
  auto key = Last(1);
  EXPECT_EQ(key.type, Type::Key);
  EXPECT_EQ(key.text, "<Enter>");
  EXPECT_EQ(key.seat, guest[0].seat);
  // A watcher's key reaches no one; the watcher is told.
  Say(3, net::KeyMessage("a"));
  EXPECT_TRUE(inbox[1].empty());
  EXPECT_EQ(Last(3).fault, Fault::NotAllowed);
  // A key that is no key is refused and goes nowhere.
  Say(2, "GW/2 key <Nope>");
  EXPECT_EQ(Last(2).fault, Fault::BadKey);
  EXPECT_TRUE(inbox[1].empty());

  // Steps and counts of polls go to both followers, in order.
  Say(1, net::PollsMessage(1, 30));
  Say(1, net::StepMessage(1, 0xabcu, "@poll+31 <Enter>"));
  for (ConnId f : {2, 3}) {
    auto got = Take(f);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, Type::Polls);
    EXPECT_EQ(got[1].seq, 1u);
    EXPECT_EQ(got[1].digest, 0xabcu);
  }
  // A step out of order is refused and not kept.
  Say(1, net::StepMessage(5, std::nullopt, "x"));
  EXPECT_EQ(Last(1).fault, Fault::Order);
  EXPECT_EQ(rooms->StepsOf(code), 2u);
  // Followers send keys only; the host sends no keys.
  Say(2, net::StepMessage(2, std::nullopt, "x"));
  EXPECT_EQ(Last(2).fault, Fault::NotAllowed);
  Say(1, net::KeyMessage("a"));
  EXPECT_EQ(Last(1).fault, Fault::NotAllowed);
}

TEST_F(NetRelayRooms, LateJoinersAndReturningFollowersCatchUp) {
  std::string code = HostRoom(1);
  for (uint64_t i = 0; i < 5; ++i) Say(1, net::StepMessage(i, i, "@poll a"));
  Say(1, net::PollsMessage(5, 7));
  Open(2);
  Say(2, net::JoinMessage(Type::Join, code, kCompat, 0));
  auto got = Take(2);
  ASSERT_EQ(got.size(), 7u);  // welcome, five steps, the polls since
  EXPECT_EQ(got[5].seq, 4u);
  EXPECT_EQ(got[6].count, 7u);
  std::string token = got[0].token;
  uint32_t seat = got[0].seat;

  // Dropped and back with its token: the same seat, still the guest, and only what
  // it had not seen.
  Close(2);
  EXPECT_EQ(Last(1).role, Role::Gone);
  Say(1, net::StepMessage(5, 5u, "@poll b"));
  Open(4);
  Say(4, net::JoinMessage(Type::Join, code, kCompat, 5, token));
  got = Take(4);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].role, Role::Guest);
  EXPECT_EQ(got[0].seat, seat);
  EXPECT_EQ(got[1].text, "@poll b");
  Take(1);

  // The run ends; a watcher who comes ten minutes later still sees it all.
  Say(1, net::EndMessage(0));
  Close(1);
  now += 10 * 60;
  Tick();
  Open(5);
  Say(5, net::JoinMessage(Type::Watch, code, kCompat, 0));
  got = Take(5);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0].role, Role::Watcher);
  EXPECT_EQ(got.back().type, Type::End);
  // Past its keeping time the room goes, and whoever is still in it is told.
  now += limits.keepSeconds;
  Tick();
  EXPECT_EQ(rooms->RoomCount(), 0u);
  EXPECT_EQ(Last(5).fault, Fault::NoRoom);
  EXPECT_TRUE(closed[5]);
}

// The host's readings of its clock go to the followers live and are kept with the
// step they came before, so a follower joining at any step gets the readings it
// needs from there, each once; the ones after the last step are sent again by a
// host that comes back, and the relay does not keep them twice.
TEST_F(NetRelayRooms, TheHostsClockReadingsGoWithTheirSteps) {
  Open(1);
  Say(1, net::HostMessage(kCompat));
  auto room = Last(1);
  const std::string code = room.code;
  auto clock = [](uint64_t seq, uint64_t from, int64_t tick) {
    return net::ClockMessage(seq, from, {{tick, 3}}, 0, {});
  };
  Say(1, net::StepMessage(0, std::nullopt, "@clock 10:00:00"));
  Say(1, clock(1, 0, 100));
  Say(1, clock(1, 3, 101));
  Say(1, net::StepMessage(1, 1u, "@poll a"));
  Say(1, clock(2, 6, 102));
  // Out of order, or from a follower: refused, not kept.
  Say(1, clock(5, 9, 103));
  EXPECT_EQ(Last(1).fault, Fault::Order);
  auto ticksOf = [](const std::vector<net::Message>& got) {
    std::vector<uint64_t> from;
    for (const auto& m : got)
      if (m.type == Type::Clock) from.push_back(m.ticksFrom);
    return from;
  };
  const std::vector<uint64_t> all = {0, 3, 6}, fromStep1 = {0, 3, 6}, fromStep2 = {6};
  struct Case {
    uint64_t from;
    std::vector<uint64_t> ticks;
    size_t steps;
  };
  ConnId conn = 2;
  for (const Case& c : {Case{0, all, 2}, Case{1, fromStep1, 1}, Case{2, fromStep2, 0}}) {
    Open(conn);
    Say(conn, net::JoinMessage(Type::Watch, code, kCompat, c.from));
    auto got = Take(conn);
    EXPECT_EQ(ticksOf(got), c.ticks) << "from step " << c.from;
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const auto& m) { return m.type == Type::Step; }),
              static_cast<long>(c.steps));
    ++conn;
  }
  Say(2, clock(2, 9, 103));
  EXPECT_EQ(Last(2).fault, Fault::NotAllowed);
  // The host comes back and sends again what came after its last step.
  Close(1);
  Open(9);
  Say(9, net::RehostMessage(code, room.token, kCompat));
  ASSERT_EQ(Take(9)[0].seq, 2u);
  Say(9, clock(2, 6, 102));
  Open(10);
  Say(10, net::JoinMessage(Type::Watch, code, kCompat, 2));
  EXPECT_EQ(ticksOf(Take(10)), fromStep2);
}

TEST_F(NetRelayRooms, HostPromotesAndKicksAndComesBack) {
  std::string code = HostRoom(1);
  std::string hostToken;
  Open(2);
  Say(2, net::JoinMessage(Type::Join, code, kCompat, 0));
  uint32_t guestSeat = Take(2)[0].seat;
  Open(3);
  Say(3, net::JoinMessage(Type::Watch, code, kCompat, 0));
  uint32_t watcherSeat = Take(3)[0].seat;
  Take(1);

  Say(1, net::SeatCommand(Type::Promote, watcherSeat));
  EXPECT_EQ(Last(2).role, Role::Watcher);
  EXPECT_EQ(Last(3).role, Role::Guest);
  Say(3, net::KeyMessage("q"));
  EXPECT_EQ(Last(1).text, "q");

  Say(1, net::SeatCommand(Type::Kick, guestSeat));
  EXPECT_EQ(Last(2).fault, Fault::Kicked);
  EXPECT_TRUE(closed[2]);
  Say(1, net::SeatCommand(Type::Kick, 99));
  EXPECT_EQ(Last(1).fault, Fault::NotAllowed);

  // The host drops: followers hear of it, a guest's key is refused, and the host
  // comes back with its token to where the stream was.
  Say(1, net::StepMessage(0, std::nullopt, "@clock 10:00:00"));
  Take(3);
  Close(1);
  EXPECT_EQ(Last(3).text, "gone");
  Say(3, net::KeyMessage("q"));
  EXPECT_EQ(Last(3).fault, Fault::NotAllowed);
}

TEST_F(NetRelayRooms, HostReturnsWithItsTokenOrOpensAgainOnANewRelay) {
  Open(1);
  Say(1, net::HostMessage(kCompat));
  auto room = Last(1);
  Say(1, net::StepMessage(0, std::nullopt, "@clock 10:00:00"));
  Open(2);
  Say(2, net::JoinMessage(Type::Join, room.code, kCompat, 0));
  Take(2);
  Close(1);
  Take(2);
  Open(7);
  Say(7, net::RehostMessage(room.code, "ffffffffffffffffffffffffffffffff", kCompat));
  EXPECT_EQ(Last(7).fault, Fault::NoRoom);
  Open(8);
  Say(8, net::RehostMessage(room.code, room.token, kCompat));
  auto resume = Take(8);
  ASSERT_FALSE(resume.empty());
  EXPECT_EQ(resume[0].type, Type::Resume);
  EXPECT_EQ(resume[0].seq, 1u);
  EXPECT_EQ(Last(2).text, "back");

  // A relay that knows nothing of the room takes it back from its host, stream and all.
  Reset({});
  Open(1);
  Say(1, net::RehostMessage(room.code, room.token, kCompat));
  EXPECT_EQ(Last(1).seq, 0u);
  Say(1, net::StepMessage(0, std::nullopt, "@clock 10:00:00"));
  EXPECT_EQ(rooms->StepsOf(room.code), 1u);
}

TEST_F(NetRelayRooms, GuessedCodesFloodsAndWrongVersionsTouchNoRoom) {
  std::string code = HostRoom(1);
  Open(2, "10.0.0.9");
  for (int i = 0; i < limits.failedJoinsPerMinute; ++i) {
    Say(2, net::JoinMessage(Type::Join, code == "HHHHHHHHHHHH" ? "KKKKKKKKKKKK" : "HHHHHHHHHHHH", kCompat, 0));
    EXPECT_EQ(Last(2).fault, Fault::NoRoom);
    now += 0.5;
  }
  // Past the limit even the right code is refused from that address for the minute.
  Say(2, net::JoinMessage(Type::Join, code, kCompat, 0));
  EXPECT_EQ(Last(2).fault, Fault::SlowDown);
  Open(3, "10.0.0.10");
  Say(3, net::JoinMessage(Type::Join, code, "Gloamwick-0.9+other", 0));
  auto m = Last(3);
  EXPECT_EQ(m.fault, Fault::Mismatch);
  EXPECT_NE(m.text.find("cannot play together"), std::string::npos);
  now += 61;
  Say(2, net::JoinMessage(Type::Join, code, kCompat, 0));
  EXPECT_EQ(Last(2).type, Type::Welcome);

  // A flood of messages from one connection is refused past its burst, then closed.
  Open(4);
  int refused = 0;
  for (int i = 0; i < 400; ++i) {
    Say(4, "GW/2 nonsense");
    if (Last(4).fault == Fault::SlowDown) ++refused;
  }
  EXPECT_GT(refused, 200);
  EXPECT_TRUE(closed[4]);
  // Bad input from the host leaves its room as it was.
  Say(1, std::string(net::kMaxMessageBytes + 1, 'x'));
  EXPECT_EQ(Last(1).fault, Fault::TooLong);
  Say(1, "GW/9 step 0 - x");
  EXPECT_EQ(Last(1).fault, Fault::Version);
  EXPECT_EQ(rooms->StepsOf(code), 0u);
}

TEST_F(NetRelayRooms, TheStreamIsBoundedAndTheRoomsCounted) {
  RelayLimits small;
  small.maxStreamBytes = 200;
  small.maxRooms = 2;
  Reset(small);
  std::string code = HostRoom(1);
  HostRoom(2);
  Open(3);
  Say(3, net::HostMessage(kCompat));
  EXPECT_EQ(Last(3).fault, Fault::Full);
  Open(4);
  Say(4, net::JoinMessage(Type::Watch, code, kCompat, 0));
  Take(4);
  for (uint64_t i = 0; i < 20; ++i) Say(1, net::StepMessage(i, i, "@poll+1 a"));
  // The live watcher got every step; a late one cannot catch up.
  EXPECT_EQ(Take(4).size(), 20u);
  EXPECT_LE(rooms->StreamBytes(), 400u);
  Open(5);
  Say(5, net::JoinMessage(Type::Watch, code, kCompat, 0));
  EXPECT_EQ(Last(5).fault, Fault::Full);
}

}  // namespace
}  // namespace gloam::relay
