// The relay's sockets, on Boost.Beast: a lane for each thread, an io_context that thread
// alone runs, and each connection on one lane, given in turn as they come. The messages
// go through the Rooms one at a time, under one lock. On one thread (the default, and the
// cheapest: nothing is handed between threads) every connection's work is done in turn
// and what the rooms make the relay send is sent at once. On several, the sockets'
// reading and writing (most of a relay's work) goes on side by side, each lane polling
// its own sockets; what the rooms make the relay send goes into each connection's
// outbox under a second lock, the hand lock, in the order the rooms made it (it is
// taken before the rooms' lock is let go, so the rooms go on with the next message
// meanwhile), and the connection's lane is woken to send it once that is let go. (One io_context run by all the threads, each
// connection on a strand, spent most of its processor handing work between the threads
// and waking them: three times one thread's for the same rooms.)
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
#include <cctype>
#include <future>
#include <limits>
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

class WsSession;

namespace {
// A frame over this is refused by the socket itself (close code 1009); the decoder
// answers anything between kMaxMessageBytes and this with an error message.
constexpr size_t kFrameLimit = 64 * 1024;
// A follower that reads slower than this much is queued for it is dropped; it comes
// back and catches up from where it was.
constexpr size_t kQueueLimit = 24u << 20;
constexpr auto kHttpTimeout = std::chrono::seconds(30);
constexpr size_t kHeaderLimit = 8 * 1024;
// Out of descriptors, the relay waits this long before it accepts again, refusing
// what waits meanwhile: a full table is not tried again in a loop.
constexpr auto kFullBackOff = std::chrono::milliseconds(100);
// A refused request's body, read and thrown away after the answer so that the
// client sees the answer rather than a reset: at most this much, for this long.
constexpr size_t kLingerBytes = 64 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
// A WebSocket message is read in pieces of this much at most: most are a few dozen
// bytes.
constexpr size_t kReadPiece = 256;
// Memory freed that is worth giving back to the system at once.
constexpr size_t kTrimBytes = 4u << 20;

std::chrono::steady_clock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The socket under a WebSocket, watched as it reads: the frames' headers say which
// messages came as one text frame, as the protocol has them, and which did not (a
// binary frame, or a message in pieces). Beast puts the pieces together before the
// relay sees the message, so it is told here, a message at a time, in order.
class WatchedStream {
 public:
  using next_layer_type = beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  explicit WatchedStream(tcp::socket&& socket) : next_(std::move(socket)) {}
  executor_type get_executor() { return next_.get_executor(); }
  next_layer_type& next_layer() { return next_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, size_t)>(
        [this](auto handler, const Buffers& buffers) {
          next_.async_read_some(buffers, [this, buffers, handler = std::move(handler)](const beast::error_code& ec,
                                                                                      size_t n) mutable {
            Scan(buffers, n);
            handler(ec, n);
          });
        },
        token, buffers);
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

  // Whether the message the WebSocket has just read came as one text frame. Beast has
  // read its frames' headers, so they have been seen here.
  bool TakeOneTextFrame() {
    if (taken_ == messages_.size()) return false;
    bool one = messages_[taken_++];
    if (taken_ == messages_.size()) {
      messages_.clear();
      taken_ = 0;
    }
    return one;
  }

 private:
  template <class Buffers>
  void Scan(const Buffers& buffers, size_t n) {
    for (auto buffer : beast::buffers_range_ref(buffers)) {
      auto* p = static_cast<const unsigned char*>(buffer.data());
      size_t size = std::min(buffer.size(), n);
      n -= size;
      for (size_t i = 0; i < size;) {
        if (skip_ > 0) {
          size_t take = static_cast<size_t>(std::min<uint64_t>(skip_, size - i));
          skip_ -= take;
          i += take;
          continue;
        }
        header_[have_++] = p[i++];
        if (have_ < 2) continue;
        size_t lengthBytes = (header_[1] & 0x7f) == 126 ? 2 : (header_[1] & 0x7f) == 127 ? 8 : 0;
        size_t need = 2 + lengthBytes + ((header_[1] & 0x80) ? 4 : 0);
        if (have_ < need) continue;
        uint64_t length = header_[1] & 0x7f;
        if (lengthBytes) {
          length = 0;
          for (size_t k = 0; k < lengthBytes; ++k) length = length << 8 | header_[2 + k];
        }
        Frame(header_[0] & 0x80, header_[0] & 0x0f);
        skip_ = length;
        have_ = 0;
      }
      if (n == 0) break;
    }
  }
  void Frame(bool fin, int opcode) {
    if (opcode >= 8) return;  // a ping, a pong or a close, which may come between pieces
    if (opcode != 0) {
      oneText_ = opcode == 1 && fin;
    } else {
      oneText_ = false;
    }
    if (fin) messages_.push_back(oneText_);
  }

