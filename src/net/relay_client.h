// A connection to a relay, for the host and the followers: messages go out from any
// thread and come in on a queue, while a thread of its own does the network. Boost.Beast
// stays in relay_client_socket.cpp; the page's client (relay_client_web.cpp) is the
// browser's WebSocket, whose waits give the page back to the browser.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocol/relay_address.h"

namespace gloam::net {

class RelayClient {
 public:
  // Connected (address resolved, TCP, WebSocket handshake) when this returns, or
  // nullptr with `error` (one sentence) after `timeout` at the latest.
  static std::unique_ptr<RelayClient> Connect(const RelayAddress& relay, std::chrono::milliseconds timeout,
                                              std::string& error);
  ~RelayClient();
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  // Queued; sent in order.
  void Send(std::string text);
  // The next message in, waiting at most `wait` for one; nullopt when none came
  // (see Open for whether one still may).
  std::optional<std::string> Receive(std::chrono::milliseconds wait);
  // `wake` is called on the client's own thread whenever a message has come in (a
  // backend asleep in its window system's wait is woken so); none by default.
  void OnArrival(std::function<void()> wake);
  // False once the connection is gone and every message that came before is taken.
  bool Open() const;
  // Why it is gone.
  std::string Reason() const;
  // Ends it at once (tests drop connections so).
  void Drop();
  // Ends it once everything queued is sent, waiting at most `timeout`.
  void Close(std::chrono::milliseconds timeout);

  class Impl;

 private:
  explicit RelayClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Waits a while, taking no message: a sleep where there are threads; in the page, the
// page given back to the browser, whose events (the socket's among them) go on.
void Nap(std::chrono::milliseconds wait);

}  // namespace gloam::net
