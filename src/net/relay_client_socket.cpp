// The client's socket, on Boost.Beast: one thread runs the connection; the caller
// sends and receives through queues guarded by one lock. A relay named for TLS (see
// protocol/relay_address.h) is reached through OpenSSL, its certificate checked against
// the system's store (or the file the caller names) and for the name the player gave.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

#include "net/relay_client.h"
#include "protocol/messages.h"

namespace gloam::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// The context a TLS connection is checked with: the peer's certificate verified, against
// `trust.caFile` alone where it names one, else the system's store (its file and its
// folder, or SSL_CERT_FILE's and SSL_CERT_DIR's where they are set). nullptr, with
// `error`, when those certificates cannot be read.
std::shared_ptr<ssl::context> TlsContext(const TlsTrust& trust, std::string& error) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  context->set_verify_mode(ssl::verify_peer);
  beast::error_code ec;
  if (!trust.caFile.empty()) {
    context->load_verify_file(trust.caFile, ec);
    if (ec) {
      error = "cannot read the certificates to trust in " + trust.caFile + " (" + ec.message() + ")";
      return nullptr;
    }
  } else {
    context->set_default_verify_paths(ec);
    if (ec) {
      error = "cannot read this machine's trusted certificates (" + ec.message() + ")";
      return nullptr;
    }
  }
  return context;
}

// Why a TLS handshake with the relay `where` failed, in a sentence: the certificate's
// fault as OpenSSL's check found it, or a peer that does not speak TLS (which may be the
// relay itself, named `plain` without TLS).
std::string HandshakeFailure(SSL* ssl, const std::string& where, const std::string& plain,
                             const beast::error_code& ec) {
  const long verified = SSL_get_verify_result(ssl);
  if (verified != X509_V_OK) {
    const std::string why = X509_verify_cert_error_string(verified);
    switch (verified) {
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "the relay " + where + " has a certificate for another name (" + why + ")";
      case X509_V_ERR_CERT_HAS_EXPIRED:
      case X509_V_ERR_CERT_NOT_YET_VALID:
        return "the relay " + where + " has a certificate out of its dates (" + why + ")";
      default:
        return "the relay " + where + " has a certificate this machine does not trust (" + why + ")";
    }
  }
  return "the relay " + where + " does not answer over TLS (" + ec.message() + "); a relay without TLS is " + plain;
}

// The same relay reached the other way, as the player would name it.
std::string OtherWay(const RelayAddress& relay) {
  RelayAddress other = relay;
  other.tls = !relay.tls;
  return other.Show();
}

template <class Stream>
class Link : public std::enable_shared_from_this<Link<Stream>> {
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;
  using std::enable_shared_from_this<Link<Stream>>::shared_from_this;

 public:
  explicit Link(std::shared_ptr<ssl::context> context = nullptr)
      : context_(std::move(context)), resolver_(ioc_), ws_(MakeStream()) {}

