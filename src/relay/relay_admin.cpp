/*
 * Answers health checks and metrics scrapes over HTTP on an address of its own, from one
 * background thread. Start opens the listening socket, posts the first accept and only then starts
 * the thread; from there each accepted socket becomes a session that reads one request, answers it
 * and shuts the connection. The numbers come from the stats callback given to Start, which runs on
 * that background thread, so it must be fit to be called from there until the server is destroyed.
 * Destroying the server stops the loop and joins the thread.
 */
#include "relay/relay_admin.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <thread>

#include "protocol/messages.h"

namespace gloam::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
constexpr auto kAdminTimeout = std::chrono::seconds(10);

// Goes out once per metric name, before all of its values; a name with several labels calls this
// once and Value many times.
void Metric(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}
void Value(std::string& out, const char* name, uint64_t value, const std::string& labels = {}) {
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += " " + std::to_string(value) + "\n";
}
void One(std::string& out, const char* name, const char* type, const char* help, uint64_t value) {
  Metric(out, name, type, help);
  Value(out, name, value);
}

// One request, one answer, then the connection closes: a scraper needs no more.
class AdminSession : public std::enable_shared_from_this<AdminSession> {
 public:
  AdminSession(tcp::socket&& socket, const std::function<RelayStats()>& stats)
      : stream_(std::move(socket)), stats_(stats) {}
  void Read() {
    // Not set again before the write, so reading the request and sending the answer share the ten
    // seconds.
    stream_.expires_after(kAdminTimeout);
    // The handler's self is what keeps the session alive; on an error or timeout nothing new is
    // started, and the session goes with its last handler, closing the socket.
    http::async_read(stream_, buffer_, request_, [self = shared_from_this()](const beast::error_code& ec, size_t) {
      if (!ec) self->Answer();
    });
  }

 private:
  void Answer() {
    std::string_view target(request_.target().data(), request_.target().size());
    target = target.substr(0, target.find('?'));
    auto& response = response_;
    response.version(request_.version());
    response.keep_alive(false);
    response.set(http::field::cache_control, "no-store");
    bool read = request_.method() == http::verb::get || request_.method() == http::verb::head;
    if (!read) {
      response.result(http::status::method_not_allowed);
      response.set(http::field::allow, "GET, HEAD");
      response.set(http::field::content_type, "text/plain; charset=utf-8");
      response.body() = "this address answers GET and HEAD only\n";
    } else if (target == "/health") {
      bool stopping = stats_().stopping;
      response.result(stopping ? http::status::service_unavailable : http::status::ok);
      response.set(http::field::content_type, "text/plain; charset=utf-8");
      response.body() = stopping ? "stopping\n" : "ok\n";
    } else if (target == "/metrics") {
      response.result(http::status::ok);
      response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
      response.body() = MetricsText(stats_());
    } else {
      response.result(http::status::not_found);
      response.set(http::field::content_type, "text/plain; charset=utf-8");
      response.body() = "the relay's health is at /health, its metrics at /metrics\n";
    }
    response.prepare_payload();
    // After prepare_payload, so that Content-Length still gives the size a GET would get; cleared
    // before it, a HEAD would announce 0.
    if (request_.method() == http::verb::head) response.body().clear();
    // response_ is a member because the write goes on after Answer returns and reads from it until
    // the handler runs.
    http::async_write(stream_, response_, [self = shared_from_this()](const beast::error_code&, size_t) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
  }

  beast::tcp_stream stream_;
  const std::function<RelayStats()>& stats_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};
}  // namespace

const char* HttpRefusalWord(HttpRefusal why) {
  switch (why) {
    case HttpRefusal::Origin: return "origin";
    case HttpRefusal::NotFound: return "not-found";
    case HttpRefusal::Method: return "method";
    case HttpRefusal::BadRequest: return "bad-request";
    case HttpRefusal::TooLarge: return "too-large";
  }
  return "";
}

unsigned HttpRefusalStatus(HttpRefusal why) {
  switch (why) {
    case HttpRefusal::Origin: return 403;
    case HttpRefusal::NotFound: return 404;
    case HttpRefusal::Method: return 405;
    case HttpRefusal::BadRequest: return 400;
    case HttpRefusal::TooLarge: return 431;
  }
  return 0;
}

