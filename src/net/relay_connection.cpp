#include "net/relay_connection.h"

#include <algorithm>
#include <iostream>

namespace gloam::net {

void Say(const std::string& line) { std::cerr << "gloamwick: " << line << "\n"; }

std::optional<Message> DecodeQuietly(const std::string& text) {
  Fault fault;
  std::string why;
  return Decode(text, fault, why);
}

RelayConnection::RelayConnection(RelayAddress relay, Transport transport, Patience patience)
    : relay_(std::move(relay)), transport_(transport ? std::move(transport) : NetworkTransport()), patience_(patience) {}

std::unique_ptr<RelayClient> RelayConnection::Connect(std::chrono::milliseconds timeout, std::string& error) const {
  return transport_(relay_, timeout, error);
}

std::optional<Message> RelayConnection::Await(RelayClient& client, std::chrono::milliseconds wait) {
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

void RelayConnection::Use(std::unique_ptr<RelayClient> client, bool back) {
  client_ = std::move(client);
  // A new connection may reach a new relay (one started again, of a later version):
  // its round trip is asked afresh, at once.
  pingsOut_.clear();
  pingsSent_ = 0;
  pingAnswered_ = false;
  pinging_ = true;
  pingsHeld_ = false;
  nextPing_ = {};
  if (wake_) client_->OnArrival(wake_);
  if (!back) return;
  if (lostSaid_) Say("back at the relay " + relay_.Show());
  lostSaid_ = false;
  if (onLink_) onLink_(true);
}

void RelayConnection::Send(const std::string& text) {
  if (Up()) client_->Send(text);
}

void RelayConnection::Close(std::chrono::milliseconds timeout) {
  if (!client_) return;
  // The relay has what was sent once it is written; closing waits for that.
  client_->Close(timeout);
  client_.reset();
}

void RelayConnection::Dropped(bool quiet) {
  if (!client_) return;
  if (!quiet) {
    Say("lost the relay " + relay_.Show() + "; trying to get back");
    lostSaid_ = true;
    if (onLink_) onLink_(false);
  }
  client_.reset();
  lostSince_ = Clock::now();
}

bool RelayConnection::TimeToTry(Clock::time_point now) {
  if (now < nextTry_ || GaveUp(now)) return false;
  nextTry_ = now + patience_.comeBackEvery;
  return true;
}

void RelayConnection::TryAgainNow() {
  lostSince_ = Clock::now();
  nextTry_ = {};
}

void RelayConnection::BeginTry(std::string hello) {
  if (attempt_.valid()) return;
  // The thread holds what it uses, not the connection: a session that goes meanwhile
  // waits for it (a try ends within its timeouts) and nothing else.
  // Without a thread for it (the page), the try runs where it is taken, as the one
  // before it: its waits are the page's, given back to the browser meanwhile.
  const auto launch = TriesBesideTheGame() ? std::launch::async : std::launch::deferred;
  attempt_ = std::async(launch, [relay = relay_, transport = transport_, hello = std::move(hello)] {
    Attempt tried;
    tried.client = transport(relay, kComeBackConnectTimeout, tried.error);
    if (!tried.client) return tried;
    tried.client->Send(hello);
    tried.answer = Await(*tried.client, kComeBackAnswerTimeout);
    return tried;
  });
}

std::optional<RelayConnection::Attempt> RelayConnection::TakeTry() {
  if (!attempt_.valid() || attempt_.wait_for(std::chrono::seconds(0)) == std::future_status::timeout)
    return std::nullopt;
  // Ready, or deferred: then it runs now.
  return attempt_.get();
}

void RelayConnection::PingIfDue(Clock::time_point now) {
  if (!pinging_ || pingsHeld_ || now < nextPing_ || !Up()) return;
  if (!pingAnswered_ && pingsSent_ >= kPingsUnansweredGiveUp) {
    pinging_ = false;
    return;
  }
  nextPing_ = now + patience_.pingEvery;
  ++pingsSent_;
  // A few are kept: an answer that comes late is still a true round trip.
  if (pingsOut_.size() >= 4) pingsOut_.erase(pingsOut_.begin());
  pingsOut_.push_back({++lastPing_, now});
  client_->Send(Encode(PingMessage(Type::Ping, lastPing_)));
}

bool RelayConnection::Answered(const Message& pong, Clock::time_point now) {
  if (pong.type != Type::Pong || pong.seat != 0) return false;
  auto it = std::find_if(pingsOut_.begin(), pingsOut_.end(), [&](const PingOut& p) { return p.n == pong.seq; });
  if (it == pingsOut_.end()) return false;
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(now - it->sent);
  // The ones before it will not be answered now.
  pingsOut_.erase(pingsOut_.begin(), it + 1);
  pingAnswered_ = true;
  if (onRoundTrip_) onRoundTrip_(static_cast<int>(std::max<int64_t>(0, took.count())));
  return true;
}

bool RelayConnection::PingRefused(Fault fault) {
  if (fault != Fault::Malformed || pingAnswered_ || pingsOut_.empty() || !pinging_) return false;
  pinging_ = false;
  pingsOut_.clear();
  return true;
}

void RelayConnection::Pinging(bool on) {
  if (on == !pingsHeld_) return;
  pingsHeld_ = !on;
  pingsOut_.clear();
  if (!on) return;
  pingsSent_ = 0;
  pingAnswered_ = false;
  nextPing_ = {};
}

void RelayConnection::OnArrival(std::function<void()> wake) {
  wake_ = std::move(wake);
  if (client_) client_->OnArrival(wake_);
}

}  // namespace gloam::net