  next_layer_type next_;
  unsigned char header_[14] = {};
  size_t have_ = 0;
  uint64_t skip_ = 0;
  bool oneText_ = true;
  // The messages' frames seen and not yet taken, from `taken_` on. (Not a deque: one
  // allocates half a KiB as it is made, for each of a busy relay's tens of thousands of
  // connections.)
  std::vector<bool> messages_;
  size_t taken_ = 0;
};

// The rooms' lock: held a few microseconds at a time by every thread for every message,
// so a thread that finds it held spins a moment before it sleeps (glibc's adaptive
// mutex): sleeping and being woken costs more than the wait.
class RoomsMutex {
 public:
  RoomsMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
#if defined(__GLIBC__)
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~RoomsMutex() { pthread_mutex_destroy(&mutex_); }
  RoomsMutex(const RoomsMutex&) = delete;
  RoomsMutex& operator=(const RoomsMutex&) = delete;
  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

// A thread's io_context, kept running while it has nothing to do, and the sessions on
// it that other threads have handed messages to send. A lane is woken once for all
// that were handed over while it was busy: waking a thread is dear (a system call
// each, and a switch of task), and a busy relay hands over several a message.
struct Lane {
  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  std::mutex wokenMutex;
  std::vector<std::shared_ptr<WsSession>> woken;
  bool posted = false;
};

std::vector<std::unique_ptr<Lane>> MakeLanes(unsigned threads) {
  std::vector<std::unique_ptr<Lane>> lanes;
  for (unsigned i = 0; i < std::max(1u, threads); ++i) lanes.push_back(std::make_unique<Lane>());
  return lanes;
}

template <class Handler>
void async_teardown(beast::role_type role, WatchedStream& stream, Handler&& handler) {
  using beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer().socket(), std::forward<Handler>(handler));
}
}  // namespace

class RelayServer::Impl {
 public:
  Impl(const RelayOptions& options)
      : options_(options),
        rooms_(RoomLimits(options), options.key),
        queueBudget_(options.memoryBytes - options.memoryBytes / 2),
        lanes_(MakeLanes(options.threads)),
        control_(asio::make_strand(lanes_.front()->ioc)),
        acceptor_(control_),
        timer_(control_),
        backOff_(control_) {
    for (auto& origin : options_.allowOrigins)
      while (!origin.empty() && origin.back() == '/') origin.pop_back();
    for (const auto& proxy : options_.trustedProxies) {
      beast::error_code ec;
      auto address = asio::ip::make_address(proxy, ec);
      if (!ec) trustedProxies_.push_back(address);
    }
    rooms_.SetLog(options_.log);
  }
  ~Impl() {
    if (reserve_ >= 0) ::close(reserve_);
  }

