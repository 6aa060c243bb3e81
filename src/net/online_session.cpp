#include "net/online_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace gloam::net {

using namespace std::chrono_literals;

namespace {
// The host's counts of polls go out at most this often: enough for a follower a
// round trip behind, and cheap for a headless host that polls thousands of times a
// second.
constexpr auto kPollsEvery = 5ms;

void Say(const std::string& line) { std::cerr << "gloamwick: " << line << "\n"; }

std::optional<Message> DecodeQuietly(const std::string& text) {
  Fault fault;
  std::string why;
  return Decode(text, fault, why);
}

// The next message within `wait`, decoded; nullopt when none came or it was unreadable.
std::optional<Message> Await(RelayClient& client, std::chrono::milliseconds wait) {
  auto deadline = Clock::now() + wait;
  while (client.Open()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto text = client.Receive(left);
    if (!text) continue;
    if (auto m = DecodeQuietly(*text)) return m;
  }
  return std::nullopt;
}
}  // namespace

// The host.

std::unique_ptr<HostSession> HostSession::Open(const RelayAddress& relay, std::string compat, std::string& error) {
  std::unique_ptr<HostSession> session(new HostSession(relay, std::move(compat)));
  std::optional<Message> answer;
  // A connection that broke before the answer is tried again a few times.
  for (int attempt = 0; !answer && attempt < 5; ++attempt) {
    if (attempt > 0) Nap(kComeBackEvery);
    session->client_ = RelayClient::Connect(relay, kConnectTimeout, error);
    if (!session->client_) return nullptr;
    session->client_->Send(Encode(HostMessage(session->compat_)));
    answer = Await(*session->client_, kConnectTimeout);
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
  return session;
}

void HostSession::OnArrival(std::function<void()> wake) {
  wake_ = std::move(wake);
  if (client_) client_->OnArrival(wake_);
}

void HostSession::Send(const std::string& text) {
  if (client_ && client_->Open()) client_->Send(text);
}

void HostSession::Line(const std::string& line, std::optional<uint64_t> digest) {
  // A follower reads what the host read before the step, and lets the polls before it
  // go by, before it takes the step.
  SendClock(true);
  if (pollsDirty_) Send(Encode(PollsMessage(sent_.size(), polls_)));
  std::string text = Encode(StepMessage(sent_.size(), digest, line));
  Send(text);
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
    Send(Encode(PollsMessage(sent_.size(), polls_)));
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
    Send(text);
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
    case Type::Error:
      Say("the relay says: " + m->text);
      break;
    default: break;
  }
}

void HostSession::Promote(uint32_t seat) { Send(Encode(SeatCommand(Type::Promote, seat))); }
void HostSession::Kick(uint32_t seat) { Send(Encode(SeatCommand(Type::Kick, seat))); }

bool HostSession::ComeBack() {
  std::string error;
  auto client = RelayClient::Connect(relay_, 1s, error);
  if (!client) return false;
  client->Send(Encode(RehostMessage(code_, token_, compat_)));
  auto answer = Await(*client, 2s);
  if (!answer || answer->type != Type::Resume) return false;
  client_ = std::move(client);
  if (wake_) client_->OnArrival(wake_);
  // Everything the relay does not hold yet, from where it stands.
  // Each step goes with the readings of the clock that came before it.
  uint64_t from = std::min<uint64_t>(answer->seq, sent_.size());
  auto clock = std::lower_bound(clockSent_.begin(), clockSent_.end(), from,
                                [](const auto& sent, uint64_t seq) { return sent.first < seq; });
  for (size_t i = from; i <= sent_.size(); ++i) {
    for (; clock != clockSent_.end() && clock->first == i; ++clock) client_->Send(clock->second);
    if (i < sent_.size()) client_->Send(sent_[i]);
  }
  client_->Send(Encode(PollsMessage(sent_.size(), polls_)));
  if (lostSaid_) Say("back at the relay " + relay_.Show());
  if (onLink_) onLink_(true);
  lostSaid_ = false;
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
  if (client_ && client_->Open()) {
    auto deadline = Clock::now() + wait;
    do {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      auto text = client_->Receive(keys_.empty() && left.count() > 0 ? left : 0ms);
      if (!text) break;
      Handle(*text);
    } while (keys_.empty());
    if (client_->Open()) return;
  }
  // The connection went: the game goes on, and the session comes back when it can.
  auto t = Clock::now();
  if (client_) {
    Say("lost the relay " + relay_.Show() + "; trying to get back");
    if (onLink_) onLink_(false);
    lostSaid_ = true;
    client_.reset();
    lostSince_ = t;
  }
  if (t >= nextTry_ && t - lostSince_ < kComeBackFor) {
    nextTry_ = t + kComeBackEvery;
    ComeBack();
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
    if (client_ && client_->Open()) {
      client_->Send(Encode(PollsMessage(sent_.size(), polls_)));
      client_->Send(end);
      // The relay has them once they are written; closing waits for that.
      client_->Close(5s);
      client_.reset();
      return;
    }
    if (Clock::now() >= deadline) {
      Say("the relay never came back: the followers did not see the end");
      return;
    }
    lostSince_ = Clock::now();
    nextTry_ = {};
    Pump(100ms);
  }
}

// A follower.

