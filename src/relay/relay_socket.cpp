// The relay's sockets, on Boost.Beast: one io_context, run by one thread or a few. The
// messages go through the Rooms one at a time, under one lock. On one thread (the
// default, and the cheapest: nothing is handed between threads) every connection's work
// is done in turn and what the rooms make the relay send is sent at once. On several,
// every connection is a session on a strand of its own, so that the sockets' reading
// and writing (most of a relay's work) goes on side by side; what the rooms make the
// relay send goes into each connection's outbox under the lock, in the order the rooms
// made it, and the connection's strand is woken to send it once the lock is let go.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "protocol/messages.h"
#include "relay/page_files.h"
#include "relay/relay_server.h"

namespace gloam::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// A frame over this is refused by the socket itself (close code 1009); the decoder
// answers anything between kMaxMessageBytes and this with an error message.
constexpr size_t kFrameLimit = 64 * 1024;
// A follower that reads slower than this much is queued for it is dropped; it comes
// back and catches up from where it was.
constexpr size_t kQueueLimit = 24u << 20;
constexpr auto kHttpTimeout = std::chrono::seconds(30);
}  // namespace

class WsSession;

class RelayServer::Impl {
 public:
  Impl(const RelayOptions& options)
      : options_(options),
        rooms_(options.limits, options.key),
        ioc_(static_cast<int>(std::max(1u, options.threads))),
        control_(asio::make_strand(ioc_)),
        acceptor_(control_),
        timer_(control_) {}

  bool Listen(std::string& error) {
    beast::error_code ec;
    auto address = asio::ip::make_address(options_.address, ec);
    if (ec) {
      error = "cannot listen on " + options_.address + ": not an IP address";
      return false;
    }
    tcp::endpoint endpoint(address, options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      error = "cannot listen on " + options_.address + ":" + std::to_string(options_.port) + ": " + ec.message();
      return false;
    }
    port_ = acceptor_.local_endpoint().port();
    Accept();
    Tick();
    for (unsigned i = 0; i < std::max(1u, options_.threads); ++i) threads_.emplace_back([this] { ioc_.run(); });
    return true;
  }

  void Stop() {
    if (threads_.empty()) return;
    asio::post(control_, [this] {
      beast::error_code ec;
      acceptor_.close(ec);
      timer_.cancel();
      ioc_.stop();
    });
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

  void RunUntilSignalled() {
    std::promise<void> done;
    asio::signal_set signals(ioc_, SIGINT, SIGTERM);
    signals.async_wait([&done](const beast::error_code&, int) { done.set_value(); });
    done.get_future().wait();
    Stop();
  }

  uint16_t Port() const { return port_; }
  size_t Connections() const { return connections_.load(); }
  double Now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
  const RelayOptions& Options() const { return options_; }
  bool OneThread() const { return options_.threads <= 1; }

  // Called by the sessions, each on its own strand.
  ConnId Opened(std::shared_ptr<WsSession> session, std::string address);
  std::atomic<size_t> connections_{0};
  void Received(ConnId id, std::string_view text) {
    Handed handed;
    {
      std::lock_guard lock(mutex_);
      rooms_.Received(id, text, Now(), out_);
      Dispatch(handed);
    }
    Flush(handed);
  }
  void Closed(ConnId id) {
    Handed handed;
    {
      std::lock_guard lock(mutex_);
      if (sessions_.erase(id)) --connections_;
      rooms_.Closed(id, Now(), out_);
      Dispatch(handed);
    }
    Flush(handed);
  }

 private:
  void Accept();
  void Tick() {
    timer_.expires_after(std::chrono::seconds(1));
    timer_.async_wait([this](const beast::error_code& ec) {
      if (ec) return;
      Handed handed;
      {
        std::lock_guard lock(mutex_);
        rooms_.Tick(Now(), out_);
        Dispatch(handed);
      }
      Flush(handed);
      Tick();
    });
  }
  // The sessions given messages to send on their strands, by Dispatch.
  using Handed = std::vector<std::shared_ptr<WsSession>>;
  // What the rooms made the relay send (out_), each to its connection: sent at once on
  // one thread; on several, put in the connection's outbox, in order, under the lock,
  // and the connections to `handed`, whose strands are woken (Flush) once the lock is
  // let go, so that no thread waits on the lock for another to be woken.
  void Dispatch(Handed& handed);
  static void Flush(Handed& handed);

  RelayOptions options_;
  // Held while the rooms, the sessions' index and out_ are used.
  std::mutex mutex_;
  Rooms rooms_;
  std::vector<Outgoing> out_;
  asio::io_context ioc_;
  // The acceptor's and the timer's handlers, one at a time.
  asio::strand<asio::io_context::executor_type> control_;
  tcp::acceptor acceptor_;
  asio::steady_timer timer_;
  std::vector<std::thread> threads_;
  uint16_t port_ = 0;
  ConnId nextId_ = 1;
  std::unordered_map<ConnId, std::weak_ptr<WsSession>> sessions_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, RelayServer::Impl& server) : ws_(std::move(socket)), server_(server) {}

