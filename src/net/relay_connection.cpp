#include "net/relay_connection.h"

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

void RelayConnection::OnArrival(std::function<void()> wake) {
  wake_ = std::move(wake);
  if (client_) client_->OnArrival(wake_);
}

}  // namespace gloam::net
