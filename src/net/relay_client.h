// A connection to a relay, for the host and the followers: messages go out from any
// thread and come in on a queue. The network's own is a socket with a thread of its
// own (Boost.Beast, in relay_client_socket.cpp) or, in the page, the browser's
// WebSocket (relay_client_web.cpp), whose waits give the page back to the browser;
// the sessions take any other through a Transport (the tests' relay in the same
// process).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocol/relay_address.h"

namespace gloam::net {

// How long the network's client hears nothing at all from its relay before it takes the
// connection for gone: a path that went silent (a router on the way, a partition) ends
// no TCP connection for many minutes, and the player would see nothing move and hear
// nothing of it. After half of it in silence the client pings the relay, whose pong
// (a round trip, a fraction of a second on the worst path) keeps a quiet connection up.
inline constexpr auto kRelaySilentFor = std::chrono::seconds(3);

class RelayClient {
 public:
  // The network's client: connected (address resolved, TCP, the TLS handshake for a
  // relay named for TLS, WebSocket handshake) when this returns, or nullptr with `error`
  // (one sentence) after `timeout` at the latest.
  static std::unique_ptr<RelayClient> Connect(const RelayAddress& relay, std::chrono::milliseconds timeout,
                                              std::string& error);
  virtual ~RelayClient() = default;

  // Queued; sent in order.
  virtual void Send(std::string text) = 0;
  // The next message in, waiting at most `wait` for one; nullopt when none came
  // (see Open for whether one still may).
  virtual std::optional<std::string> Receive(std::chrono::milliseconds wait) = 0;
  // `wake` is called on the client's own thread whenever a message has come in (a
  // backend asleep in its window system's wait is woken so); none by default.
  virtual void OnArrival(std::function<void()> wake) = 0;
  // False once the connection is gone and every message that came before is taken.
  virtual bool Open() const = 0;
  // Why it is gone.
  virtual std::string Reason() const = 0;
  // Whether it went because the relay sent a frame that is no message at all (text
  // that is not UTF-8, a frame broken at the WebSocket's level), which ends a
  // connection on its own: a follower counts it as a message it cannot read.
  virtual bool EndedOnUnreadable() const { return false; }
  // Ends it at once (tests drop connections so).
  virtual void Drop() = 0;
  // Ends it once everything queued is sent, waiting at most `timeout`.
  virtual void Close(std::chrono::milliseconds timeout) = 0;
};

// How a session reaches its relay, each time it connects: the network's client by
// default.
using Transport = std::function<std::unique_ptr<RelayClient>(const RelayAddress& relay,
                                                             std::chrono::milliseconds timeout, std::string& error)>;
inline Transport NetworkTransport() { return &RelayClient::Connect; }

// Whom the network's client trusts at a relay reached over TLS: the certificates in
// caFile alone where it names a file, else the system's as OpenSSL finds them
// (SSL_CERT_FILE, where set, a file of them in place of the system's file, SSL_CERT_DIR
// a folder in place of its folder). The page's connections are the browser's, which
// trusts what it trusts.
struct TlsTrust {
  std::string caFile;
};
Transport NetworkTransport(TlsTrust trust);

// Waits a while, taking no message: a sleep where there are threads; in the page, the
// page given back to the browser, whose events (the socket's among them) go on.
void Nap(std::chrono::milliseconds wait);

// Whether a try to come back to the relay may run on a thread of its own, beside the
// game: where there are threads. The page has none; there a try runs in the game's own
// call, and its waits give the page back to the browser, as Nap's do.
bool TriesBesideTheGame();

}  // namespace gloam::net