  static RelayLimits RoomLimits(const RelayOptions& options) {
    RelayLimits limits = options.limits;
    limits.maxHeldBytes = options.memoryBytes / 2;
    return limits;
  }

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
    // Never blocks, so that the connections waiting can be refused while the relay is
    // out of descriptors (RefuseWaiting).
    if (!ec) acceptor_.native_non_blocking(true, ec);
    if (ec) {
      error = "cannot listen on " + options_.address + ":" + std::to_string(options_.port) + ": " + ec.message();
      return false;
    }
    // A descriptor kept in reserve, given up to accept and close what waits when the
    // table is full.
    reserve_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    port_ = acceptor_.local_endpoint().port();
    if (options_.adminAddress) {
      admin_ = AdminServer::Start(*options_.adminAddress, options_.adminPort, [this] { return Stats(); }, error);
      if (!admin_) return false;
    }
    Accept();
    Tick();
    for (auto& lane : lanes_) threads_.emplace_back([&ioc = lane->ioc] { ioc.run(); });
    return true;
  }

  void Stop() {
    if (threads_.empty()) return;
    admin_.reset();
    asio::post(control_, [this] {
      beast::error_code ec;
      acceptor_.close(ec);
      timer_.cancel();
      backOff_.cancel();
      for (auto& lane : lanes_) lane->ioc.stop();
    });
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

  void RunUntilSignalled() {
    std::promise<void> done;
    asio::signal_set signals(lanes_.front()->ioc, SIGINT, SIGTERM);
    signals.async_wait([&done](const beast::error_code&, int) { done.set_value(); });
    done.get_future().wait();
    Drain();
  }

  // Nothing new comes in; everyone is told, with a fault that has each client come
  // back as it does after a drop (a follower for its minute, a host with its token),
  // so that a relay started again on its key file has its rooms back.
  void Drain() {
    if (threads_.empty()) return;
    if (stopping_.exchange(true)) return;
    std::promise<void> told;
    asio::post(control_, [this, &told] {
      TellStopping();
      told.set_value();
    });
    told.get_future().wait();
    auto deadline = std::chrono::steady_clock::now() + Seconds(options_.stopSeconds);
    while (connections_.load() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Log("stopped (" + std::to_string(connections_.load()) + " connections left unclosed)");
    Stop();
  }

  RelayStats Stats() {
    RelayStats stats;
    {
      std::lock_guard lock(mutex_);
      stats.roomsOpen = rooms_.RoomCount();
      stats.roomsEnded = rooms_.EndedRoomCount();
      stats.followers = rooms_.FollowerCount();
      stats.refusals = rooms_.Refusals();
      stats.refusals[static_cast<size_t>(net::Fault::Malformed)] += socketRefusals_.load();
      stats.heldBytes = rooms_.HeldBytes() + queuedBytes_.load();
    }
    stats.connections = connections_.load();
    stats.messagesIn = messagesIn_.load();
    stats.messagesOut = messagesOut_.load();
    stats.bytesIn = bytesIn_.load();
    stats.bytesOut = bytesOut_.load();
    stats.connectionsRefused = connectionsRefused_.load();
    for (size_t i = 0; i < kHttpRefusals; ++i) stats.httpRefusals[i] = httpRefusals_[i].load();
    stats.stopping = stopping_.load();
    return stats;
  }
  uint16_t AdminPort() const { return admin_ ? admin_->Port() : 0; }
  void Log(const std::string& line) const {
    if (options_.log) options_.log(line);
  }

  uint16_t Port() const { return port_; }
  size_t Connections() const { return connections_.load(); }
  size_t HeldBytes() {
    std::lock_guard lock(mutex_);
    return rooms_.HeldBytes() + queuedBytes_.load();
  }
  double Now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
  const RelayOptions& Options() const { return options_; }
  bool OneThread() const { return options_.threads <= 1; }

  // One address's share of the connections: taken at the accept, given back when the
  // connection closes, whatever it became.
  struct AddressSlot {
    Impl& impl;
    std::string address;
    ~AddressSlot() { impl.ReleaseAddress(address); }
  };
  std::unique_ptr<AddressSlot> TakeAddress(std::string address) {
    std::lock_guard lock(addressMutex_);
    size_t& open = perAddress_[address];
    if (options_.connectionsPerAddress != 0 && open >= options_.connectionsPerAddress) {
      if (open == 0) perAddress_.erase(address);
      return nullptr;
    }
    ++open;
    return std::unique_ptr<AddressSlot>(new AddressSlot{*this, std::move(address)});
  }
  void ReleaseAddress(const std::string& address) {
    std::lock_guard lock(addressMutex_);
    auto it = perAddress_.find(address);
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
  }

  // Whether connections from `address` come through a proxy the relay was told to
  // trust with its players' addresses (--trusted-proxy).
  bool TrustedProxy(const asio::ip::address& address) const {
    auto plain = address.is_v6() && address.to_v6().is_v4_mapped()
                     ? asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()))
                     : address;
    return std::find(trustedProxies_.begin(), trustedProxies_.end(), plain) != trustedProxies_.end();
  }

  // The bytes waiting to be sent over all connections, as the sessions count them.
  void Queued(size_t add, size_t remove) {
    queuedBytes_ += add;
    queuedBytes_ -= remove;
  }
  void Freed(size_t bytes) { freedBytes_ += bytes; }
  void CountSocketRefusal() { ++socketRefusals_; }
  // An HTTP request answered with `status` and nothing of what it asked for: counted
  // by its reason, and a player past its share behind a proxy (429) with the
  // connections refused for their address's share.
  void CountHttpRefusal(http::status status) {
    switch (status) {
      case http::status::forbidden: ++httpRefusals_[static_cast<size_t>(HttpRefusal::Origin)]; break;
      case http::status::not_found: ++httpRefusals_[static_cast<size_t>(HttpRefusal::NotFound)]; break;
      case http::status::method_not_allowed: ++httpRefusals_[static_cast<size_t>(HttpRefusal::Method)]; break;
      case http::status::bad_request: ++httpRefusals_[static_cast<size_t>(HttpRefusal::BadRequest)]; break;
      case http::status::request_header_fields_too_large:
        ++httpRefusals_[static_cast<size_t>(HttpRefusal::TooLarge)];
        break;
      case http::status::too_many_requests: ++connectionsRefused_; break;
      default: break;
    }
  }

  // Called by the sessions, each on its own lane.
  ConnId Opened(std::shared_ptr<WsSession> session, std::string address);
  std::atomic<size_t> connections_{0};
  void Received(ConnId id, std::string_view text) {
    ++messagesIn_;
    bytesIn_ += text.size();
    // A relay that is stopping takes no more rooms, nor anything else.
    if (stopping_.load()) return;
    auto incoming = Rooms::Prepare(text);
    Handed handed;
    WithRooms(handed, [&] { rooms_.Received(id, incoming, Now(), out_); });
    Flush(handed);
    ShedSlowest();
  }
  void Closed(ConnId id) {
    Handed handed;
    WithRooms(
        handed, [&] { rooms_.Closed(id, Now(), out_); },
        [&] {
          if (sessions_.erase(id)) --connections_;
        });
    Flush(handed);
  }

 private:
  void Accept();
  // Drain's part on the control strand: no more accepting, and every connection told.
  void TellStopping();
  // A connection refused for its address's share, in the log: a flood is one line a
  // second at most, which counts the ones not logged since.
  void LogRefusedConnection(const std::string& address) {
    auto now = std::chrono::steady_clock::now();
    if (now - lastRefusalLogged_ < std::chrono::seconds(1)) {
      ++refusalsUnlogged_;
      return;
    }
    lastRefusalLogged_ = now;
    std::string more = refusalsUnlogged_ ? ", " + std::to_string(refusalsUnlogged_) + " more refused before it" : "";
    refusalsUnlogged_ = 0;
    Log("refused too-many-connections (" + address + more + ")");
  }
  // Out of descriptors: what waits to be accepted is refused (accepted on the reserve
  // descriptor and closed), and the relay accepts again after a pause, by which time
  // the silent connections it holds have begun to go.
  void RefuseWaiting();
  void Tick() {
    timer_.expires_after(std::chrono::seconds(1));
    timer_.async_wait([this](const beast::error_code& ec) {
      if (ec) return;
      Handed handed;
      size_t held = 0;
      WithRooms(handed, [&] {
        rooms_.Tick(Now(), out_);
        held = rooms_.HeldBytes();
      });
      Flush(handed);
      ShedSlowest();
      // Memory the rooms and connections that went leave free goes back to the system
      // (the allocator keeps it otherwise, for a relay that may never need it again).
      if (held < lastHeld_) freedBytes_ += lastHeld_ - held;
      lastHeld_ = held;
      if (freedBytes_.load() >= kTrimBytes) {
        freedBytes_ = 0;
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
      }
      Tick();
    });
  }
  // The sessions given messages to send on their lanes, by Dispatch.
  using Handed = std::vector<std::shared_ptr<WsSession>>;
  // What the rooms made the relay send (`made`), each to its connection: sent at once
  // on one thread; on several, put in the connection's outbox, in order, under the hand
  // lock, and the connections to `handed`, whose lanes are woken (Flush) once the lock
  // is let go, so that no thread waits on the lock for another to be woken.
  void Dispatch(std::vector<Outgoing>& made, Handed& handed);
  static void Flush(Handed& handed);
  // `rooms` under the rooms' lock, then what it made them send (out_) handed to the
  // sessions under the hand lock, which is taken before the rooms' lock is let go (and
  // `hand` first, under it too): the rooms go on with the next message while this
  // one's are handed over, and the hand-overs keep the order the rooms made them in.
  template <class RoomsWork, class HandWork = void (*)()>
  void WithRooms(Handed& handed, RoomsWork&& rooms, HandWork&& hand = [] {}) {
    thread_local std::vector<Outgoing> made;
    std::unique_lock roomsLock(mutex_);
    rooms();
    made.swap(out_);
    std::unique_lock handLock(handMutex_);
    roomsLock.unlock();
    hand();
    Dispatch(made, handed);
    made.clear();
  }
  // Past the bytes that may wait to be sent over all connections, the connections
  // that have most waiting (the slowest readers) are dropped until the rest are
  // within it; they come back and catch up.
  void ShedSlowest();

  RelayOptions options_;
  std::vector<asio::ip::address> trustedProxies_;
  // Held while the rooms and out_ are used.
  RoomsMutex mutex_;
  Rooms rooms_;
  std::vector<Outgoing> out_;
  // Held while the sessions' index is used and what the rooms made is handed to the
  // sessions; taken, where both are, after mutex_.
  RoomsMutex handMutex_;
  // Before the io_context: the sessions its handlers hold give their share back when
  // it goes.
  std::mutex addressMutex_;
  std::unordered_map<std::string, size_t> perAddress_;
  size_t queueBudget_;
  std::atomic<size_t> queuedBytes_{0};
  std::atomic<size_t> freedBytes_{0};
  size_t lastHeld_ = 0;
  std::vector<std::unique_ptr<Lane>> lanes_;
  size_t nextLane_ = 0;  // on the control strand
  // The acceptor's and the timers' handlers, one at a time.
  asio::strand<asio::io_context::executor_type> control_;
  tcp::acceptor acceptor_;
  asio::steady_timer timer_;
  asio::steady_timer backOff_;
  int reserve_ = -1;
  std::vector<std::thread> threads_;
  uint16_t port_ = 0;
  ConnId nextId_ = 1;
  std::unordered_map<ConnId, std::weak_ptr<WsSession>> sessions_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  // The operator's counts (relay_admin.h).
  std::atomic<uint64_t> messagesIn_{0}, messagesOut_{0}, bytesIn_{0}, bytesOut_{0}, connectionsRefused_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> socketRefusals_{0};  // messages the socket refused itself (malformed)
  std::array<std::atomic<uint64_t>, kHttpRefusals> httpRefusals_{};
  // On the control strand, where the accepts are.
  std::chrono::steady_clock::time_point lastRefusalLogged_{};
  uint64_t refusalsUnlogged_ = 0;
  // Last, so that it goes first: its scrapes read the rest.
  std::unique_ptr<AdminServer> admin_;
};

