// The client's socket, on Boost.Beast: one thread runs the connection; the caller
// sends and receives through queues guarded by one lock.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "net/relay_client.h"
#include "protocol/messages.h"

namespace gloam::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

class Link : public std::enable_shared_from_this<Link> {
 public:
  Link() : resolver_(ioc_), ws_(ioc_) {}

  bool Connect(const RelayAddress& relay, std::chrono::milliseconds timeout, std::string& error) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto result = done->get_future();
    auto self = shared_from_this();
    std::string where = relay.Show();
    beast::get_lowest_layer(ws_).expires_after(timeout);
    resolver_.async_resolve(relay.host, std::to_string(relay.port),
                            [self, done, where, host = relay.host](const beast::error_code& ec,
                                                                   tcp::resolver::results_type results) {
      if (ec) {
        done->set_value("cannot find the relay " + where + ": " + ec.message());
        return;
      }
      beast::get_lowest_layer(self->ws_).async_connect(
          results, [self, done, where, host](const beast::error_code& ec, const tcp::endpoint&) {
            if (ec) {
              done->set_value("cannot reach the relay " + where + ": " + ec.message());
              return;
            }
            beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true));
            self->ws_.async_handshake(host, "/", [self, done, where](const beast::error_code& ec) {
              if (ec) {
                done->set_value("the relay " + where + " does not answer as a relay: " + ec.message());
                return;
              }
              beast::get_lowest_layer(self->ws_).expires_never();
              self->ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
              self->ws_.read_message_max(64 * 1024);
              self->ws_.text(true);
              done->set_value("");
              self->Read();
            });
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
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

 private:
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
  tcp::resolver resolver_;
  websocket::stream<beast::tcp_stream> ws_;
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
class NetworkClient final : public RelayClient {
 public:
  explicit NetworkClient(std::shared_ptr<Link> link) : impl_(std::move(link)) {}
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
  std::shared_ptr<Link> impl_;
};
}  // namespace

std::unique_ptr<RelayClient> RelayClient::Connect(const RelayAddress& relay, std::chrono::milliseconds timeout,
                                                  std::string& error) {
  auto link = std::make_shared<Link>();
  if (!link->Connect(relay, timeout, error)) {
    link->Stop();
    return nullptr;
  }
  return std::make_unique<NetworkClient>(std::move(link));
}

void Nap(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

}  // namespace gloam::net