std::string MetricsText(const RelayStats& s) {
  std::string out;
  One(out, "gloamwick_relay_rooms_open", "gauge", "Rooms the relay holds, those whose run has ended included.",
      s.roomsOpen);
  One(out, "gloamwick_relay_rooms_ended", "gauge",
      "Rooms whose host's run has ended, kept for late watchers.", s.roomsEnded);
  One(out, "gloamwick_relay_followers", "gauge", "Followers (guests and watchers) connected to a room.",
      s.followers);
  One(out, "gloamwick_relay_connections", "gauge", "WebSocket connections open.", s.connections);
  One(out, "gloamwick_relay_messages_received_total", "counter", "Messages received from the connections.",
      s.messagesIn);
  One(out, "gloamwick_relay_messages_sent_total", "counter", "Messages sent to the connections.", s.messagesOut);
  One(out, "gloamwick_relay_received_bytes_total", "counter", "Bytes of the messages received.", s.bytesIn);
  One(out, "gloamwick_relay_sent_bytes_total", "counter", "Bytes of the messages sent.", s.bytesOut);
  Metric(out, "gloamwick_relay_refusals_total", "counter",
         "Refusals: error messages sent, by their fault, and connections refused for their address's share.");
  // The index is the Fault's numeric value, so the array must keep the enum's order.
  for (size_t i = 0; i < s.refusals.size(); ++i)
    Value(out, "gloamwick_relay_refusals_total", s.refusals[i],
          "reason=\"" + std::string(net::FaultWord(static_cast<net::Fault>(i))) + "\"");
  // Counted outside the refusals array, yet part of the same family, so it goes out before the
  // next Metric opens another.
  Value(out, "gloamwick_relay_refusals_total", s.connectionsRefused, "reason=\"too-many-connections\"");
  // Requests, not messages: a family of their own, so that neither sum counts the other.
  Metric(out, "gloamwick_relay_http_refusals_total", "counter",
         "HTTP requests on the players' address refused, by their reason and the status they were answered.");
  for (size_t i = 0; i < s.httpRefusals.size(); ++i) {
    auto why = static_cast<HttpRefusal>(i);
    Value(out, "gloamwick_relay_http_refusals_total", s.httpRefusals[i],
          std::string("reason=\"") + HttpRefusalWord(why) + "\",code=\"" + std::to_string(HttpRefusalStatus(why)) +
              "\"");
  }
  One(out, "gloamwick_relay_held_bytes", "gauge",
      "Bytes the relay holds for its rooms: the visits kept and the messages waiting to be sent.", s.heldBytes);
  One(out, "gloamwick_relay_stopping", "gauge", "1 while the relay is stopping.", s.stopping ? 1 : 0);
  return out;
}

class AdminServer::Impl {
 public:
  explicit Impl(std::function<RelayStats()> stats) : stats_(std::move(stats)), acceptor_(ioc_) {}
  ~Impl() {
    // Without the stop, run would not return while an accept is pending, and the join would hang.
    // The thread must be gone before the members it uses are destroyed. It is not joinable where
    // Listen failed.
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool Listen(const std::string& address, uint16_t port, std::string& error) {
    beast::error_code ec;
    auto ip = asio::ip::make_address(address, ec);
    if (ec) {
      error = "cannot listen on " + address + " for --admin-listen: not an IP address";
      return false;
    }
    tcp::endpoint endpoint(ip, port);
    acceptor_.open(endpoint.protocol(), ec);
    // Lets a restarted relay bind while old connections on the port are still in TIME_WAIT. Each
    // step runs only if the one before it succeeded, so ec keeps the first failure.
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      error = "cannot listen on " + address + ":" + std::to_string(port) + " for --admin-listen: " + ec.message();
      return false;
    }
    // Read back from the socket, since a request for port 0 has the system choose one.
    port_ = acceptor_.local_endpoint().port();
    // Posted before the thread starts: run returns at once when it has no work, and nothing would
    // then be accepted.
    Accept();
    thread_ = std::thread([this] { ioc_.run(); });
    return true;
  }
  uint16_t Port() const { return port_; }

 private:
  void Accept() {
    acceptor_.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
      // Only a cancelled accept ends the chain; after any other error the next accept is posted
      // all the same.
      if (ec == asio::error::operation_aborted) return;
      if (!ec) std::make_shared<AdminSession>(std::move(socket), stats_)->Read();
      Accept();
    });
  }

  // Order matters: members are destroyed from the last up, so ioc_, with the sessions its pending
  // handlers hold, goes before the stats_ they refer to, and acceptor_ goes before the ioc_ it was
  // built on.
  std::function<RelayStats()> stats_;
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  uint16_t port_ = 0;
};

AdminServer::AdminServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is whole, as unique_ptr needs that to delete it.
AdminServer::~AdminServer() = default;

std::unique_ptr<AdminServer> AdminServer::Start(const std::string& address, uint16_t port,
                                                std::function<RelayStats()> stats, std::string& error) {
  auto impl = std::make_unique<Impl>(std::move(stats));
  if (!impl->Listen(address, port, error)) return nullptr;
  return std::unique_ptr<AdminServer>(new AdminServer(std::move(impl)));
}
uint16_t AdminServer::Port() const { return impl_->Port(); }

}  // namespace gloam::relay
