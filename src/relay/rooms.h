// The relay's rooms: who is in which, each room's stream of steps so far, and the
// rules of who may say what. No sockets here: the socket side hands each message in
// with the connection it came from and sends what comes back, so every rule is
// tested without a network.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/messages.h"
#include "relay/rate_limit.h"
#include "relay/token_signer.h"

namespace gloam::relay {

using ConnId = uint64_t;

struct RelayLimits {
  // Rooms open at once.
  size_t maxRooms = 2000;
  // Bytes of a room's stream kept for late joiners; a stream that grows past it goes
  // on live, but a follower that joins or comes back later is refused.
  size_t maxStreamBytes = 4 << 20;
  // Followers in one room, the guest included.
  size_t maxFollowers = 32;
  // How long a room stays after its host's run ended, or after its host went away
  // without coming back.
  double keepSeconds = 15 * 60;
  // Messages a connection may send (the host's steps aside, which the stream's bound
  // holds), and the burst it may send them in.
  double messagesPerSecond = 40;
  double messageBurst = 120;
  // Pings a connection may send for the round trip's measure (a client sends one every
  // few seconds): within this they are not counted with its messages, so a guest's keys
  // never wait for them; past it each is counted, and dropped without an answer.
  double pingsPerSecond = 1;
  double pingBurst = 2;
  // Joins naming no room that one address may make a minute (followers coming back
  // to a relay started again try a few times before their host has reopened the room).
  // A host's rehost with a wrong token counts as one; a token this relay signed for
  // the room is no guess, and is never refused for its address's failures.
  int failedJoinsPerMinute = 30;
  // A follower away this long has gone for good and its seat is free: the minute a
  // follower tries to come back, and some.
  double seatKeepSeconds = 75;
  // A guest away this long leaves the second player's seat to the next follower who
  // joins (a dropped connection comes back within a second or two).
  double guestAwaySeconds = 10;
  // After a kick, the kicked follower's address brings no one new into the room for
  // this long, then, for the rest of the longer time, only watchers.
  double kickRefuseSeconds = 60;
  double kickWatchOnlySeconds = 10 * 60;
  // Rooms one address may hold at once (0: no bound): one address cannot take every
  // room there is.
  size_t roomsPerAddress = 16;
  // Bytes of streams all rooms together may keep. New rooms are refused past three
  // quarters of it, so that the rooms open have room to grow; a stream that would pass
  // it goes on live unkept, as one past maxStreamBytes does.
  size_t maxHeldBytes = 128u << 20;
};

// What the relay sends: a message to a connection, and whether the connection is
// closed once it has gone.
struct Outgoing {
  ConnId conn;
  std::string text;
  bool close = false;
};

class Rooms {
 public:
  // `key` signs the tokens (without one, a key of random bytes that dies with this
  // object); `wallAtZero` is the wall clock, in seconds since 1970, when `now` is 0
  // (the system's clock at construction without it). A relay started again with the
  // same key, on the same wall clock, knows the tokens the one before gave.
  explicit Rooms(RelayLimits limits = {}, std::optional<TokenKey> key = std::nullopt,
                 std::optional<double> wallAtZero = std::nullopt);

  void Opened(ConnId conn, std::string address, double now);
  // A message as it came, decoded, and encoded again as a room's stream keeps it: what
  // a message is does not depend on the rooms, so a relay on several threads makes it
  // before it takes the rooms' lock.
  struct Incoming {
    std::optional<net::Message> message;  // nullopt: not a message, for `fault` and `why`
    net::Fault fault = net::Fault::Malformed;
    std::string why;
    std::string encoded;  // a step, a count of polls or a reading of the clock, as followers get it
  };
  static Incoming Prepare(std::string_view bytes);
  // One message from `conn`; what it makes the relay send goes to `out`.
  void Received(ConnId conn, std::string_view bytes, double now, std::vector<Outgoing>& out) {
    Received(conn, Prepare(bytes), now, out);
  }
  void Received(ConnId conn, const Incoming& in, double now, std::vector<Outgoing>& out);
  void Closed(ConnId conn, double now, std::vector<Outgoing>& out);
  // Rooms past their time go, and their followers are told.
  void Tick(double now, std::vector<Outgoing>& out);

  size_t RoomCount() const { return rooms_.size(); }
  // For the operator's metrics: rooms whose host's run has ended (kept for late
  // watchers), followers connected now, and the refusals sent so far, by fault.
  size_t EndedRoomCount() const;
  size_t FollowerCount() const;
  static constexpr size_t kFaults = static_cast<size_t>(net::Fault::Kicked) + 1;
  const std::array<uint64_t, kFaults>& Refusals() const { return refusals_; }
  // Where the lines for the operator's log go (a room opened or closed, a refusal of
  // note), one line at a time, without its newline; none by default.
  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }
  size_t StreamBytes() const;
  // Bytes of streams kept over all rooms, as maxHeldBytes counts them.
  size_t HeldBytes() const { return heldBytes_; }
  // Steps held for a room, for tests.
  std::optional<size_t> StepsOf(const std::string& code) const;
  // Followers with a seat in a room (away ones included), for tests.
  std::optional<size_t> SeatsOf(const std::string& code) const;
  // Whether the rooms and the connections agree with each other and stay within their
  // bounds (one host a room, one guest, seats and stream within their limits): false
  // with `why` where not. For the tests and the fuzzer.
  bool Consistent(std::string& why) const;

