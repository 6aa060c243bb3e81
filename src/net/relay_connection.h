// A session's connection to its relay, the host's and a follower's alike. When it
// drops (or the relay is started again) the session goes on, and the connection is
// tried again every kComeBackEvery for kComeBackFor; the player hears once that it
// went and once that it is back, and a listener (the page's notices) is told both.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/relay_client.h"
#include "protocol/messages.h"

namespace gloam::net {

using Clock = std::chrono::steady_clock;

// How long a session tries to come back after its connection went, and how often.
inline constexpr auto kComeBackFor = std::chrono::seconds(60);
inline constexpr auto kComeBackEvery = std::chrono::milliseconds(300);
inline constexpr auto kConnectTimeout = std::chrono::seconds(5);

// How patient a session is with its relay: how long it tries to come back, how often,
// and how often it asks again for a room the relay does not know (a relay started
// again has it once its host is back). The tests' relays in the same process make them
// short, so that a fault of the stream plays out in milliseconds.
struct Patience {
  Clock::duration comeBackFor = kComeBackFor;
  Clock::duration comeBackEvery = kComeBackEvery;
  Clock::duration noRoomEvery = std::chrono::seconds(1);
};

// One line on standard error, as every copy says what happens to its room.
void Say(const std::string& line);
// A message as decoded, or nullopt when it is none (a relay's is not answered).
std::optional<Message> DecodeQuietly(const std::string& text);

class RelayConnection {
 public:
  RelayConnection(RelayAddress relay, Transport transport, Patience patience = {});

  const RelayAddress& Relay() const { return relay_; }
  const Patience& patience() const { return patience_; }
  // A new client of the relay, not yet in use (nullptr with `error`).
  std::unique_ptr<RelayClient> Connect(std::chrono::milliseconds timeout, std::string& error) const;
  // The next message that can be decoded from `client`, within `wait`; nullopt when
  // none came (or the connection went).
  static std::optional<Message> Await(RelayClient& client, std::chrono::milliseconds wait);

  // The client the session talks through from now on (`back`: after a drop, which is
  // said to be over).
  void Use(std::unique_ptr<RelayClient> client, bool back = false);
  RelayClient* Client() { return client_.get(); }
  bool Up() const { return client_ && client_->Open(); }
  // Sent when the connection is up; lost with it otherwise (the session sends again
  // what it must once it is back).
  void Send(const std::string& text);
  // The next message in, waiting up to `wait`; nullopt when none came.
  std::optional<std::string> Receive(std::chrono::milliseconds wait) {
    return client_ ? client_->Receive(wait) : std::nullopt;
  }
  // Ends it once what is queued is sent, waiting up to `timeout`.
  void Close(std::chrono::milliseconds timeout);

  // The connection went: said once, the listener told, the time noted. `quiet`: left
  // by the session itself (the relay sent what it cannot read), which says why if it
  // gives up; nothing is said of it, nor of its coming back.
  void Dropped(bool quiet = false);
  // Gone for longer than the patience's comeBackFor.
  bool GaveUp(Clock::time_point now) const { return now - lostSince_ >= patience_.comeBackFor; }
  // Time for another try to come back (at most every comeBackEvery, while not given
  // up).
  bool TimeToTry(Clock::time_point now);
  // The next try no sooner than `at`.
  void TryNoSoonerThan(Clock::time_point at) { nextTry_ = at; }
  // Tried again at once (the host's end).
  void TryAgainNow();

  // `wake` is called from the connection's own thread whenever a message comes in, on
  // this connection and every one after it.
  void OnArrival(std::function<void()> wake);
  // Told when the connection is lost (false) and when it is back (true).
  void OnLink(std::function<void(bool up)> listener) { onLink_ = std::move(listener); }

 private:
  RelayAddress relay_;
  Transport transport_;
  Patience patience_;
  std::unique_ptr<RelayClient> client_;
  Clock::time_point lostSince_{};
  Clock::time_point nextTry_{};
  bool lostSaid_ = false;
  std::function<void()> wake_;
  std::function<void(bool)> onLink_;
};

}  // namespace gloam::net
