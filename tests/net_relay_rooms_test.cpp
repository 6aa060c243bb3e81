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
  // The relay's key, as a key file keeps it, and its wall clock when `now` is 0.
  TokenKey key = {1, 2, 3, 4, 5, 6, 7, 8};
  static constexpr double kWallAtZero = 1.75e9;
  std::unique_ptr<Rooms> rooms = std::make_unique<Rooms>(limits, key, kWallAtZero);

  void Reset(RelayLimits l) {
    limits = l;
    rooms = std::make_unique<Rooms>(limits, key, kWallAtZero);
  }
  // The relay killed and started again with its key: it knows no room, no
  // connection; every connection is gone and comes back as a new one.
  void Restart(std::optional<TokenKey> with = std::nullopt) {
    rooms = std::make_unique<Rooms>(limits, with ? *with : key, kWallAtZero);
    inbox.clear();
    closed.clear();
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
  // A new connection from `address` that joins (or watches) `code`: the first answer,
  // the rest of what it was sent left in its inbox.
  net::Message Enter(ConnId conn, Type joinOrWatch, const std::string& code, uint64_t from = 0,
                     const std::string& token = {}, const std::string& address = "127.0.0.1") {
    Open(conn, address);
    Say(conn, net::JoinMessage(joinOrWatch, code, kCompat, from, token));
    EXPECT_FALSE(inbox[conn].empty());
    if (inbox[conn].empty()) return {};
    net::Message first = inbox[conn].front();
    inbox[conn].erase(inbox[conn].begin());
    return first;
  }
  void ExpectConsistent() {
    std::string why;
    EXPECT_TRUE(rooms->Consistent(why)) << why;
  }
  // The `room` message a new host gets: its code and token.
  net::Message OpenRoom(ConnId host, const std::string& address = "127.0.0.1") {
    Open(host, address);
    Say(host, net::HostMessage(kCompat));
    auto m = Last(host);
    EXPECT_EQ(m.type, Type::Room);
    return m;
  }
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

  // A relay started again with its key, knowing nothing of the room, takes it back
  // from its host (from its host alone: see the restart tests), stream and all.
  now += 1;
  Restart();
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


// A relay killed and started again with its key knows nothing of its rooms: the host
// opens its room again with its token, and each follower's token gives it back its
// seat and its role, whoever comes back first. A role the host changed goes with the
// token the follower was given then; a follower whose role the relay has to change
// (it came back with an older token) is told.
TEST_F(NetRelayRooms, ARestartedRelayGivesEachSeatAndRoleBack) {
  auto room = OpenRoom(1);
  Say(1, net::StepMessage(0, std::nullopt, "@clock 10:00:00"));
  // A guest, two who asked to play and watch, and one who watches.
  std::map<ConnId, Type> how = {{2, Type::Join}, {3, Type::Join}, {4, Type::Join}, {5, Type::Watch}};
  std::map<ConnId, net::Message> had;
  for (auto [f, type] : how) {
    had[f] = Enter(f, type, room.code);
    now += 1;
  }
  ASSERT_EQ(had[2].role, Role::Guest);
  const std::map<ConnId, net::Message> first = had;
  inbox.clear();
  // The host makes 4 the player: both are told, each with a token for its new role.
  Say(1, net::SeatCommand(Type::Promote, had[4].seat));
  for (ConnId f : {2, 4}) {
    auto got = Take(f);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, Type::Role);
    EXPECT_EQ(got[1].type, Type::Welcome);
    EXPECT_EQ(got[1].seat, had[f].seat);
    EXPECT_EQ(got[1].role, got[0].role);
    had[f] = got[1];
  }
  EXPECT_EQ(had[4].role, Role::Guest);
  EXPECT_EQ(had[2].role, Role::Watcher);

  now += 5;
  Restart();
  // Before its host is back the room is not there, for a token too.
  EXPECT_EQ(Enter(20, Type::Join, room.code, 1, had[4].token).fault, Fault::NoRoom);
  Open(11);
  Say(11, net::RehostMessage(room.code, room.token, kCompat));
  EXPECT_EQ(Take(11).at(0).type, Type::Resume);
  // A newcomer while the seats come back watches, in a seat nobody had.
  auto newcomer = Enter(30, Type::Join, room.code);
  EXPECT_EQ(newcomer.role, Role::Watcher);
  // The others come back in the worst order: those who asked to play first, the
  // player last. Each has its seat and its role, and nobody is moved.
  for (ConnId f : {3, 2, 5, 4}) {
    auto back = Enter(f + 20, how[f], room.code, 1, had[f].token);
    ASSERT_EQ(back.type, Type::Welcome) << f;
    EXPECT_EQ(back.seat, had[f].seat) << f;
    EXPECT_EQ(back.role, had[f].role) << f;
    EXPECT_NE(back.seat, newcomer.seat);
  }
  for (ConnId f : {22, 23, 24, 25, 30})
    for (const auto& m : Take(f)) EXPECT_NE(m.type, Type::Role) << f;
  ExpectConsistent();

  // Again, with the guest before coming back first with the token it was first given
  // (a page reloaded keeps that one): it has the seat until the later player's token
  // comes, and is told it watches.
  now += 5;
  Restart();
  Open(11);
  Say(11, net::RehostMessage(room.code, room.token, kCompat));
  EXPECT_EQ(Enter(42, Type::Join, room.code, 1, first.at(2).token).role, Role::Guest);
  EXPECT_EQ(Enter(44, Type::Join, room.code, 1, had[4].token).role, Role::Guest);
  auto told = Take(42);
  ASSERT_GE(told.size(), 1u);
  EXPECT_EQ(told[0].type, Type::Role);
  EXPECT_EQ(told[0].role, Role::Watcher);
  ExpectConsistent();

  // A relay started again without its key knows none of the tokens: nobody reopens
  // the room, its host neither.
  Restart(TokenKey{9, 9, 9});
  Open(11);
  Say(11, net::RehostMessage(room.code, room.token, kCompat));
  EXPECT_EQ(Last(11).fault, Fault::NoRoom);
  EXPECT_EQ(rooms->RoomCount(), 0u);
}