  bool Connect(const RelayAddress& relay, std::chrono::milliseconds timeout, std::string& error) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto result = done->get_future();
    auto self = shared_from_this();
    std::string where = relay.Show();
    if constexpr (kTls) {
      if (!CheckFor(relay.host, error)) return false;
    }
    beast::get_lowest_layer(ws_).expires_after(timeout);
    resolver_.async_resolve(relay.host, std::to_string(relay.port),
                            [self, done, where, other = OtherWay(relay), host = HostHeader(relay)](
                                const beast::error_code& ec, tcp::resolver::results_type results) {
      if (ec) {
        done->set_value("cannot find the relay " + where + ": " + ec.message());
        return;
      }
      beast::get_lowest_layer(self->ws_).async_connect(
          results, [self, done, where, other, host](const beast::error_code& ec, const tcp::endpoint&) {
            if (ec) {
              done->set_value("cannot reach the relay " + where + ": " + ec.message());
              return;
            }
            beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true));
            if constexpr (kTls) {
              self->ws_.next_layer().async_handshake(
                  ssl::stream_base::client, [self, done, where, other, host](const beast::error_code& ec) {
                    if (ec) {
                      done->set_value(HandshakeFailure(self->ws_.next_layer().native_handle(), where, other, ec));
                      return;
                    }
                    self->Upgrade(done, where, host, "");
                  });
            } else {
              self->Upgrade(done, where, host, "; behind TLS it is " + other);
            }
          });
    });
    thread_ = std::thread([self] { self->ioc_.run(); });
    if (result.wait_for(timeout + std::chrono::seconds(1)) != std::future_status::ready) {
      error = "the relay " + where + " did not answer in time";
      return false;
    }
    error = result.get();
    return error.empty();
  }
  void Stop() {
    asio::post(ioc_, [self = shared_from_this()] {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
      self->ioc_.stop();
    });
    if (thread_.joinable()) thread_.join();
    // The handlers still queued hold this object; run them out (the socket is closed,
    // so each ends at once) so that it can go.
    ioc_.restart();
    ioc_.run();
  }

  void Send(std::string text) {
    asio::post(ioc_, [self = shared_from_this(), text = std::move(text)]() mutable {
      if (self->closed_) return;
      self->out_.push_back(std::move(text));
      // A size of 1 means no write is under way. With A being written, B and C only queue, and A's
      // completion starts B: the stream allows one write at a time.
      if (self->out_.size() == 1) self->Write();
    });
  }

  std::optional<std::string> Receive(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // A look without a wait is asked at every input point: no timed wait for it.
    if (wait.count() > 0) cv_.wait_for(lock, wait, [this] { return !in_.empty() || gone_; });
    if (in_.empty()) return std::nullopt;
    std::string text = std::move(in_.front());
    in_.pop_front();
    return text;
  }

  bool Open() const {
    std::lock_guard lock(mutex_);
    // Messages that came before the break still count: with two queued, this stays true until
    // Receive has taken both.
    return !gone_ || !in_.empty();
  }

  std::string Reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
  }

  bool EndedOnUnreadable() const {
    std::lock_guard lock(mutex_);
    return unreadable_;
  }

  void Close(std::chrono::milliseconds timeout) {
    asio::post(ioc_, [self = shared_from_this()] {
      self->closing_ = true;
      // With messages still queued, the last write's handler starts the close instead.
      if (self->out_.empty()) self->CloseNow();
    });
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return gone_; });
  }

  void OnArrival(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
  }

  void Drop() {
    asio::post(ioc_, [self = shared_from_this()] {
      beast::error_code ignored;
      // Closing the socket fails the pending read, and it is that read's handler that marks the
      // connection gone, so Open() may stay true briefly after this returns.
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

 private:
  Stream MakeStream() {
    if constexpr (kTls) return Stream(ioc_, *context_);
    else return Stream(ioc_);
  }

  // The name the player gave is the one the certificate must carry (an address, where
  // the relay is named by one), and the name the proxy is asked for (SNI, names only).
  bool CheckFor(const std::string& host, std::string& error) {
    SSL* ssl = ws_.next_layer().native_handle();
    beast::error_code ec;
    asio::ip::make_address(host, ec);
    const bool isAddress = !ec;
    bool ok = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                        : SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
    if (!ok) error = "cannot check a certificate for " + host;
    return ok;
  }

  // The Host of the WebSocket handshake: HOST, and :PORT where it is not the scheme's own.
  static std::string HostHeader(const RelayAddress& relay) {
    if constexpr (!kTls) {
      return relay.host;
    } else {
      std::string host = relay.host.find(':') != std::string::npos ? "[" + relay.host + "]" : relay.host;
      return relay.port == kTlsRelayPort ? host : host + ":" + std::to_string(relay.port);
    }
  }

  // The WebSocket handshake; where it fails, `hint` follows the reason.
  void Upgrade(std::shared_ptr<std::promise<std::string>> done, std::string where, std::string host,
               std::string hint) {
    ws_.async_handshake(host, "/", [self = shared_from_this(), done, where, hint](const beast::error_code& ec) {
      if (ec) {
        done->set_value("the relay " + where + " does not answer as a relay: " + ec.message() + hint);
        return;
      }
      beast::get_lowest_layer(self->ws_).expires_never();
      auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
      timeouts.idle_timeout = kRelaySilentFor;
      timeouts.keep_alive_pings = true;
      self->ws_.set_option(timeouts);
      self->ws_.read_message_max(64 * 1024);
      self->ws_.text(true);
      done->set_value("");
      self->Read();
    });
  }

  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](const beast::error_code& ec, size_t) {
      if (ec) {
        self->closed_ = true;
        std::lock_guard lock(self->mutex_);
        self->gone_ = true;
        self->reason_ = ec == websocket::error::closed ? "the relay closed the connection"
                                                       : "the connection to the relay broke: " + ec.message();
        self->unreadable_ = ec == websocket::condition::protocol_violation || ec == websocket::error::message_too_big;
        self->cv_.notify_all();
        return;
      }
      std::function<void()> wake;
      {
        std::lock_guard lock(self->mutex_);
        self->in_.push_back(beast::buffers_to_string(self->buffer_.data()));
        self->cv_.notify_all();
        wake = self->wake_;
      }
      if (wake) wake();
      self->buffer_.consume(self->buffer_.size());
      self->Read();
    });
  }

  void Write() {
    // The buffer only refers to the string, so it stays at the front until the write completes;
    // push_back on a deque does not move it.
    ws_.async_write(asio::buffer(out_.front()), [self = shared_from_this()](const beast::error_code& ec, size_t) {
      if (ec) {
        self->out_.clear();
        return;
      }
      self->out_.pop_front();
      if (!self->out_.empty()) self->Write();
      else if (self->closing_) self->CloseNow();
    });
  }

  // The closing handshake; the read loop ends when the relay answers it.
  void CloseNow() {
    if (closed_) return;
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](const beast::error_code&) {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

  asio::io_context ioc_{1};
  std::shared_ptr<ssl::context> context_;  // TLS only; outlives the stream
  tcp::resolver resolver_;
  Stream ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> out_;  // on the io thread only
  bool closed_ = false;          // on the io thread only
  bool closing_ = false;         // on the io thread only
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> in_;
  std::function<void()> wake_;
  bool gone_ = false;
  bool unreadable_ = false;
  std::string reason_;
};