using AddressSlot = std::unique_ptr<RelayServer::Impl::AddressSlot>;

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  // `address` is the player's: the connection's own, or the one a trusted proxy named.
  WsSession(tcp::socket&& socket, RelayServer::Impl& server, Lane& lane, AddressSlot slot,
            std::chrono::steady_clock::time_point opened, std::string address)
      : ws_(std::move(socket)),
        server_(server),
        lane_(lane),
        slot_(std::move(slot)),
        address_(std::move(address)),
        silence_(ws_.get_executor()) {
    silence_.expires_at(opened + Seconds(server_.Options().silentSeconds));
  }
  ~WsSession() {
    server_.Queued(0, held_);
    server_.Freed(peak_);
  }

  void Accept(http::request<http::string_body> request) {
    // A connection the relay hears nothing at all from for quietSeconds is taken for
    // gone (a path that went silent ends no TCP connection for many minutes): its
    // room's rules for a dropped host or follower apply then, not when the kernel
    // gives up. Beast pings a quiet client halfway, and any frame back (a pong, which
    // every WebSocket client sends by itself while it reads) keeps it.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = Seconds(server_.Options().quietSeconds);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(kFrameLimit);
    // Silent till the deadline: closed, whatever it was doing.
    silence_.async_wait([weak = weak_from_this()](const beast::error_code& ec) {
      auto self = weak.lock();
      if (ec || !self || self->spoke_) return;
      self->Drop();
    });
    ws_.async_accept(request, [self = shared_from_this()](const beast::error_code& ec) {
      if (ec) return;
      self->id_ = self->server_.Opened(self, self->address_);
      self->Read();
    });
  }

  // On one thread: sent now. On several, from any of them: put in the outbox, after
  // those handed over before it; true when the session's lane is to be woken to send
  // them (Flush), false when it is woken already.
  bool Hand(std::string text, bool close) {
    if (server_.OneThread()) {
      Count(text.size());
      Send(std::move(text), close);
      return false;
    }
    std::lock_guard lock(outboxMutex_);
    Count(text.size());
    outbox_.emplace_back(std::move(text), close);
    if (wokenUp_) return false;
    wokenUp_ = true;
    return true;
  }
  // Its lane, to be woken (RelayServer::Impl::Flush) for what was handed over.
  Lane& lane() { return lane_; }
  // On its lane: what was handed over is sent.
  void SendHanded() {
    std::vector<std::pair<std::string, bool>> taken;
    {
      std::lock_guard lock(outboxMutex_);
      taken.swap(outbox_);
      wokenUp_ = false;
    }
    for (auto& [text, close] : taken) Send(std::move(text), close);
  }

  // Bytes handed to this connection and not yet sent, from any thread.
  size_t Held() const { return held_.load(); }
  // Dropped from another thread: the connection closes on its own lane.
  bool Shed() {
    if (shed_.exchange(true)) return false;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->Drop(); });
    return true;
  }
  bool IsShed() const { return shed_.load(); }

 private:
  void Count(size_t bytes) {
    held_ += bytes;
    server_.Queued(bytes, 0);
    if (size_t now = held_.load(); now > peak_.load()) peak_ = now;
  }
  void Sent(size_t bytes) {
    held_ -= bytes;
    server_.Queued(0, bytes);
  }
  void Drop() {
    closing_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void Send(std::string text, bool close) {
    if (closing_) {
      Sent(text.size());
      return;
    }
    queued_ += text.size();
    if (queued_ > kQueueLimit) {
      Sent(text.size());
      Drop();
      return;
    }
    queue_.push_back(std::move(text));
    if (close) closing_ = true;
    if (!writing_) Write();
  }

  // A refusal of the socket's own: the message is not the protocol's, and the
  // connection is closed once it is said.
  void Refuse(std::string why) {
    server_.CountSocketRefusal();
    std::string text = net::Encode(net::ErrorMessage(net::Fault::Malformed, std::move(why)));
    Count(text.size());
    Send(std::move(text), true);
  }

  // A message is read a piece at a time, kReadPiece bytes at most, into a buffer given
  // back after each: what an idle connection (most of them, most of the time) holds
  // while it waits is one piece, not the 1.5 KiB a whole message's read prepares, and a
  // malloc a message costs little beside its system calls.
  void Read() {
    ws_.async_read_some(buffer_, kReadPiece, [self = shared_from_this()](const beast::error_code& ec, size_t) {
      if (ec) {
        self->Gone();
        return;
      }
      if (!self->ws_.is_message_done()) {
        self->Read();
        return;
      }
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->buffer_.shrink_to_fit();
      bool oneTextFrame = self->ws_.next_layer().TakeOneTextFrame();
      if (self->closing_) {
        // Refused already, or sent away: nothing more is read into the rooms.
      } else if (!self->ws_.got_text() || !oneTextFrame) {
        self->Refuse(self->ws_.got_text()
                         ? "a message is one text frame, not pieces; the connection is closed"
                         : "a message is one text frame, not a binary one; the connection is closed");
      } else {
        if (!self->spoke_) {
          net::Fault fault;
          std::string why;
          if (net::Decode(text, fault, why)) {
            self->spoke_ = true;
            self->silence_.cancel();
          }
        }
        self->server_.Received(self->id_, text);
      }
      self->Read();
    });
  }

  void Write() {
    if (queueHead_ == queue_.size()) {
      writing_ = false;
      if (closing_) {
        ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](const beast::error_code&) {});
      }
      return;
    }
    writing_ = true;
    ws_.text(true);
    // Moved out of the queue while it is written: the queue may grow, and move its
    // strings, meanwhile.
    writingNow_ = std::move(queue_[queueHead_++]);
    if (queueHead_ == queue_.size()) {
      // What a reader that fell behind left in its queue's capacity goes with it.
      if (queue_.capacity() > 64) std::vector<std::string>().swap(queue_);
      queue_.clear();
      queueHead_ = 0;
    }
    ws_.async_write(asio::buffer(writingNow_), [self = shared_from_this()](const beast::error_code& ec, size_t) {
      size_t size = self->writingNow_.size();
      self->queued_ -= size;
      self->Sent(size);
      std::string().swap(self->writingNow_);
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
    silence_.cancel();
    server_.Closed(id_);
  }

  websocket::stream<WatchedStream> ws_;
  RelayServer::Impl& server_;
  Lane& lane_;
  AddressSlot slot_;
  std::string address_;
  asio::steady_timer silence_;
  bool spoke_ = false;
  ConnId id_ = 0;
  beast::flat_buffer buffer_;
  // Waiting to be written, from `queueHead_` on, and the one being written. (Not a
  // deque, which allocates half a KiB for each connection as it is made.)
  std::vector<std::string> queue_;
  size_t queueHead_ = 0;
  std::string writingNow_;
  size_t queued_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool gone_ = false;
  std::atomic<size_t> held_{0};
  std::atomic<size_t> peak_{0};  // the most held at once, freed when the session goes
  std::atomic<bool> shed_{false};
  std::mutex outboxMutex_;
  std::vector<std::pair<std::string, bool>> outbox_;
  bool wokenUp_ = false;
};