// After a restart, a stranger who knows the code cannot take the room: only the token
// its host was given opens it again, and no refusal tells another room's data.
TEST_F(NetRelayRooms, OnlyItsOwnHostOpensARoomAgain) {
  auto room = OpenRoom(1);
  auto other = OpenRoom(9);
  Say(1, net::StepMessage(0, std::nullopt, "@clock 10:00:00"));
  auto guest = Enter(2, Type::Join, room.code);
  now += 1;
  Restart();
  Open(7, "10.0.0.7");
  for (const std::string& token : {std::string("0123456789abcdef0123456789abcdef"), guest.token, other.token}) {
    Say(7, net::RehostMessage(room.code, token, kCompat));
    EXPECT_EQ(Last(7).fault, Fault::NoRoom) << token;
  }
  EXPECT_EQ(rooms->RoomCount(), 0u);
  Open(8);
  Say(8, net::RehostMessage(room.code, room.token, kCompat));
  EXPECT_EQ(Last(8).type, Type::Resume);
  // The host's mark, which a rehost names, is not in a mismatch's refusal.
  Open(3);
  Say(3, net::JoinMessage(Type::Join, room.code, "Gloamwick-0.9+other", 0));
  auto m = Last(3);
  EXPECT_EQ(m.fault, Fault::Mismatch);
  EXPECT_EQ(m.text.find(kCompat), std::string::npos) << m.text;
  EXPECT_NE(m.text.find("Gloamwick-0.9+other"), std::string::npos) << m.text;
  // A stranger's rehost while the host is there leaves it the room.
  Say(7, net::RehostMessage(room.code, guest.token, kCompat));
  EXPECT_EQ(Last(7).fault, Fault::NoRoom);
  EXPECT_TRUE(inbox[8].empty());
  EXPECT_FALSE(closed[8]);
  ExpectConsistent();
}

