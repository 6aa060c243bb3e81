#include "net/host_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace gloam::net {

using namespace std::chrono_literals;

namespace {
// The host's counts of polls go out at most this often: enough for a follower a
// round trip behind, and cheap for a headless host that polls thousands of times a
// second.
constexpr auto kPollsEvery = 5ms;
}  // namespace

std::unique_ptr<HostSession> HostSession::Open(const RelayAddress& relay, std::string compat, std::string& error,
                                               Transport transport, Patience patience) {
  std::unique_ptr<HostSession> session(new HostSession(relay, std::move(compat), std::move(transport), patience));
  std::optional<Message> answer;
  std::unique_ptr<RelayClient> client;
  // A connection that broke before the answer is tried again a few times.
  for (int attempt = 0; !answer && attempt < 5; ++attempt) {
    if (attempt > 0) Nap(kComeBackEvery);
    client = session->link_.Connect(kConnectTimeout, error);
    if (!client) return nullptr;
    client->Send(Encode(HostMessage(session->compat_)));
    answer = RelayConnection::Await(*client, kConnectTimeout);
  }
  if (!answer || (answer->type != Type::Room && answer->type != Type::Error)) {
    error = "the relay " + relay.Show() + " opened no room";
    return nullptr;
  }
  if (answer->type == Type::Error) {
    error = "the relay " + relay.Show() + " opened no room: " + answer->text;
    return nullptr;
  }
  session->code_ = answer->code;
  session->token_ = answer->token;
  session->link_.Use(std::move(client));
  return session;
}

void HostSession::Line(const std::string& line, std::optional<uint64_t> digest) {
  // A follower reads what the host read before the step, and lets the polls before it
  // go by, before it takes the step.
  SendClock(true);
  if (pollsDirty_) link_.Send(Encode(PollsMessage(sent_.size(), polls_)));
  std::string text = Encode(StepMessage(sent_.size(), digest, line));
  link_.Send(text);
  sent_.push_back(std::move(text));
  polls_ = 0;
  pollsDirty_ = false;
  Pump(0ms);
}

void HostSession::Polls(uint64_t count, bool now) {
  if (count != polls_) pollsDirty_ = true;
  polls_ = count;
  auto t = Clock::now();
  if (pollsDirty_ && (now || t - pollsSent_ >= kPollsEvery)) {
    // The polls a follower may let go by come with what the host read of its clock
    // among them.
    SendClock(true);
    link_.Send(Encode(PollsMessage(sent_.size(), polls_)));
    pollsSent_ = t;
    pollsDirty_ = false;
  }
}

void HostSession::Flush() {
  SendClock(true);
  if (pollsDirty_) Polls(polls_, true);
}

void HostSession::SendClock(bool now) {
  if (ticks_.Empty() && ends_.Empty()) return;
  auto t = Clock::now();
  if (!now && t - clockSentAt_ < kPollsEvery) return;
  clockSentAt_ = t;
  while (!ticks_.Empty() || !ends_.Empty()) {
    uint64_t ticksFrom = ticks_.From();
    uint64_t endsFrom = ends_.From();
    auto ticks = ticks_.Take();
    auto ends = ends_.Take();
    std::string text = Encode(ClockMessage(sent_.size(), ticksFrom, std::move(ticks), endsFrom, std::move(ends)));
    link_.Send(text);
    clockSent_.emplace_back(sent_.size(), std::move(text));
  }
}

void HostSession::Handle(const std::string& text) {
  auto m = DecodeQuietly(text);
  if (!m) return;
  switch (m->type) {
    case Type::Key:
      keys_.push_back(m->text);
      break;
    case Type::Seat:
      if (m->role != Role::Gone) followerCame_ = true;
      if (m->role == Role::Guest) guestCame_ = true;
      // The host's own standard error tells who comes and goes.
      Say("seat " + std::to_string(m->seat) + ": " + std::string(RoleWord(m->role)));
      if (onSeat_) onSeat_(m->seat, m->role);
      break;
    case Type::Ping:
      // A follower's, handed on by the relay: answered at once, naming its seat.
      if (m->seat != 0) link_.Send(Encode(PingMessage(Type::Pong, m->seq, m->seat)));
      break;
    case Type::Pong:
      link_.Answered(*m, Clock::now());
      break;
    case Type::Error:
      // A relay from before the round trip's measure refuses its pings: nothing to say.
      if (link_.PingRefused(m->fault)) break;
      Say("the relay says: " + m->text);
      break;
    default: break;
  }
}