std::unique_ptr<FollowerSession> FollowerSession::Open(const RelayAddress& relay, std::string code, bool watch,
                                                       std::string compat, std::string& error, std::string token) {
  std::unique_ptr<FollowerSession> session(new FollowerSession(relay, std::move(code), watch, std::move(compat)));
  session->token_ = std::move(token);
  // A connection that broke before the answer is tried again a few times; a relay
  // that cannot be reached, or that refuses, is the answer.
  for (int attempt = 0;; ++attempt) {
    Fault fault = Fault::Malformed;
    if (session->Enter(error, fault)) return session;
    if (!session->brokeBeforeAnswer_ || attempt >= 4) return nullptr;
    Nap(kComeBackEvery);
  }
}

bool FollowerSession::Enter(std::string& error, Fault& fault) {
  auto client = RelayClient::Connect(relay_, kConnectTimeout, error);
  if (!client) return false;
  client->Send(Encode(JoinMessage(watch_ ? Type::Watch : Type::Join, code_, compat_, lines_.size(), token_)));
  auto answer = Await(*client, kConnectTimeout);
  brokeBeforeAnswer_ = !answer;
  if (!answer) {
    error = "the relay " + relay_.Show() + " did not let us in";
    return false;
  }
  if (answer->type == Type::Error) {
    fault = answer->fault;
    error = answer->fault == Fault::NoRoom ? "no room " + ShowRoomCode(code_) + " at the relay " + relay_.Show()
                                           : "the relay " + relay_.Show() + " refused: " + answer->text;
    return false;
  }
  if (answer->type != Type::Welcome) {
    error = "the relay " + relay_.Show() + " did not let us in";
    return false;
  }
  role_ = answer->role;
  token_ = answer->token;
  client_ = std::move(client);
  if (wake_) client_->OnArrival(wake_);
  return true;
}

void FollowerSession::OnArrival(std::function<void()> wake) {
  wake_ = std::move(wake);
  if (client_) client_->OnArrival(wake_);
}

bool FollowerSession::Handle(const std::string& text) {
  auto m = DecodeQuietly(text);
  if (!m) return false;
  switch (m->type) {
    case Type::Step: {
      if (m->seq != lines_.size()) return false;  // held already (the stream sent again)
      HostLine line;
      line.text = m->text;
      line.digest = m->digest;
      std::string why;
      line.step = ParseScriptLine(m->text, why);
      if (!why.empty()) line.step = ScriptStep{};  // unreadable: the comparison will tell
      if (line.step && line.step->TypesKeys()) hostPolls_ = 0;
      lines_.push_back(std::move(line));
      return true;
    }
    case Type::Polls:
      if (m->seq != lines_.size()) return false;
      hostPolls_ = m->count;
      return true;
    case Type::Clock: {
      // Readings held already (the stream sent again) are skipped by their place.
      uint64_t before = ticks_.Size() + ends_.Size();
      ticks_.Take(m->ticksFrom, m->ticks);
      ends_.Take(m->endsFrom, m->ends);
      return ticks_.Size() + ends_.Size() != before;
    }
    case Type::End:
      endStatus_ = m->status;
      return true;
    case Type::Role:
      role_ = m->role;
      Say(m->role == Role::Guest ? "the host made you the second player" : "the host made you a watcher");
      if (onRole_) onRole_(m->role);
      return true;
    case Type::HostState:
      if (onHostState_) onHostState_(m->text == "back");
      return false;
    case Type::Error:
      if (m->fault == Fault::Kicked || m->fault == Fault::NoRoom) {
        lost_ = true;
        lostWhy_ = m->text;
      }
      return false;
    default: return false;
  }
}

bool FollowerSession::Pump(std::chrono::milliseconds wait) {
  bool any = false;
  if (client_) {
    auto deadline = Clock::now() + wait;
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      auto text = client_->Receive(!any && left.count() > 0 ? left : 0ms);
      if (!text) break;
      any = Handle(*text) || any;
    }
    if (client_->Open() || lost_) return any;
  }
  if (lost_ || endStatus_) return any;
  // The connection went before the end: back with our token, from where we are.
  auto t = Clock::now();
  if (client_) {
    Say("lost the relay " + relay_.Show() + "; trying to get back");
    if (onLink_) onLink_(false);
    client_.reset();
    lostSince_ = t;
  }
  if (t - lostSince_ >= kComeBackFor) {
    lost_ = true;
    lostWhy_ = "lost the relay " + relay_.Show() + " and could not get back";
    return any;
  }
  if (t >= nextTry_) {
    nextTry_ = t + kComeBackEvery;
    std::string error;
    Fault fault = Fault::Malformed;
    if (Enter(error, fault)) {
      Say("back at the relay " + relay_.Show());
      if (onLink_) onLink_(true);
      return true;
    }
    if (fault == Fault::Kicked || fault == Fault::Mismatch) {
      lost_ = true;
      lostWhy_ = error;
    }
    // A relay started again has the room once its host is back: not a guess a moment.
    if (fault == Fault::NoRoom) nextTry_ = t + std::chrono::seconds(1);
  }
  Nap(std::min<std::chrono::milliseconds>(std::max(wait, 1ms), 20ms));
  return any;
}

void FollowerSession::SendKey(const std::string& token) {
  if (role_ != Role::Guest || !client_) return;
  client_->Send(Encode(KeyMessage(token)));
}

}  // namespace gloam::net