// Every attempt on a code that fails counts against its address, a host's rehost with
// a wrong token too, and is answered the same whether a room has the code or not; a
// token the relay gave for the room is no guess and is never locked out.
TEST_F(NetRelayRooms, GuessesAreCountedAndTheRightTokensAreNeverLockedOut) {
  const std::string stranger = "10.0.0.9";
  auto room = OpenRoom(1, stranger);
  auto guest = Enter(2, Type::Join, room.code, 0, {}, stranger);
  auto guessed = [&](int i) {
    std::string code(12, 'H');
    for (int d = 0; d < 12 && i; ++d, i /= 11) code[11 - d] = "HKLMORTUWXY"[i % 11];
    return code == room.code ? std::string(12, 'Y') : code;
  };
  Open(3, stranger);
  for (int i = 0; i < limits.failedJoinsPerMinute; ++i) {
    Say(3, net::RehostMessage(guessed(i + 1), "0123456789abcdef0123456789abcdef", kCompat));
    EXPECT_EQ(Last(3).fault, Fault::NoRoom) << i;
  }
  EXPECT_EQ(rooms->RoomCount(), 1u);  // no guess opened a room
  for (const auto& locked : {net::JoinMessage(Type::Join, room.code, kCompat, 0),
                             net::RehostMessage(guessed(99), "0123456789abcdef0123456789abcdef", kCompat),
                             net::RehostMessage(room.code, "0123456789abcdef0123456789abcdef", kCompat)}) {
    Say(3, locked);
    EXPECT_EQ(Last(3).fault, Fault::SlowDown);
  }
  // A wrong token for the room there is answered as a code with no room.
  Open(4, "10.0.0.10");
  Say(4, net::RehostMessage(room.code, "0123456789abcdef0123456789abcdef", kCompat));
  auto there = Last(4);
  Say(4, net::RehostMessage(guessed(5), "0123456789abcdef0123456789abcdef", kCompat));
  auto none = Last(4);
  EXPECT_EQ(there.fault, none.fault);
  EXPECT_EQ(there.text, none.text);
  // The host and its guest, behind the stranger's address, come back all the same.
  Close(1);
  Open(5, stranger);
  Say(5, net::RehostMessage(room.code, room.token, kCompat));
  EXPECT_EQ(Take(5).at(0).type, Type::Resume);
  Close(2);
  auto back = Enter(6, Type::Join, room.code, 0, guest.token, stranger);
  EXPECT_EQ(back.type, Type::Welcome);
  EXPECT_EQ(back.role, Role::Guest);
  // Followers coming back to a relay started again, before their host: not counted.
  now += 1;
  Restart();
  Open(7, "10.0.0.11");
  for (int i = 0; i < 2 * limits.failedJoinsPerMinute; ++i) {
    Say(7, net::JoinMessage(Type::Join, room.code, kCompat, 0, back.token));
    EXPECT_EQ(Last(7).fault, Fault::NoRoom) << i;
  }
  Say(7, net::JoinMessage(Type::Join, guessed(7), kCompat, 0));
  EXPECT_EQ(Last(7).fault, Fault::NoRoom);
}

