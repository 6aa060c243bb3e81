// The host's end of a room as the game's thread sees it: it sends the stream of steps
// (each line of the host's recording with the digest of the state it left, the counts
// of empty polls, the host's readings of its clock) and hears its guest's keys and who
// comes and goes. After a dropped connection (or a relay started again) it comes back
// by itself, for a bounded time, and sends on what the relay does not hold.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/relay_connection.h"
#include "protocol/clock_runs.h"
#include "protocol/messages.h"

namespace gloam::net {

// Orders to the room from outside the game (a host's standard input, the page's
// buttons): given on any thread, carried out by the host's session the next time it
// looks at the network.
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
  static std::unique_ptr<HostSession> Open(const RelayAddress& relay, std::string compat, std::string& error,
                                           Transport transport = NetworkTransport(), Patience patience = {});

  const std::string& Code() const { return code_; }
  const RelayAddress& Relay() const { return link_.Relay(); }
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
  // `wake` is called from the connection's own thread whenever a message comes in, on
  // this connection and every one after it.
  void OnArrival(std::function<void()> wake) { link_.OnArrival(std::move(wake)); }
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
  void OnLink(std::function<void(bool up)> listener) { link_.OnLink(std::move(listener)); }
  // Told who comes into the room and goes (a `seat` message), for a host that shows it.
  void OnSeat(std::function<void(uint32_t seat, Role role)> listener) { onSeat_ = std::move(listener); }
  // Told the round trip to the relay, in milliseconds, each time one is measured
  // (every few seconds while connected; see kPingEvery and kRoundTripAged), as the
  // session looks at the network. The host answers its followers' pings meanwhile.
  void OnRoundTrip(std::function<void(int milliseconds)> listener) { link_.OnRoundTrip(std::move(listener)); }

 private:
  HostSession(const RelayAddress& relay, std::string compat, Transport transport, Patience patience)
      : link_(relay, std::move(transport), patience), compat_(std::move(compat)) {}
  void Pump(std::chrono::milliseconds wait);
  void Handle(const std::string& text);
  // Opens the room again at the relay, and sends on what it does not hold: the
  // connection and the rehost are tried on a thread of their own (a path gone silent
  // holds each try for its whole timeout, and the game must not stand still for it),
  // and this takes their outcome once it is there.
  bool ComeBack();

  RelayConnection link_;
  std::shared_ptr<RoomOrders> orders_;
  std::string compat_;
  std::string code_;
  std::string token_;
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
  bool followerCame_ = false;
  bool guestCame_ = false;
  std::function<void(uint32_t, Role)> onSeat_;
};

}  // namespace gloam::net
