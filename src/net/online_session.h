// The two ends of a room as the game's thread sees them: the host's session, which
// sends its stream of steps and hears its guest's keys, and a follower's, which takes
// the stream in. Both come back by themselves after a dropped connection (or a relay
// started again), for a bounded time.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/key_script.h"
#include "net/relay_client.h"
#include "protocol/clock_runs.h"
#include "protocol/messages.h"
#include "protocol/relay_address.h"
#include "protocol/room_code.h"

namespace gloam::net {

using Clock = std::chrono::steady_clock;

// How long a session tries to come back after its connection went, and how often.
inline constexpr auto kComeBackFor = std::chrono::seconds(60);
inline constexpr auto kComeBackEvery = std::chrono::milliseconds(300);
inline constexpr auto kConnectTimeout = std::chrono::seconds(5);

// Orders to the room from outside the game (a host's standard input): given on any
// thread, carried out by the host's session the next time it looks at the network.
class RoomOrders {
 public:
  struct Order {
    bool promote = false;  // else: sent away
    uint32_t seat = 0;
  };
  void Give(Order order) {
    std::lock_guard<std::mutex> lock(mutex_);
    orders_.push_back(order);
  }
  std::vector<Order> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(orders_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Order> orders_;
};

class HostSession {
 public:
  // Connected, with a room open, or nullptr with `error` (one sentence).
  static std::unique_ptr<HostSession> Open(const RelayAddress& relay, std::string compat, std::string& error);

  const std::string& Code() const { return code_; }
  // One line of the recording, and the digest of the state it left.
  void Line(const std::string& line, std::optional<uint64_t> digest);
  // `count` empty polls have gone by since the last step that typed a key; sent at
  // most every few milliseconds unless `now` asks for it.
  void Polls(uint64_t count, bool now = false);
  // What one reading of the clock gave the host's program (see clock_runs.h): a tick
  // of the time of day, or whether a DMA transfer had ended.
  void TickRead(int64_t tick) { ticks_.Add(tick); }
  void TransferEnded(bool ended) { ends_.Add(ended ? 1 : 0); }
  // The readings not sent yet go out, at once when `now` asks for it (before the host
  // waits, and before every step), else at most every few milliseconds.
  void SendClock(bool now);
  // Before the host waits (for a key, a line entry, the next refresh): the readings
  // and the count of polls not sent yet go out, so that every follower can get as
  // far as the host is.
  void Flush();
  // The oldest key the guest sent that is not typed yet, waiting up to `wait` for one.
  std::optional<std::string> NextKey(std::chrono::milliseconds wait);
  // The run is over: the last count of polls and the end go out, and the session
  // waits (a bounded time) until the relay has them.
  void End(int status);
  size_t LinesSent() const { return sent_.size(); }
  // `wake` is called from the connection's own thread whenever a message comes in, on
  // this connection and every one after it.
  void OnArrival(std::function<void()> wake);
  // Followers have come into the room and none of them took the second player's seat:
  // no guest's key will come (a watcher's never reaches the game). A room nobody has
  // come into yet, or one a guest has been in, may still have one.
  bool OnlyWatchers() const { return followerCame_ && !guestCame_; }
  // The follower in `seat` becomes the guest (the guest before, a watcher), or is sent away.
  void Promote(uint32_t seat);
  void Kick(uint32_t seat);
  // Orders given there are carried out as the session looks at the network.
  void TakeOrdersFrom(std::shared_ptr<RoomOrders> orders) { orders_ = std::move(orders); }
  // Told when the connection to the relay is lost (false) and when it is back (true).
  void OnLink(std::function<void(bool up)> listener) { onLink_ = std::move(listener); }
  // Told who comes into the room and goes (a `seat` message), for a host that shows it.
  void OnSeat(std::function<void(uint32_t seat, Role role)> listener) { onSeat_ = std::move(listener); }

 private:
  HostSession(const RelayAddress& relay, std::string compat) : relay_(relay), compat_(std::move(compat)) {}
  void Pump(std::chrono::milliseconds wait);
  void Handle(const std::string& text);
  bool ComeBack();
  void Send(const std::string& text);