void HostSession::Promote(uint32_t seat) { link_.Send(Encode(SeatCommand(Type::Promote, seat))); }
void HostSession::Kick(uint32_t seat) { link_.Send(Encode(SeatCommand(Type::Kick, seat))); }

bool HostSession::ComeBack() {
  if (!link_.Trying()) {
    link_.BeginTry(Encode(RehostMessage(code_, token_, compat_)));
    return false;
  }
  auto tried = link_.TakeTry();
  if (!tried) return false;
  auto& client = tried->client;
  const auto& answer = tried->answer;
  if (!client || !answer || answer->type != Type::Resume) return false;
  // Everything the relay does not hold yet, from where it stands.
  // Each step goes with the readings of the clock that came before it.
  uint64_t from = std::min<uint64_t>(answer->seq, sent_.size());
  auto clock = std::lower_bound(clockSent_.begin(), clockSent_.end(), from,
                                [](const auto& sent, uint64_t seq) { return sent.first < seq; });
  for (size_t i = from; i <= sent_.size(); ++i) {
    for (; clock != clockSent_.end() && clock->first == i; ++clock) client->Send(clock->second);
    if (i < sent_.size()) client->Send(sent_[i]);
  }
  client->Send(Encode(PollsMessage(sent_.size(), polls_)));
  link_.Use(std::move(client), true);
  return true;
}

void HostSession::Pump(std::chrono::milliseconds wait) {
  // A host about to wait sends all it has first: a follower must get as far.
  if (wait > 1ms) {
    Flush();
  } else {
    SendClock(false);
  }
  if (orders_) {
    for (const RoomOrders::Order& order : orders_->Take()) order.promote ? Promote(order.seat) : Kick(order.seat);
  }
  if (link_.Up()) {
    link_.PingIfDue(Clock::now());
    auto deadline = Clock::now() + wait;
    do {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      auto text = link_.Receive(keys_.empty() && left.count() > 0 ? left : 0ms);
      if (!text) break;
      Handle(*text);
    } while (keys_.empty());
    if (link_.Up()) return;
  }
  // The connection went: the game goes on, and the session comes back when it can.
  link_.Dropped();
  if (link_.Trying() || link_.TimeToTry(Clock::now())) {
    if (ComeBack()) return;
    if (wait.count() > 0) Nap(std::min<std::chrono::milliseconds>(wait, 20ms));
  } else if (wait.count() > 0) {
    Nap(std::min<std::chrono::milliseconds>(wait, 20ms));
  }
}

std::optional<std::string> HostSession::NextKey(std::chrono::milliseconds wait) {
  if (keys_.empty()) Pump(wait);
  if (keys_.empty()) return std::nullopt;
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

void HostSession::End(int status) {
  SendClock(true);
  if (const char* stats = std::getenv("GLOAM_NET_STATS"); stats && *stats) {
    size_t steps = 0, clock = 0;
    for (const auto& text : sent_) steps += text.size();
    for (const auto& [seq, text] : clockSent_) clock += text.size();
    std::fprintf(stderr, "gloamwick: the stream: %zu steps, %zu bytes; %zu clock messages, %zu bytes\n",
                 sent_.size(), steps, clockSent_.size(), clock);
  }
  Polls(polls_, true);
  std::string end = Encode(EndMessage(status));
  auto deadline = Clock::now() + 15s;
  for (;;) {
    if (link_.Up()) {
      link_.Send(Encode(PollsMessage(sent_.size(), polls_)));
      link_.Send(end);
      link_.Close(5s);
      return;
    }
    if (Clock::now() >= deadline) {
      Say("the relay never came back: the followers did not see the end");
      return;
    }
    link_.TryAgainNow();
    Pump(100ms);
  }
}

}  // namespace gloam::net
