// A follower's end of a room as the game's thread sees it: it takes in the host's
// stream (the lines of its recording, its counts of empty polls, its clock's readings,
// its end) and sends the guest's keys. After a dropped connection (or a relay started
// again) it comes back by itself with its token, from where it is, for a bounded
// time; then, or when the host sends it away, the room is lost.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/key_script.h"
#include "net/relay_connection.h"
#include "protocol/clock_runs.h"
#include "protocol/messages.h"

namespace gloam::net {

// A follower gives up on a relay that keeps sending what it cannot read: at the
// kUnreadableGivesUp-th message since its stream last moved on that it cannot decode,
// or that leaves a gap in the stream (each connection that ends on a frame that is no
// message counts as one; a gap ends the connection, and the follower comes back from
// where it is). One such message alone is dropped: the stream says what it must again
// (a count of polls is said again by the next step's `@poll+N`; a step or a reading is
// sent again when the follower comes back).
inline constexpr int kUnreadableGivesUp = 3;

// A line of the host's stream, as the follower takes it.
struct HostLine {
  std::string text;
  std::optional<uint64_t> digest;
  std::optional<ScriptStep> step;  // nullopt: a comment
};

class FollowerSession {
 public:
  // In the room, or nullptr with `error` (one sentence).
  // `token`: the one an earlier session in this room was given, which brings back its
  // seat and role (a page reloaded keeps it).
  static std::unique_ptr<FollowerSession> Open(const RelayAddress& relay, std::string code, bool watch,
                                               std::string compat, std::string& error, std::string token = "",
                                               Transport transport = NetworkTransport(), Patience patience = {});
  const std::string& Code() const { return code_; }
  const std::string& Token() const { return token_; }
  const RelayAddress& Relay() const { return link_.Relay(); }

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
  // A key the guest typed, for the host; a watcher's is not sent. While the connection
  // is down, up to kHeldKeysMost are kept and sent in order once it is back.
  static constexpr size_t kHeldKeysMost = 32;
  void SendKey(const std::string& token);
  // Told when the host makes this follower the guest or a watcher (a `role` message)
  // and when the host's connection drops and comes back (`host-state`: `back` true).
  // After a comeback whose welcome names another role (the relay was started again and
  // the seat could not be had back as it was) the listeners are told too.
  void OnRole(std::function<void(Role role)> listener) { onRole_ = std::move(listener); }
  void OnHostState(std::function<void(bool back)> listener) { onHostState_ = std::move(listener); }
  // Told when the connection to the relay is lost (false) and when it is back (true).
  void OnLink(std::function<void(bool up)> listener) { link_.OnLink(std::move(listener)); }
  // Told the round trip to the host (through the relay), in milliseconds, each time one
  // is measured: every few seconds while connected and the host is there (see
  // kPingEvery and kRoundTripAged), as the session is pumped. A host or a relay from
  // before the measure never answers, and nothing is told.
  void OnRoundTrip(std::function<void(int milliseconds)> listener) { link_.OnRoundTrip(std::move(listener)); }
  // `wake` is called from the connection's own thread whenever a message comes in.
  void OnArrival(std::function<void()> wake) { link_.OnArrival(std::move(wake)); }

 private:
  FollowerSession(const RelayAddress& relay, std::string code, bool watch, std::string compat, Transport transport,
                  Patience patience)
      : link_(relay, std::move(transport), patience),
        code_(std::move(code)),
        watch_(watch),
        compat_(std::move(compat)) {}
  // Connects and joins; false with `error` and `fault`.
  bool Enter(std::string& error, Fault& fault);
  // The join (or watch) as it is sent, from the step this copy is at.
  std::string JoinText() const;
  // The relay's `answer` to the join sent on `client` taken (`back`: again, after a
  // drop): true when it let us in, and the client is used; else false with `error`
  // and `fault`.
  bool Admitted(std::unique_ptr<RelayClient> client, const std::optional<Message>& answer, bool back,
                std::string& error, Fault& fault);
  // One message in; true when it was the stream's (held already or not).
  bool Handle(const std::string& text);
  // The stream moved on: a new step, reading, count of polls, or its end.
  void MovedOn() { unreadable_ = 0; }
  // One more message that could not be read (`why`); the room is lost at the
  // kUnreadableGivesUp-th.
  void Unreadable(const std::string& why);
  void RoleChanged();
  // Back in the room: the keys kept while the connection was down go to the host.
  void SendHeldKeys();

  RelayConnection link_;
  std::string code_;
  bool watch_;
  std::string compat_;
  std::string token_;
  Role role_ = Role::Watcher;
  uint32_t seat_ = 0;
  std::vector<HostLine> lines_;
  uint64_t hostPolls_ = 0;
  ReadingRuns ticks_;
  ReadingRuns ends_;
  std::optional<int> endStatus_;
  bool lost_ = false;
  bool brokeBeforeAnswer_ = false;
  // Messages not read since the stream last moved on, and whether this connection's
  // stream has a gap (it is left, and the follower comes back from where it is).
  int unreadable_ = 0;
  bool gap_ = false;
  // The relay said the host's connection dropped, and not yet that it is back.
  bool hostGone_ = false;
  std::string lostWhy_;
  std::vector<std::string> heldKeys_;
  size_t droppedKeys_ = 0;
  // Keys sent since anything last came from the relay. A path gone silent is found out
  // only kRelaySilentFor later, and what was sent meanwhile went nowhere: where the
  // connection drops they are held with the keys typed while it is down (those sent
  // less than a round trip before the silence began may have reached the host, and
  // are typed again: the price of never losing one without a word).
  std::vector<std::string> unheardKeys_;
  // Keys sent that the host's stream has not yet shown typed (a step that types keys
  // is taken for the answer to as many). The relay finds a host whose path went silent
  // gone only once its dead connection ends, after passing it the keys that came
  // meanwhile: when the relay says the host is gone, the player is told these may
  // not have reached it.
  size_t unansweredKeys_ = 0;
  // The last refusal of a key said to the player, not said again until the host comes
  // or goes.
  std::string refusalSaid_;
  std::function<void(Role)> onRole_;
  std::function<void(bool)> onHostState_;
};

}  // namespace gloam::net