  std::shared_ptr<RoomOrders> orders_;
  RelayAddress relay_;
  std::string compat_;
  std::string code_;
  std::string token_;
  std::unique_ptr<RelayClient> client_;
  std::vector<std::string> sent_;  // every step message of the run
  // Every clock message of the run, with the step it came before.
  std::vector<std::pair<uint64_t, std::string>> clockSent_;
  PendingReadings ticks_;
  PendingReadings ends_;
  Clock::time_point clockSentAt_{};
  uint64_t polls_ = 0;
  bool pollsDirty_ = false;
  Clock::time_point pollsSent_{};
  std::deque<std::string> keys_;
  Clock::time_point lostSince_{};
  Clock::time_point nextTry_{};
  bool lostSaid_ = false;
  std::function<void()> wake_;
  bool followerCame_ = false;
  bool guestCame_ = false;
  std::function<void(uint32_t, Role)> onSeat_;
  std::function<void(bool)> onLink_;
};

// A line of the host's stream, as the follower takes it.
struct HostLine {
  std::string text;
  std::optional<uint64_t> digest;
  std::optional<ScriptStep> step;  // nullopt: a comment
};

class FollowerSession {
 public:
  // In the room, or nullptr with `error` (one sentence) and `fault` (NoRoom for a code
  // that names no room, Mismatch for a host whose program differs).
  // `token`: the one an earlier session in this room was given, which brings back its
  // seat and role (a page reloaded keeps it).
  static std::unique_ptr<FollowerSession> Open(const RelayAddress& relay, std::string code, bool watch,
                                               std::string compat, std::string& error, std::string token = "");
  const std::string& Token() const { return token_; }

  const std::vector<HostLine>& Lines() const { return lines_; }
  // Empty polls the host has let go by since its last step that typed a key.
  uint64_t HostPolls() const { return hostPolls_; }
  // What the host's program read of its clock, so far.
  const ReadingRuns& Ticks() const { return ticks_; }
  const ReadingRuns& Ends() const { return ends_; }
  std::optional<int> EndStatus() const { return endStatus_; }
  Role role() const { return role_; }
  // Takes in what has come, waiting up to `wait` for something; true when anything
  // did. Comes back after a dropped connection; Lost() once it cannot.
  bool Pump(std::chrono::milliseconds wait);
  bool Lost() const { return lost_; }
  const std::string& LostWhy() const { return lostWhy_; }
  // A key the guest typed, for the host; a watcher's is not sent.
  void SendKey(const std::string& token);
  // Told when the host makes this follower the guest or a watcher (a `role` message)
  // and when the host's connection drops and comes back (`host-state`: `back` true).
  void OnRole(std::function<void(Role role)> listener) { onRole_ = std::move(listener); }
  void OnHostState(std::function<void(bool back)> listener) { onHostState_ = std::move(listener); }
  // Told when the connection to the relay is lost (false) and when it is back (true).
  void OnLink(std::function<void(bool up)> listener) { onLink_ = std::move(listener); }
  // As HostSession's.
  void OnArrival(std::function<void()> wake);

 private:
  FollowerSession(const RelayAddress& relay, std::string code, bool watch, std::string compat)
      : relay_(relay), code_(std::move(code)), watch_(watch), compat_(std::move(compat)) {}
  // Connects and joins; false with `error`.
  bool Enter(std::string& error, Fault& fault);
  bool Handle(const std::string& text);

  RelayAddress relay_;
  std::string code_;
  bool watch_;
  std::string compat_;
  std::string token_;
  Role role_ = Role::Watcher;
  std::unique_ptr<RelayClient> client_;
  std::vector<HostLine> lines_;
  uint64_t hostPolls_ = 0;
  ReadingRuns ticks_;
  ReadingRuns ends_;
  std::optional<int> endStatus_;
  bool lost_ = false;
  bool brokeBeforeAnswer_ = false;
  std::string lostWhy_;
  Clock::time_point lostSince_{};
  Clock::time_point nextTry_{};
  std::function<void(Role)> onRole_;
  std::function<void(bool)> onHostState_;
  std::function<void(bool)> onLink_;
  std::function<void()> wake_;
};

}  // namespace gloam::net
