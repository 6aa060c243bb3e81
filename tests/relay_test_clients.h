// Clients of a relay that the relay's tests share: a WebSocket client, its next
// message, and a plain HTTP GET.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/relay_client.h"
#include "protocol/messages.h"

namespace gloam::net::relay_test {

// A client of the relay on 127.0.0.1:`port`; a test failure when it cannot connect.
std::unique_ptr<RelayClient> Connect(uint16_t port);
// The next message within `wait`, decoded; nullopt when none came or it was none.
std::optional<Message> NextMessage(RelayClient& client, std::chrono::milliseconds wait = std::chrono::seconds(5));
// A plain HTTP GET of `target` over a socket of our own; the whole answer ("" when
// nothing answers).
std::string HttpGet(uint16_t port, const std::string& target);
// `request`, bytes as they are, over a socket of our own; the answer, read until the
// relay closes or its header and as much body as it names have come (5 s at most).
std::string HttpRequest(uint16_t port, const std::string& request);

}  // namespace gloam::net::relay_test