// The network's client: the connection, behind the interface every session takes.
template <class Stream>
class NetworkClient final : public RelayClient {
 public:
  explicit NetworkClient(std::shared_ptr<Link<Stream>> link) : impl_(std::move(link)) {}
  ~NetworkClient() override { impl_->Stop(); }
  void Send(std::string text) override { impl_->Send(std::move(text)); }
  std::optional<std::string> Receive(std::chrono::milliseconds wait) override { return impl_->Receive(wait); }
  bool Open() const override { return impl_->Open(); }
  std::string Reason() const override { return impl_->Reason(); }
  bool EndedOnUnreadable() const override { return impl_->EndedOnUnreadable(); }
  void Drop() override { impl_->Drop(); }
  void Close(std::chrono::milliseconds timeout) override { impl_->Close(timeout); }
  void OnArrival(std::function<void()> wake) override { impl_->OnArrival(std::move(wake)); }

 private:
  std::shared_ptr<Link<Stream>> impl_;
};

template <class Stream>
std::unique_ptr<RelayClient> ConnectOver(std::shared_ptr<Link<Stream>> link, const RelayAddress& relay,
                                         std::chrono::milliseconds timeout, std::string& error) {
  if (!link->Connect(relay, timeout, error)) {
    link->Stop();
    return nullptr;
  }
  return std::make_unique<NetworkClient<Stream>>(std::move(link));
}

std::unique_ptr<RelayClient> ConnectTrusting(const TlsTrust& trust, const RelayAddress& relay,
                                             std::chrono::milliseconds timeout, std::string& error) {
  if (!relay.tls) return ConnectOver(std::make_shared<Link<PlainStream>>(), relay, timeout, error);
  auto context = TlsContext(trust, error);
  if (!context) return nullptr;
  return ConnectOver(std::make_shared<Link<TlsStream>>(std::move(context)), relay, timeout, error);
}
}  // namespace

std::unique_ptr<RelayClient> RelayClient::Connect(const RelayAddress& relay, std::chrono::milliseconds timeout,
                                                  std::string& error) {
  return ConnectTrusting({}, relay, timeout, error);
}

Transport NetworkTransport(TlsTrust trust) {
  return [trust = std::move(trust)](const RelayAddress& relay, std::chrono::milliseconds timeout,
                                    std::string& error) { return ConnectTrusting(trust, relay, timeout, error); };
}

void Nap(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

bool TriesBesideTheGame() { return true; }

}  // namespace gloam::net