// One HTTP connection: a WebSocket upgrade on the rooms' path becomes a session; with a
// page folder, a GET or HEAD is a file of the page; anything else is refused with an
// answer that says why.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // `proxied`: the connection comes from a trusted proxy, which names the player in
  // each request; its share of connections is taken at the upgrade, for that player.
  HttpSession(tcp::socket&& socket, RelayServer::Impl& server, Lane& lane, AddressSlot slot, bool proxied)
      : stream_(std::move(socket)), server_(server), lane_(lane), slot_(std::move(slot)), proxied_(proxied) {}

  void Read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // Only the header is read: a request with a body is refused before it.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // A connection that sends no request within the deadline, its first or its next,
    // is silent: it goes.
    stream_.expires_after(Seconds(server_.Options().silentSeconds));
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](const beast::error_code& ec, size_t) {
      if (!ec) {
        self->Handle();
      } else if (ec == http::error::header_limit) {
        self->Refuse(http::status::request_header_fields_too_large, "the request's header is over 8 KiB");
      } else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message) {
        self->Refuse(http::status::bad_request, "not a request of HTTP/1.1");
      }
    });
  }

 private:
  using Request = http::request<http::string_body>;

  std::string_view Header(http::field field) {
    auto value = parser_->get()[field];
    return std::string_view(value.data(), value.size());
  }
  std::string_view Header(std::string_view name) {
    auto value = parser_->get()[beast::string_view(name.data(), name.size())];
    return std::string_view(value.data(), value.size());
  }

  // The player's address: the connection's own, or, from a trusted proxy, the last
  // address of its X-Forwarded-For (the one the proxy itself saw; nginx as the guide
  // has it sends that one alone). A proxy that names none, or no address, is taken
  // for the player.
  std::string PlayerAddress() {
    beast::error_code ec;
    auto peer = stream_.socket().remote_endpoint(ec);
    std::string own = ec ? std::string() : peer.address().to_string();
    if (!proxied_) return own;
    std::string_view forwarded = Header("X-Forwarded-For");
    forwarded = forwarded.substr(forwarded.find_last_of(',') == std::string_view::npos
                                     ? 0
                                     : forwarded.find_last_of(',') + 1);
    while (!forwarded.empty() && (forwarded.front() == ' ' || forwarded.front() == '\t')) forwarded.remove_prefix(1);
    while (!forwarded.empty() && (forwarded.back() == ' ' || forwarded.back() == '\t')) forwarded.remove_suffix(1);
    auto named = asio::ip::make_address(std::string(forwarded), ec);
    return ec ? own : named.to_string();
  }

  // Where a page of another origin is let in: the relay's own page (its Host, over
  // http or, behind a proxy, https) and the origins named. No origin: not a browser.
  bool OriginAllowed() {
    auto origin = Header(http::field::origin);
    if (origin.empty()) return true;
    auto host = Header(http::field::host);
    if (server_.Options().page && !host.empty() &&
        (SameText(origin, "http://" + std::string(host)) || SameText(origin, "https://" + std::string(host))))
      return true;
    for (const auto& allowed : server_.Options().allowOrigins)
      if (SameText(origin, allowed)) return true;
    return false;
  }

  void Handle() {
    const auto& head = parser_->get();
    std::string_view target(head.target().data(), head.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    bool read = head.method() == http::verb::get || head.method() == http::verb::head;
    // A body the relay would have to read: no request it answers has one.
    if (!parser_->is_done()) {
      if (read)
        Refuse(http::status::bad_request, "a GET or HEAD request carries no body");
      else
        Refuse(http::status::method_not_allowed, "this relay answers GET and HEAD only");
      return;
    }
    if (websocket::is_upgrade(head)) {
      if (path != "/") {
        Reply(http::status::not_found, "the rooms are at /");
        return;
      }
      if (!OriginAllowed()) {
        Reply(http::status::forbidden, "pages of this origin may not use this relay's rooms (see --allow-origin)");
        return;
      }
      std::string player = PlayerAddress();
      if (proxied_) {
        slot_ = server_.TakeAddress(player);
        if (!slot_) {
          Refuse(http::status::too_many_requests,
                 "this address holds its share of connections already (see --connections-per-address)");
          return;
        }
      }
      stream_.expires_never();
      std::make_shared<WsSession>(stream_.release_socket(), server_, lane_, std::move(slot_), opened_,
                                  std::move(player))
          ->Accept(parser_->release());
      return;
    }
    if (!read) {
      Reply(http::status::method_not_allowed, "this relay answers GET and HEAD only");
      return;
    }
    const auto& page = server_.Options().page;
    if (!page) {
      Reply(http::status::not_found, "this is a Gloamwick relay; it serves no page (see --page)");
      return;
    }
    auto file = PageFile(*page, target);
    if (!file) {
      Reply(http::status::not_found, "no such file");
      return;
    }
    auto copy = PageCopyFor(*file, Header(http::field::accept_encoding));
    http::file_body::value_type body;
    beast::error_code ec;
    body.open(copy.file.c_str(), beast::file_mode::scan, ec);
    if (ec) {
      Reply(http::status::not_found, "no such file");
      return;
    }
    std::string etag = PageETag(copy.file);
    std::time_t modified = PageModified(*file);
    bool keepAlive = head.keep_alive();
    unsigned version = head.version();
    auto headers = [&](auto& response) {
      response.set(http::field::content_type, std::string(PageContentType(*file)));
      // A name with a digest in it is another name once the file changes: kept for a
      // year. Any other is asked after on each use, and answered 304 while it is the same.
      response.set(http::field::cache_control,
                   PageNameHasDigest(*file) ? "public, max-age=31536000, immutable" : "no-cache");
      response.set(http::field::etag, etag);
      response.set(http::field::last_modified, HttpDate(modified));
      if (!copy.encoding.empty()) response.set(http::field::content_encoding, std::string(copy.encoding));
      if (copy.varies) response.set(http::field::vary, "Accept-Encoding");
      response.set("X-Content-Type-Options", "nosniff");
      response.keep_alive(keepAlive);
    };
    if (PageNotModified(Header(http::field::if_none_match), Header(http::field::if_modified_since), etag,
                        modified)) {
      http::response<http::empty_body> answer{http::status::not_modified, version};
      headers(answer);
      Write(std::move(answer));
      return;
    }
    if (head.method() == http::verb::head) {
      http::response<http::empty_body> answer{http::status::ok, version};
      headers(answer);
      answer.content_length(body.size());
      Write(std::move(answer));
      return;
    }
    http::response<http::file_body> response{std::piecewise_construct, std::make_tuple(std::move(body)),
                                             std::make_tuple(http::status::ok, version)};
    headers(response);
    response.prepare_payload();
    Write(std::move(response));
  }

  // An answer in a line of text; the connection stays for the next request.
  void Reply(http::status status, std::string_view text) {
    server_.CountHttpRefusal(status);
    const auto& head = parser_->get();
    http::response<http::string_body> response{status, head.version()};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    if (status == http::status::method_not_allowed) response.set(http::field::allow, "GET, HEAD");
    response.keep_alive(head.keep_alive());
    response.body() = std::string(text) + "\n";
    response.prepare_payload();
    Write(std::move(response));
  }

  // A request the relay will not read to its end: answered, then the connection
  // closes (what the client still sends is read and dropped for a moment, so that the
  // answer is not lost to a reset).
  void Refuse(http::status status, std::string_view text) {
    server_.CountHttpRefusal(status);
    http::response<http::string_body> response{status, 11};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    if (status == http::status::method_not_allowed) response.set(http::field::allow, "GET, HEAD");
    response.keep_alive(false);
    response.body() = std::string(text) + "\n";
    response.prepare_payload();
    Write(std::move(response));
  }

  template <class Body>
  void Write(http::response<Body>&& response) {
    auto held = std::make_shared<http::response<Body>>(std::move(response));
    stream_.expires_after(kHttpTimeout);
    http::async_write(stream_, *held, [self = shared_from_this(), held](const beast::error_code& ec, size_t) {
      if (ec) return;
      if (!held->keep_alive()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        self->Linger();
        return;
      }
      self->Read();
    });
  }

  void Linger() {
    if (lingered_ >= kLingerBytes) return;
    if (lingered_ == 0) stream_.expires_after(kLingerTime);
    stream_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](const beast::error_code& ec, size_t n) {
      if (ec) return;
      self->lingered_ += n;
      self->Linger();
    });
  }

  beast::tcp_stream stream_;
  RelayServer::Impl& server_;
  Lane& lane_;
  AddressSlot slot_;
  bool proxied_;
  std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  size_t lingered_ = 0;
  char drain_[4096];
};