// Seats are given back once their followers have gone for good, the player's seat to
// the next who joins once its holder has gone; a follower sent away stays out, and its
// address brings no one new for a minute, then only watchers for ten.
TEST_F(NetRelayRooms, SeatsComeBackAndKicksHold) {
  std::string code = HostRoom(1);
  for (ConnId f = 100; f < 100 + 3 * limits.maxFollowers; ++f) {
    EXPECT_EQ(Enter(f, Type::Watch, code).type, Type::Welcome) << f;
    Close(f);
    now += 5;
    Tick();
  }
  EXPECT_LE(*rooms->SeatsOf(code), static_cast<size_t>(limits.seatKeepSeconds / 5) + 1);
  now += limits.seatKeepSeconds;
  Tick();
  EXPECT_EQ(rooms->SeatsOf(code), 0u);

  const std::string away = "10.0.0.66";
  auto sibling = Enter(9, Type::Watch, code, 0, {}, away);
  auto stranger = Enter(2, Type::Join, code, 0, {}, away);
  ASSERT_EQ(stranger.role, Role::Guest);
  Close(2);
  now += 1;
  EXPECT_EQ(Enter(3, Type::Join, code).role, Role::Watcher);  // it may be back in a moment
  now += limits.guestAwaySeconds;
  auto guest = Enter(4, Type::Join, code);
  EXPECT_EQ(guest.role, Role::Guest);
  // The stranger back: a watcher, in its own seat.
  auto back = Enter(5, Type::Join, code, 0, stranger.token, away);
  EXPECT_EQ(back.role, Role::Watcher);
  EXPECT_EQ(back.seat, stranger.seat);
  Take(1);

  Say(1, net::SeatCommand(Type::Kick, back.seat));
  EXPECT_EQ(Last(5).fault, Fault::Kicked);
  struct Case {
    const char* what;
    std::string token, address;
    Type how;
    std::optional<Fault> fault;
    Role role;
  };
  auto check = [&](ConnId conn, const Case& c) {
    auto m = Enter(conn, c.how, code, 0, c.token, c.address);
    if (c.fault) {
      EXPECT_EQ(m.fault, *c.fault) << c.what;
    } else {
      EXPECT_EQ(m.type, Type::Welcome) << c.what;
      EXPECT_EQ(m.role, c.role) << c.what;
    }
  };
  Close(9);
  Close(4);
  for (const Case& c : {
           Case{"the kicked token", back.token, away, Type::Join, Fault::Kicked, Role::Watcher},
           Case{"the kicked token, watching", stranger.token, away, Type::Watch, Fault::Kicked, Role::Watcher},
           Case{"a new one from its address", "", away, Type::Join, Fault::NotAllowed, Role::Watcher},
           Case{"one already in from there", sibling.token, away, Type::Watch, std::nullopt, Role::Watcher},
           Case{"the guest back", guest.token, "127.0.0.1", Type::Join, std::nullopt, Role::Guest},
           Case{"a new one from elsewhere", "", "10.0.0.67", Type::Watch, std::nullopt, Role::Watcher},
       }) {
    static ConnId conn = 20;
    check(conn++, c);
  }
  EXPECT_TRUE(closed[20]);
  // A minute on, the address brings watchers only, even to a free player's seat.
  now += limits.kickRefuseSeconds;
  Close(24);
  now += limits.guestAwaySeconds;
  check(30, Case{"a new one from its address, later", "", away, Type::Join, std::nullopt, Role::Watcher});
  check(31, Case{"a new one from elsewhere, later", "", "10.0.0.67", Type::Join, std::nullopt, Role::Guest});
  now += limits.kickWatchOnlySeconds;
  Tick();
  Close(31);
  now += limits.guestAwaySeconds;
  check(32, Case{"from its address, much later", "", away, Type::Join, std::nullopt, Role::Guest});
  ExpectConsistent();
}

