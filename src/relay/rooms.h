// The relay's rooms: who is in which, each room's stream of steps so far, and the
// rules of who may say what. No sockets here: the socket side hands each message in
// with the connection it came from and sends what comes back, so every rule is
// tested without a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/messages.h"
#include "relay/rate_limit.h"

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
  // Joins naming no room that one address may make a minute (followers coming back
  // to a relay started again try a few times before their host has reopened the room).
  int failedJoinsPerMinute = 30;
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
  explicit Rooms(RelayLimits limits = {}) : limits_(limits), failedJoins_(limits.failedJoinsPerMinute) {}

  void Opened(ConnId conn, std::string address, double now);
  // One message from `conn`; what it makes the relay send goes to `out`.
  void Received(ConnId conn, std::string_view bytes, double now, std::vector<Outgoing>& out);
  void Closed(ConnId conn, double now, std::vector<Outgoing>& out);
  // Rooms past their time go, and their followers are told.
  void Tick(double now, std::vector<Outgoing>& out);

  size_t RoomCount() const { return rooms_.size(); }
  size_t StreamBytes() const;
  // Bytes of streams kept over all rooms, as maxHeldBytes counts them.
  size_t HeldBytes() const { return heldBytes_; }
  // Steps held for a room, for tests.
  std::optional<size_t> StepsOf(const std::string& code) const;

 private:
  struct Member {
    ConnId conn = 0;  // 0 while away
    net::Role role = net::Role::Watcher;
    std::string token;
  };
  struct Room {
    std::string code;
    std::string hostToken;
    std::string compat;
    // The address the room was opened from, for the rooms an address may hold.
    std::string hostAddress;
    ConnId host = 0;
    double hostGoneAt = 0;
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
    // The latest count of empty polls, for a follower that goes live.
    std::optional<std::string> lastPolls;
    std::optional<std::string> endMessage;
    double endedAt = 0;
    std::map<uint32_t, Member> members;
    uint32_t nextSeat = 1;
  };
  struct Conn {
    std::string address;
    TokenBucket bucket;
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
  void FromHost(ConnId conn, Room& room, const net::Message& m, double now, std::vector<Outgoing>& out);
  void FromFollower(ConnId conn, Conn& c, Room& room, const net::Message& m, std::vector<Outgoing>& out);
  void SetRole(std::vector<Outgoing>& out, Room& room, uint32_t seat, net::Role role);
  std::optional<uint32_t> GuestSeat(const Room& room) const;
  void CloseRoom(Room& room, const std::string& why, std::vector<Outgoing>& out);
  // Why a new room from `address` is refused (`full`), or nullopt when it may open.
  std::optional<std::string> NoNewRoom(const std::string& address) const;

  RelayLimits limits_;
  FailedJoins failedJoins_;
  std::unordered_map<ConnId, Conn> conns_;
  std::unordered_map<std::string, std::unique_ptr<Room>> rooms_;
  size_t heldBytes_ = 0;
};

}  // namespace gloam::relay