  void Accept(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kFrameLimit);
    ws_.async_accept(request, [self = shared_from_this()](const beast::error_code& ec) {
      if (ec) return;
      beast::error_code ignored;
      auto remote = beast::get_lowest_layer(self->ws_).socket().remote_endpoint(ignored);
      self->id_ = self->server_.Opened(self, remote.address().to_string());
      self->Read();
    });
  }

  // On one thread: sent now. On several, from any of them: put in the outbox, after
  // those handed over before it; true when the session's strand is to be woken to send
  // them (WakeUp), false when it is woken already.
  bool Hand(std::string text, bool close) {
    if (server_.OneThread()) {
      Send(std::move(text), close);
      return false;
    }
    std::lock_guard lock(outboxMutex_);
    outbox_.emplace_back(std::move(text), close);
    if (wokenUp_) return false;
    wokenUp_ = true;
    return true;
  }
  void WakeUp() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      std::vector<std::pair<std::string, bool>> taken;
      {
        std::lock_guard lock(self->outboxMutex_);
        taken.swap(self->outbox_);
        self->wokenUp_ = false;
      }
      for (auto& [text, close] : taken) self->Send(std::move(text), close);
    });
  }

 private:
  void Send(std::string text, bool close) {
    if (closing_) return;
    queued_ += text.size();
    if (queued_ > kQueueLimit) {
      closing_ = true;
      beast::get_lowest_layer(ws_).socket().close();
      return;
    }
    queue_.push_back(std::move(text));
    if (close) closing_ = true;
    if (!writing_) Write();
  }

  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](const beast::error_code& ec, size_t) {
      if (ec) {
        self->Gone();
        return;
      }
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      if (!self->closing_) self->server_.Received(self->id_, text);
      self->Read();
    });
  }

  void Write() {
    if (queue_.empty()) {
      writing_ = false;
      if (closing_) {
        ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](const beast::error_code&) {});
      }
      return;
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](const beast::error_code& ec, size_t) {
      self->queued_ -= self->queue_.front().size();
      self->queue_.pop_front();
      if (ec) {
        self->writing_ = false;
        return;
      }
      self->Write();
    });
  }

  void Gone() {
    if (gone_) return;
    gone_ = true;
    server_.Closed(id_);
  }

  websocket::stream<beast::tcp_stream> ws_;
  RelayServer::Impl& server_;
  ConnId id_ = 0;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  size_t queued_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool gone_ = false;
  std::mutex outboxMutex_;
  std::vector<std::pair<std::string, bool>> outbox_;
  bool wokenUp_ = false;
};