// A full stream is kept up to some step: a follower that needs anything after what it
// keeps (steps, or readings of the clock since the last step) is refused, not welcomed
// into a stream with a gap; one that needs nothing kept goes on live.
TEST_F(NetRelayRooms, AFollowerPastWhatAFullStreamKeepsIsRefused) {
  RelayLimits small;
  small.maxStreamBytes = 2000;
  Reset(small);
  std::string code = HostRoom(1);
  Enter(2, Type::Watch, code);
  const std::string line = "@poll " + std::string(80, 'a');
  for (uint64_t i = 0; i < 40; ++i) Say(1, net::StepMessage(i, i, line));
  EXPECT_EQ(Take(2).size(), 40u);  // the live follower had every step
  size_t held = *rooms->StepsOf(code);
  ASSERT_GT(held, 1u);
  ASSERT_LT(held, 39u);
  ConnId conn = 10;
  for (uint64_t from : {uint64_t{0}, uint64_t{held - 1}, uint64_t{held}, uint64_t{held + 1}, uint64_t{39}})
    EXPECT_EQ(Enter(conn++, Type::Watch, code, from).fault, Fault::Full) << "from " << from;
  auto live = Enter(conn, Type::Watch, code, 40);
  EXPECT_EQ(live.type, Type::Welcome);
  EXPECT_TRUE(Take(conn++).empty());  // nothing old comes after it
  Say(1, net::ClockMessage(40, 0, {{5, 3}}, 0, {}));
  EXPECT_EQ(Enter(conn++, Type::Watch, code, 40).fault, Fault::Full);
  Say(1, net::StepMessage(40, 40u, line));
  EXPECT_EQ(Enter(conn++, Type::Watch, code, 41).type, Type::Welcome);
  ExpectConsistent();
}

}  // namespace
}  // namespace gloam::relay

