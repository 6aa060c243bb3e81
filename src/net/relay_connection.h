// A session's connection to its relay, the host's and a follower's alike. When it
// drops (or the relay is started again) the session goes on, and the connection is
// tried again every kComeBackEvery for kComeBackFor; the player hears once that it
// went and once that it is back, and a listener (the page's notices) is told both.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/relay_client.h"
#include "protocol/messages.h"

namespace gloam::net {

using Clock = std::chrono::steady_clock;

// How long a session tries to come back after its connection went, and how often.
inline constexpr auto kComeBackFor = std::chrono::seconds(60);
inline constexpr auto kComeBackEvery = std::chrono::milliseconds(300);
inline constexpr auto kConnectTimeout = std::chrono::seconds(5);
// A try to come back, each: connecting, and waiting for the relay's answer to the
// session's first message. Shorter than the first connection's: a path gone silent
// holds every try for its whole timeout, and the next try (on a path that is back)
// waits for the one before to end.
inline constexpr auto kComeBackConnectTimeout = std::chrono::seconds(1);
inline constexpr auto kComeBackAnswerTimeout = std::chrono::seconds(2);

// The round trip's measure: while connected, a session sends `ping N` every
// kPingEvery and times the `pong N` that answers it, on its own steady clock, from
// sending to reading. A ping with no answer is no round trip: nothing new is told. A
// panel that has heard of none for kRoundTripAged shows the last one as old.
inline constexpr auto kPingEvery = std::chrono::seconds(2);
inline constexpr auto kRoundTripAged = std::chrono::seconds(7);
// A peer that has answered none of this many pings on a connection (a relay or a host
// from before the measure, which never answers) is asked no more on it; one whose
// refusal comes instead of the first answer (a relay from before it takes a ping for
// no message) neither.
inline constexpr int kPingsUnansweredGiveUp = 3;

// How patient a session is with its relay: how long it tries to come back, how often,
// and how often it asks again for a room the relay does not know (a relay started
// again has it once its host is back). The tests' relays in the same process make them
// short, so that a fault of the stream plays out in milliseconds.
struct Patience {
  Clock::duration comeBackFor = kComeBackFor;
  Clock::duration comeBackEvery = kComeBackEvery;
  Clock::duration noRoomEvery = std::chrono::seconds(1);
  Clock::duration pingEvery = kPingEvery;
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

  // A try to come back runs on a thread of its own, so that the game goes on while it
  // is under way: connecting (kComeBackConnectTimeout), sending `hello` (a rehost or a
  // join) and waiting for the relay's answer (kComeBackAnswerTimeout). The session
  // begins one, then takes its outcome as it looks at the network again.
  struct Attempt {
    std::unique_ptr<RelayClient> client;  // nullptr: no connection (`error` says why)
    std::optional<Message> answer;        // nullopt: none came
    std::string error;
  };
  void BeginTry(std::string hello);
  bool Trying() const { return attempt_.valid(); }
  // The outcome of the try under way once it has ended; nullopt while it has not (or
  // when none is).
  std::optional<Attempt> TakeTry();

  // `wake` is called from the connection's own thread whenever a message comes in, on
  // this connection and every one after it.
  void OnArrival(std::function<void()> wake);
  // Told when the connection is lost (false) and when it is back (true).
  void OnLink(std::function<void(bool up)> listener) { onLink_ = std::move(listener); }

  // The round trip: a ping goes out when one is due (the session calls this as it
  // looks at the network), a `pong` is taken (true when it answered one of ours, and
  // the listener is told), and a refusal that may be a relay's that does not know pings
  // ends the asking on this connection (true when it did: it is nothing to tell).
  void PingIfDue(Clock::time_point now);
  bool Answered(const Message& pong, Clock::time_point now);
  bool PingRefused(Fault fault);
  // No pings while nobody can answer them (a follower's host away); `on` again asks
  // afresh, as on a new connection.
  void Pinging(bool on);
  // Told each round trip measured, in milliseconds.
  void OnRoundTrip(std::function<void(int milliseconds)> listener) { onRoundTrip_ = std::move(listener); }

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

  // The pings sent on this connection and not answered yet (the latest few), when
  // each went, and whether any was answered.
  struct PingOut {
    uint64_t n = 0;
    Clock::time_point sent{};
  };
  std::vector<PingOut> pingsOut_;
  uint64_t lastPing_ = 0;
  int pingsSent_ = 0;
  bool pingAnswered_ = false;
  bool pinging_ = true;  // this connection's peer may answer
  bool pingsHeld_ = false;  // nobody there to answer now
  Clock::time_point nextPing_{};
  std::function<void(int)> onRoundTrip_;
  // A try to come back under way (last, so that it is waited for before the rest goes).
  std::future<Attempt> attempt_;
};

}  // namespace gloam::net
