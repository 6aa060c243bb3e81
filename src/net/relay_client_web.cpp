// The client's socket in the page: the browser's own WebSocket, through Emscripten's
// websocket.h. The page has no threads: the socket's callbacks run in the browser's
// event loop while the program sleeps, and queue what came; a wait for a message
// gives the page back to the browser until one comes or the time is up.
#include <emscripten/emscripten.h>
#include <emscripten/websocket.h>

#include <cmath>
#include <cstring>
#include <deque>

#include "net/relay_client.h"

namespace gloam::net {

namespace {

using Clock = std::chrono::steady_clock;

// A wait that ends at its time or as soon as the socket has news, whichever comes
// first. Only one wait is ever under way: the program has one thread.
EM_JS(void, GloamNetInit, (), {
  var net = Module.gloamNet = Module.gloamNet || {};
  net.wake = net.wake || null;
  net.timer = net.timer || 0;
});

EM_ASYNC_JS(void, GloamNetWait, (double ms), {
  var net = Module.gloamNet;
  await new Promise(function(resolve) {
    net.wake = resolve;
    net.timer = setTimeout(function() {
      if (net.wake !== resolve) return;
      net.wake = null;
      resolve();
    }, Math.max(0, ms));
  });
});

// A message came, or the socket went: a wait for the network ends, and so does the
// program's own sleep (Module.onNetNews), for the news is input like a key.
EM_JS(void, GloamNetNews, (), {
  if (Module.onNetNews) Module.onNetNews();
  var net = Module.gloamNet;
  if (!net || !net.wake) return;
  var wake = net.wake;
  net.wake = null;
  clearTimeout(net.timer);
  wake();
});


// The relay of the page's own origin speaks wss:// where the page came over https://.
EM_JS(int, GloamNetSecure, (), { return location.protocol === "https:" ? 1 : 0; });

std::string UrlOf(const RelayAddress& relay) {
  std::string host = relay.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return std::string(GloamNetSecure() ? "wss://" : "ws://") + host + ":" + std::to_string(relay.port) + "/";
}

double MillisecondsUntil(Clock::time_point deadline) {
  return std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
}

}  // namespace

void Nap(std::chrono::milliseconds wait) {
  GloamNetInit();
  GloamNetWait(static_cast<double>(std::max<int64_t>(0, wait.count())));
}

bool TriesBesideTheGame() { return false; }

namespace {

class Link {
 public:
  ~Link() {
    if (socket_ <= 0) return;
    // No callback comes for this object once the socket is deleted.
    emscripten_websocket_close(socket_, 1000, nullptr);
    emscripten_websocket_delete(socket_);
  }

  bool Connect(const RelayAddress& relay, std::chrono::milliseconds timeout, std::string& error) {
    GloamNetInit();
    const std::string where = relay.Show();
    if (!emscripten_websocket_is_supported()) {
      error = "this browser has no WebSocket to reach the relay " + where;
      return false;
    }
    const std::string url = UrlOf(relay);
    EmscriptenWebSocketCreateAttributes attributes;
    emscripten_websocket_init_create_attributes(&attributes);
    attributes.url = url.c_str();
    attributes.protocols = nullptr;
    attributes.createOnMainThread = EM_TRUE;
    socket_ = emscripten_websocket_new(&attributes);
    if (socket_ <= 0) {
      error = "cannot reach the relay " + where;
      return false;
    }
    emscripten_websocket_set_onopen_callback(socket_, this, &Link::OnOpen);
    emscripten_websocket_set_onmessage_callback(socket_, this, &Link::OnMessage);
    emscripten_websocket_set_onerror_callback(socket_, this, &Link::OnError);
    emscripten_websocket_set_onclose_callback(socket_, this, &Link::OnClose);
    const auto deadline = Clock::now() + timeout;
    while (!open_ && !gone_ && Clock::now() < deadline) GloamNetWait(MillisecondsUntil(deadline));
    if (open_) return true;
    // The browser says no more than that it failed (it keeps the reason from pages).
    error = gone_ ? "cannot reach the relay " + where : "the relay " + where + " did not answer in time";
    return false;
  }

  void Send(const std::string& text) {
    if (!open_ || gone_) return;
    emscripten_websocket_send_utf8_text(socket_, text.c_str());
  }