 private:
  struct Member {
    ConnId conn = 0;  // 0 while away
    net::Role role = net::Role::Watcher;
    // When the seat was given and when its role (wall clock, milliseconds): its
    // tokens carry the second, so a token older than the seat is an earlier holder's.
    uint64_t seatSinceMs = 0;
    uint64_t roleSinceMs = 0;
    // Taken back from a token by a relay started again: when the seat was given is
    // not known.
    bool restored = false;
    double awaySince = 0;
    std::string address;  // its connection's, the latest
    // This follower's pings handed to the host and not answered yet: a host that
    // never answers (one from before the round trip's measure) is handed no more than
    // a few.
    int pingsAtHost = 0;
  };
  // A seat the host sent away: its tokens from `sinceMs` to `kickedMs` are refused.
  struct KickedSeat {
    uint32_t seat = 0;
    uint64_t sinceMs = 0;
    uint64_t kickedMs = 0;
  };
  struct Room {
    std::string code;
    std::string compat;
    // The address the room was opened from, for the rooms an address may hold.
    std::string hostAddress;
    ConnId host = 0;
    double hostGoneAt = 0;
    // Opened again by its host's token on a relay that knew nothing of it: its seats
    // come back with their followers' tokens.
    bool restored = false;
    double openedAt = 0;
    uint64_t lastGrantMs = 0;  // the latest role given, so that each is later than the one before
    // The stream's messages as sent to followers, one after another: each step, and
    // the host's readings of its clock before it. Where each message begins, and for
    // each step, which message its part of the stream (its readings, then itself)
    // begins with. The messages after the last step's are readings to come before the
    // next step.
    std::string stream;
    std::vector<uint32_t> starts;
    std::vector<uint32_t> stepFirst;
    size_t heldMessages = 0;  // the messages up to the last step's, included
    // Steps the host has sent (more than `starts` once the stream is full).
    uint64_t steps = 0;
    bool streamFull = false;
    // In a full stream: readings of the clock have gone by unkept since the last step,
    // so nobody can take the stream up from there.
    bool tailDropped = false;
    // The latest count of empty polls, for a follower that goes live.
    std::optional<std::string> lastPolls;
    std::optional<std::string> endMessage;
    double endedAt = 0;
    std::map<uint32_t, Member> members;
    std::vector<KickedSeat> kicked;
    std::map<std::string, double> kickedAddresses;  // when someone there was sent away
  };
  struct Conn {
    std::string address;
    TokenBucket bucket;
    TokenBucket pings;
    std::string room;  // empty: in no room yet
    uint32_t seat = 0;  // 0: the host, when in a room
    int refusals = 0;   // messages refused for the rate
  };

  void Send(std::vector<Outgoing>& out, ConnId conn, const net::Message& message, bool close = false);
  void Refuse(std::vector<Outgoing>& out, ConnId conn, net::Fault fault, std::string text, bool close = false);
  void ToFollowers(std::vector<Outgoing>& out, Room& room, const std::string& text);
  void Open(ConnId conn, Conn& c, const net::Message& m, double now, std::vector<Outgoing>& out);
  void Rehost(ConnId conn, Conn& c, const net::Message& m, double now, std::vector<Outgoing>& out);
  void Join(ConnId conn, Conn& c, const net::Message& m, double now, std::vector<Outgoing>& out);
  void FromHost(ConnId conn, Room& room, const Incoming& in, double now, std::vector<Outgoing>& out);
  void FromFollower(ConnId conn, Conn& c, Room& room, const net::Message& m, std::vector<Outgoing>& out);
  // A ping or a pong in a room; `counted`: past the connection's pings, it was counted
  // with its messages, and it is dropped.
  void RoundTrip(ConnId conn, const Conn& c, Room& room, const net::Message& m, bool counted,
                 std::vector<Outgoing>& out);
  // `tellHost`: a seat the host sees as gone is not shown to it again.
  void SetRole(std::vector<Outgoing>& out, Room& room, uint32_t seat, net::Role role, double now,
               bool tellHost = true);
  // The seat's follower comes back with a token that knows its role better than the
  // relay does (the relay was started again): the role it claims, the second player's
  // seat going to whichever claim of it is the latest.
  void Claim(std::vector<Outgoing>& out, Room& room, uint32_t seat, const SeatClaim& claim, double now);
  std::optional<uint32_t> GuestSeat(const Room& room) const;
  // Opened again by its host a moment ago, while its followers may still come back.
  bool Restoring(const Room& room, double now) const;
  std::optional<uint32_t> FreeSeat(const Room& room, double now) const;
  bool Kicked(const Room& room, const SeatClaim& claim) const;
  uint64_t WallMs(double now) const;
  uint64_t GrantMs(Room& room, double now) const;
  std::string TokenOf(const Room& room, uint32_t seat) const;
  void CloseRoom(Room& room, const std::string& why, std::vector<Outgoing>& out);
  // Why a new room from `address` is refused (`full`), or nullopt when it may open.
  std::optional<std::string> NoNewRoom(const std::string& address) const;

  void Log(const std::string& line) const {
    if (log_) log_(line);
  }

  RelayLimits limits_;
  std::array<uint64_t, kFaults> refusals_{};
  std::function<void(const std::string&)> log_;
  TokenSigner signer_;
  double wallAtZero_;
  FailedJoins failedJoins_;
  std::unordered_map<ConnId, Conn> conns_;
  std::unordered_map<std::string, std::unique_ptr<Room>> rooms_;
  size_t heldBytes_ = 0;
};

}  // namespace gloam::relay