namespace gloam::relay {
namespace {

net::Message Ping(uint64_t n, uint32_t seat = 0) { return net::PingMessage(Type::Ping, n, seat); }
net::Message Pong(uint64_t n, uint32_t seat = 0) { return net::PingMessage(Type::Pong, n, seat); }

// The round trip's measure: the relay answers the host's pings itself, hands a
// follower's to the host, and the host's answer goes back to that follower alone.
// Anything else of it is refused or goes nowhere, and none of it counts against a
// player's keys.
TEST_F(NetRelayRooms, PingsAreAnsweredForTheHostByTheRelayAndForAFollowerByTheHost) {
  Open(9);
  Say(9, Ping(1));
  EXPECT_EQ(Last(9).fault, Fault::NotAllowed);  // in no room yet

  std::string code = HostRoom(1);
  Say(1, Ping(7));
  auto pong = Last(1);
  EXPECT_EQ(pong.type, Type::Pong);
  EXPECT_EQ(pong.seq, 7u);
  EXPECT_EQ(pong.seat, 0u);
  uint32_t guest = Enter(2, Type::Join, code).seat;
  uint32_t watcher = Enter(3, Type::Watch, code).seat;
  Take(1), Take(2), Take(3);

  now += 1;
  Say(3, Ping(5));
  auto handed = Last(1);
  EXPECT_EQ(handed.type, Type::Ping);
  EXPECT_EQ(handed.seat, watcher);
  EXPECT_EQ(handed.seq, 5u);
  EXPECT_TRUE(inbox[3].empty());
  Say(1, Pong(5, watcher));
  EXPECT_EQ(Last(3).type, Type::Pong);
  EXPECT_TRUE(inbox[2].empty() && inbox[1].empty());
  // An answer nobody asked for goes nowhere, unrefused.
  Say(1, Pong(5, watcher));
  Say(1, Pong(6, guest));
  Say(1, Pong(6, 40));
  EXPECT_TRUE(inbox[1].empty() && inbox[2].empty() && inbox[3].empty());

  // Who may say what of it.
  struct Case {
    const char* what;
    ConnId from;
    net::Message message;
  };
  const Case refused[] = {{"a ping naming a seat, from a follower", 2, Ping(1, watcher)},
                          {"a ping naming a seat, from the host", 1, Ping(1, guest)},
                          {"a follower's pong", 2, Pong(1)},
                          {"a follower's pong naming a seat", 2, Pong(1, watcher)},
                          {"the host's pong naming no seat", 1, Pong(1)}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    now += 1;
    Say(c.from, c.message);
    EXPECT_EQ(Last(c.from).fault, Fault::NotAllowed);
    EXPECT_TRUE(inbox[1].empty() && inbox[2].empty() && inbox[3].empty());
  }
  for (const char* text : {"GW/2 ping", "GW/2 ping 0 1", "GW/2 ping x", "GW/2 pong 1 2 3", "GW/2 ping -1"}) {
    Say(2, text);
    EXPECT_EQ(Last(2).fault, Fault::Malformed) << text;
  }

  // A guest's pings take nothing from its keys' rate: with two pings sent, a whole
  // burst of keys still reaches the host.
  now += 10;
  Say(2, Ping(1));
  Say(2, Ping(2));
  ASSERT_EQ(Take(1).size(), 2u);
  for (int k = 0; k < static_cast<int>(limits.messageBurst); ++k) Say(2, net::KeyMessage("a"));
  EXPECT_EQ(Take(1).size(), static_cast<size_t>(limits.messageBurst));
  EXPECT_TRUE(inbox[2].empty());
}

// A follower's pings reach its host at most about once a second, and a host that never
// answers (one from before the round trip's measure) is handed only a few; one away, or
// whose run is over, none. Those past the bound are dropped without a word.
TEST_F(NetRelayRooms, AFollowersPingsToItsHostAreBounded) {
  auto room = OpenRoom(1);
  uint32_t seat = Enter(2, Type::Join, room.code).seat;
  Take(1), Take(2);
  auto handed = [&] {
    size_t pings = 0;
    for (const net::Message& m : Take(1)) pings += m.type == Type::Ping;
    return pings;
  };
  // A flood at once: two reach the host, the rest are dropped; nothing is said back
  // until the flood outruns the connection's messages too.
  for (int n = 0; n < 50; ++n) Say(2, Ping(static_cast<uint64_t>(n)));
  EXPECT_EQ(handed(), 2u);
  EXPECT_TRUE(inbox[2].empty());
  EXPECT_FALSE(closed[2]);
  // A host that never answers is handed three in all, however long the follower asks.
  for (int s = 0; s < 20; ++s) {
    now += 1;
    Say(2, Ping(100 + static_cast<uint64_t>(s)));
  }
  EXPECT_EQ(handed(), 1u);
  // One that answers is handed one a second.
  for (uint64_t n : {1, 2, 3}) Say(1, Pong(n, seat));
  EXPECT_EQ(Take(2).size(), 3u);
  for (int s = 0; s < 10; ++s) {
    now += 1;
    Say(2, Ping(200 + static_cast<uint64_t>(s)));
    Say(2, Ping(300 + static_cast<uint64_t>(s)));
    for (const net::Message& m : Take(1)) Say(1, Pong(m.seq, m.seat));
  }
  EXPECT_EQ(Take(2).size(), 10u);

  // The host away: its followers' pings go nowhere. Back, it is handed them again,
  // those handed to its connection before forgotten.
  Say(2, Ping(1));
  handed();
  Take(2);
  Close(1);
  Take(2);
  now += 1;
  Say(2, Ping(2));
  EXPECT_TRUE(inbox[2].empty());
  Open(5);
  Say(5, net::RehostMessage(room.code, room.token, kCompat));
  Take(5), Take(2);
  for (int s = 0; s < 3; ++s) {
    now += 1;
    Say(2, Ping(400 + static_cast<uint64_t>(s)));
  }
  size_t pings = 0;
  for (const net::Message& m : Take(5)) pings += m.type == Type::Ping;
  EXPECT_EQ(pings, 3u);
  // Over: nobody answers.
  Say(5, net::EndMessage(0));
  Take(2);
  now += 1;
  for (uint64_t n : {400, 401, 402}) Say(5, Pong(n, seat));
  Take(2);
  now += 1;
  Say(2, Ping(3));
  EXPECT_TRUE(inbox[5].empty());
  ExpectConsistent();
}

}  // namespace
}  // namespace gloam::relay