// One HTTP connection: a WebSocket upgrade becomes a session; with a page folder, a
// GET is a file of the page; anything else is refused.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, RelayServer::Impl& server) : stream_(std::move(socket)), server_(server) {}

  void Read() {
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    parser_->body_limit(0);
    stream_.expires_after(kHttpTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](const beast::error_code& ec, size_t) {
      if (ec) return;
      self->Handle();
    });
  }

 private:
  void Handle() {
    if (websocket::is_upgrade(parser_->get())) {
      stream_.expires_never();
      std::make_shared<WsSession>(stream_.release_socket(), server_)->Accept(parser_->release());
      return;
    }
    auto request = parser_->release();
    const auto& page = server_.Options().page;
    auto reply = [&](http::status status, std::string_view text) {
      http::response<http::string_body> response{status, request.version()};
      response.set(http::field::content_type, "text/plain; charset=utf-8");
      response.keep_alive(request.keep_alive());
      response.body() = std::string(text) + "\n";
      response.prepare_payload();
      Write(std::move(response));
    };
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      reply(http::status::method_not_allowed, "this relay answers GET only");
      return;
    }
    if (!page) {
      reply(http::status::not_found, "this is a Gloamwick relay; it serves no page (see --page)");
      return;
    }
    auto file = PageFile(*page, std::string_view(request.target().data(), request.target().size()));
    http::file_body::value_type body;
    beast::error_code ec;
    if (file) body.open(file->c_str(), beast::file_mode::scan, ec);
    if (!file || ec) {
      reply(http::status::not_found, "no such file");
      return;
    }
    http::response<http::file_body> response{std::piecewise_construct, std::make_tuple(std::move(body)),
                                             std::make_tuple(http::status::ok, request.version())};
    response.set(http::field::content_type, std::string(PageContentType(*file)));
    response.set(http::field::cache_control, "no-cache");
    response.set("X-Content-Type-Options", "nosniff");
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    if (request.method() == http::verb::head) {
      http::response<http::empty_body> head{http::status::ok, request.version()};
      head.set(http::field::content_type, std::string(PageContentType(*file)));
      head.content_length(response.payload_size());
      head.keep_alive(request.keep_alive());
      Write(std::move(head));
      return;
    }
    Write(std::move(response));
  }

  template <class Body>
  void Write(http::response<Body>&& response) {
    auto held = std::make_shared<http::response<Body>>(std::move(response));
    stream_.expires_after(kHttpTimeout);
    http::async_write(stream_, *held, [self = shared_from_this(), held](const beast::error_code& ec, size_t) {
      if (ec || !held->keep_alive()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->Read();
    });
  }

  beast::tcp_stream stream_;
  RelayServer::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

ConnId RelayServer::Impl::Opened(std::shared_ptr<WsSession> session, std::string address) {
  std::lock_guard lock(mutex_);
  ConnId id = nextId_++;
  sessions_[id] = session;
  ++connections_;
  rooms_.Opened(id, std::move(address), Now());
  return id;
}

void RelayServer::Impl::Accept() {
  // On several threads each connection has a strand; on one, the thread is its strand.
  auto executor = OneThread() ? asio::any_io_executor(ioc_.get_executor()) : asio::make_strand(ioc_);
  acceptor_.async_accept(executor, [this](const beast::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      // Steps and keys are small and wanted at once: no waiting to fill a packet.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(std::move(socket), *this)->Read();
    }
    Accept();
  });
}

void RelayServer::Impl::Dispatch(Handed& handed) {
  for (auto& o : out_) {
    auto it = sessions_.find(o.conn);
    if (it == sessions_.end()) continue;
    if (auto session = it->second.lock())
      if (session->Hand(std::move(o.text), o.close)) handed.push_back(std::move(session));
  }
  out_.clear();
}

void RelayServer::Impl::Flush(Handed& handed) {
  for (auto& session : handed) session->WakeUp();
}

RelayServer::RelayServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RelayServer::~RelayServer() { Stop(); }

std::unique_ptr<RelayServer> RelayServer::Start(const RelayOptions& options, std::string& error) {
  auto impl = std::make_unique<Impl>(options);
  if (!impl->Listen(error)) return nullptr;
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(impl)));
}

uint16_t RelayServer::Port() const { return impl_->Port(); }
size_t RelayServer::Connections() const { return impl_->Connections(); }
void RelayServer::RunUntilSignalled() { impl_->RunUntilSignalled(); }
void RelayServer::Stop() { impl_->Stop(); }

}  // namespace gloam::relay