void RelayServer::Impl::TellStopping() {
  beast::error_code ec;
  acceptor_.close(ec);
  Handed handed;
  size_t told = 0, rooms = 0;
  {
    std::lock_guard lock(mutex_);
    std::lock_guard hand(handMutex_);
    rooms = rooms_.RoomCount();
    std::string text =
        net::Encode(net::ErrorMessage(net::Fault::Full, "the relay is stopping; come back in a moment"));
    for (auto& [id, weak] : sessions_)
      if (auto session = weak.lock()) {
        ++told;
        if (session->Hand(text, true)) handed.push_back(std::move(session));
      }
  }
  Flush(handed);
  Log("stopping: " + std::to_string(told) + " connections told, " + std::to_string(rooms) + " rooms open");
}

ConnId RelayServer::Impl::Opened(std::shared_ptr<WsSession> session, std::string address) {
  std::lock_guard lock(mutex_);
  std::lock_guard hand(handMutex_);
  ConnId id = nextId_++;
  sessions_[id] = session;
  ++connections_;
  rooms_.Opened(id, std::move(address), Now());
  return id;
}

void RelayServer::Impl::Accept() {
  // Each connection on a lane of its own, in turn; its lane's thread is its strand.
  Lane& lane = *lanes_[nextLane_++ % lanes_.size()];
  acceptor_.async_accept(lane.ioc.get_executor(), [this, &lane](const beast::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
        ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
      RefuseWaiting();
      backOff_.expires_after(kFullBackOff);
      backOff_.async_wait([this](const beast::error_code& ec) {
        if (!ec) Accept();
      });
      return;
    }
    if (!ec) {
      beast::error_code ignored;
      auto remote = socket.remote_endpoint(ignored);
      // An address past its share of connections is refused at once. A trusted proxy's
      // connections carry many players: each is counted at its upgrade, for the player
      // the proxy names (its requests for the page are the proxy's to bound).
      bool proxied = !ignored && TrustedProxy(remote.address());
      std::unique_ptr<AddressSlot> slot = ignored || proxied ? nullptr : TakeAddress(remote.address().to_string());
      if (proxied || slot) {
        // Steps and keys are small and wanted at once: no waiting to fill a packet.
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpSession>(std::move(socket), *this, lane, std::move(slot), proxied)->Read();
      } else {
        ++connectionsRefused_;
        if (!ignored) LogRefusedConnection(remote.address().to_string());
        socket.close(ignored);
      }
    }
    Accept();
  });
}