  std::optional<std::string> Receive(std::chrono::milliseconds wait) {
    if (in_.empty() && !gone_ && wait.count() > 0) {
      const auto deadline = Clock::now() + wait;
      while (in_.empty() && !gone_ && Clock::now() < deadline) GloamNetWait(MillisecondsUntil(deadline));
    }
    if (in_.empty()) return std::nullopt;
    std::string text = std::move(in_.front());
    in_.pop_front();
    return text;
  }

  bool Open() const { return !gone_ || !in_.empty(); }
  std::string Reason() const { return reason_; }
  bool EndedOnUnreadable() const { return unreadable_; }

  void Drop() {
    if (gone_) return;
    emscripten_websocket_close(socket_, 1000, nullptr);
    Gone("the connection to the relay was dropped");
  }

  void Close(std::chrono::milliseconds timeout) {
    if (gone_) return;
    // The browser sends what it holds before its closing frame.
    emscripten_websocket_close(socket_, 1000, nullptr);
    const auto deadline = Clock::now() + timeout;
    while (!gone_ && Clock::now() < deadline) GloamNetWait(MillisecondsUntil(deadline));
  }

 private:
  void Gone(std::string why) {
    if (!gone_) reason_ = std::move(why);
    gone_ = true;
    GloamNetNews();
  }

  static EM_BOOL OnOpen(int, const EmscriptenWebSocketOpenEvent*, void* self) {
    static_cast<Link*>(self)->open_ = true;
    GloamNetNews();
    return EM_TRUE;
  }
  static EM_BOOL OnMessage(int, const EmscriptenWebSocketMessageEvent* event, void* self) {
    auto* impl = static_cast<Link*>(self);
    // Only text frames are messages; a text comes with its terminating zero.
    if (!event->isText || event->numBytes == 0) return EM_TRUE;
    const char* data = reinterpret_cast<const char*>(event->data);
    impl->in_.emplace_back(data, strnlen(data, event->numBytes));
    GloamNetNews();
    return EM_TRUE;
  }
  static EM_BOOL OnError(int, const EmscriptenWebSocketErrorEvent*, void* self) {
    static_cast<Link*>(self)->Gone("the connection to the relay broke");
    return EM_TRUE;
  }
  static EM_BOOL OnClose(int, const EmscriptenWebSocketCloseEvent* event, void* self) {
    // A protocol error, data that is not UTF-8, a frame too big: the relay sent what
    // cannot be read (where the browser tells; most say only that the connection failed).
    static_cast<Link*>(self)->unreadable_ = event->code == 1002 || event->code == 1007 || event->code == 1009;
    static_cast<Link*>(self)->Gone(event->wasClean ? "the relay closed the connection"
                                                   : "the connection to the relay broke");
    return EM_TRUE;
  }

  EMSCRIPTEN_WEBSOCKET_T socket_ = 0;
  bool open_ = false;
  bool gone_ = false;
  bool unreadable_ = false;
  std::string reason_;
  std::deque<std::string> in_;
};

// The network's client: the connection, behind the interface every session takes.
class NetworkClient final : public RelayClient {
 public:
  explicit NetworkClient(std::shared_ptr<Link> link) : impl_(std::move(link)) {}
  ~NetworkClient() override {  }
  void Send(std::string text) override { impl_->Send(text); }
  std::optional<std::string> Receive(std::chrono::milliseconds wait) override { return impl_->Receive(wait); }
  bool Open() const override { return impl_->Open(); }
  std::string Reason() const override { return impl_->Reason(); }
  bool EndedOnUnreadable() const override { return impl_->EndedOnUnreadable(); }
  void Drop() override { impl_->Drop(); }
  void Close(std::chrono::milliseconds timeout) override { impl_->Close(timeout); }
  // The page's sleep ends on every message already (Module.onNetNews): nothing to wake.
  void OnArrival(std::function<void()>) override {}

 private:
  std::shared_ptr<Link> impl_;
};
}  // namespace

std::unique_ptr<RelayClient> RelayClient::Connect(const RelayAddress& relay, std::chrono::milliseconds timeout,
                                                  std::string& error) {
  auto link = std::make_shared<Link>();
  if (!link->Connect(relay, timeout, error)) return nullptr;
  return std::make_unique<NetworkClient>(std::move(link));
}

}  // namespace gloam::net