void RelayServer::Impl::RefuseWaiting() {
  if (reserve_ >= 0) {
    ::close(reserve_);
    reserve_ = -1;
  }
  for (int i = 0; i < 1024; ++i) {
    int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    ::close(fd);
  }
  reserve_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void RelayServer::Impl::Dispatch(std::vector<Outgoing>& made, Handed& handed) {
  for (auto& o : made) {
    ++messagesOut_;
    bytesOut_ += o.text.size();
    auto it = sessions_.find(o.conn);
    if (it == sessions_.end()) continue;
    if (auto session = it->second.lock())
      if (session->Hand(std::move(o.text), o.close)) handed.push_back(std::move(session));
  }
}

void RelayServer::Impl::Flush(Handed& handed) {
  for (auto& session : handed) {
    Lane& lane = session->lane();
    bool post = false;
    {
      std::lock_guard lock(lane.wokenMutex);
      lane.woken.push_back(std::move(session));
      post = !std::exchange(lane.posted, true);
    }
    if (!post) continue;
    asio::post(lane.ioc, [&lane] {
      std::vector<std::shared_ptr<WsSession>> taken;
      {
        std::lock_guard lock(lane.wokenMutex);
        taken.swap(lane.woken);
        lane.posted = false;
      }
      for (auto& woken : taken) woken->SendHanded();
    });
  }
}

void RelayServer::Impl::ShedSlowest() {
  if (queuedBytes_.load() <= queueBudget_) return;
  std::lock_guard lock(handMutex_);
  std::vector<std::shared_ptr<WsSession>> open;
  size_t total = 0;
  for (auto& [id, weak] : sessions_)
    if (auto session = weak.lock(); session && !session->IsShed()) {
      total += session->Held();
      open.push_back(std::move(session));
    }
  std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a->Held() > b->Held(); });
  for (auto& session : open) {
    if (total <= queueBudget_) break;
    size_t held = session->Held();
    if (session->Shed()) total -= std::min(total, held);
  }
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
size_t RelayServer::HeldBytes() const { return impl_->HeldBytes(); }
uint16_t RelayServer::AdminPort() const { return impl_->AdminPort(); }
RelayStats RelayServer::Stats() const { return impl_->Stats(); }
void RelayServer::RunUntilSignalled() { impl_->RunUntilSignalled(); }
void RelayServer::Drain() { impl_->Drain(); }
void RelayServer::Stop() { impl_->Stop(); }

}  // namespace gloam::relay
