// relay_load: load on one gloamwick-relay, from one process of our own so that the
// figures are the relay's and not its clients'. ROOMS rooms of a host, a guest and a
// watcher at a player's pace, all on 127.0.0.1, for a bounded time:
//
//     relay_load RELAY [--rooms 100,1000] [--seconds 20] [--threads N] [--relay-threads 1]
//                      [--rooms-per-address 8]
//
// Each host sends a step 2 times a second and a count of polls 8 times a second; each
// guest sends a key once a second; the watcher only reads. For each count of rooms the
// relay is started afresh (127.0.0.1, any free port) and the report gives its processor
// time (/proc), its memory a room (resident set before the rooms and with them), and
// the latency it adds, on this machine's steady clock: from a host's step to the guest
// and the watcher receiving it, and from a guest's key to the host receiving it, at
// p50, p99 and the largest. The clients' own processor time is reported too: a client
// near a whole core would be measuring itself.
//
// Players come from many addresses, and the relay holds each address to its share of
// rooms and connections: each room's three connections come from an address of
// 127.1.0.0/16 of their own with a few other rooms (--rooms-per-address), so that the
// relay runs with its limits as an operator has them, and so that 30,000 connections
// do not run out of the one address's ports. Each side holds three descriptors a room:
// the benchmark raises its RLIMIT_NOFILE (the hard limit too where it may) and the
// relay inherits it.
//
// A benchmark, not a test: it reports figures and asserts nothing.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kCompat = "bench+0000000000000000";
constexpr auto kTick = 100ms;  // a step every 5 ticks, polls between, a key every 10
constexpr int kChainsPerThread = 16;  // rooms being opened at once on each thread

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

// What one thread measured; merged once the threads are done.
struct Figures {
  std::vector<int64_t> stepNs;  // host's step to a follower's receipt
  std::vector<int64_t> keyNs;   // guest's key to the host's receipt
  std::vector<int64_t> lateNs;  // how late the clients' own timers fired: their share of the delays
  uint64_t errors = 0;          // `error` messages the relay sent
  uint64_t received = 0;
  std::string firstError;
};

std::atomic<bool> g_measuring{false};
std::atomic<bool> g_stopping{false};

// One WebSocket connection to the relay; lives on one thread's io_context.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  using Handler = std::function<void(std::string_view)>;
  explicit Conn(asio::io_context& ioc) : ws_(ioc) {}

  // Connects from `from` (any port) to `at`.
  void Open(const tcp::endpoint& at, const asio::ip::address& from, std::function<void(bool)> done) {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    beast::error_code ec;
    socket.open(tcp::v4(), ec);
#ifdef IP_BIND_ADDRESS_NO_PORT
    // The port is chosen at the connect, for the address and the relay's: a bind alone
    // would reserve one of the address's ports for every connection.
    if (!ec) socket.set_option(asio::detail::socket_option::boolean<IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT>(true), ec);
#endif
    if (!ec) socket.bind(tcp::endpoint(from, 0), ec);
    if (ec) {
      asio::post(ws_.get_executor(), [done] { done(false); });
      return;
    }
    beast::get_lowest_layer(ws_).expires_after(10s);
    beast::get_lowest_layer(ws_).async_connect(at, [self = shared_from_this(), done](const beast::error_code& ec) {
      if (ec) return done(false);
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ignored);
      self->ws_.async_handshake("127.0.0.1", "/", [self, done](const beast::error_code& ec) {
        if (ec) return done(false);
        beast::get_lowest_layer(self->ws_).expires_never();
        self->ws_.text(true);
        done(true);
      });
    });
  }

  // Reads on for as long as the connection lasts, each message to `handler`.
  void Read(Handler handler) {
    handler_ = std::move(handler);
    ReadNext();
  }

  void Send(std::string text) {
    if (closed_) return;
    out_.push_back(std::move(text));
    if (out_.size() == 1) WriteNext();
  }

  // Closes the socket and lets go of the handler (which holds the room).
  void Close() {
    closed_ = true;
    handler_ = nullptr;
    beast::get_lowest_layer(ws_).close();
  }

 private:
  void ReadNext() {
    ws_.async_read(in_, [self = shared_from_this()](const beast::error_code& ec, size_t) {
      if (ec || !self->handler_) return;
      auto data = self->in_.cdata();
      self->handler_(std::string_view(static_cast<const char*>(data.data()), data.size()));
      self->in_.consume(self->in_.size());
      self->ReadNext();
    });
  }

  void WriteNext() {
    ws_.async_write(asio::buffer(out_.front()), [self = shared_from_this()](const beast::error_code& ec, size_t) {
      self->out_.pop_front();
      if (ec) {
        self->out_.clear();
        return;
      }
      if (!self->out_.empty()) self->WriteNext();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer in_;
  std::deque<std::string> out_;
  Handler handler_;
  bool closed_ = false;
};

// A room: its three connections and its pace, all on one thread.
class Room : public std::enable_shared_from_this<Room> {
 public:
  Room(asio::io_context& ioc, Figures& figures, asio::ip::address from)
      : ioc_(ioc), figures_(figures), timer_(ioc), from_(from) {}

  // Opens the room and lets the guest and the watcher in; `done` once they are (or
  // when something failed).
  void Open(const tcp::endpoint& at, std::function<void(bool)> done) {
    host_ = std::make_shared<Conn>(ioc_);
    guest_ = std::make_shared<Conn>(ioc_);
    watcher_ = std::make_shared<Conn>(ioc_);
    auto self = shared_from_this();
    host_->Open(at, from_, [self, at, done](bool ok) {
      if (!ok) return done(false);
      self->host_->Read([self, at, done](std::string_view text) { self->FromRelay(text, at, done); });
      self->host_->Send("GW/2 host " + std::string(kCompat));
    });
  }

  void Start(std::mt19937& random) {
    tick_ = std::uniform_int_distribution<int>(0, 9)(random);
    auto first = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 99)(random));
    Pace(first);
  }

  void Stop() {
    timer_.cancel();
    for (auto* c : {&host_, &guest_, &watcher_})
      if (*c) (*c)->Close();
  }

 private:
  void FromRelay(std::string_view text, const tcp::endpoint& at, const std::function<void(bool)>& done) {
    ++figures_.received;
    if (text.starts_with("GW/2 room ")) {
      // GW/2 room CODE TOKEN
      auto rest = text.substr(10);
      code_ = std::string(rest.substr(0, rest.find(' ')));
      Follow(guest_, "join", at, done);
      Follow(watcher_, "watch", at, done);
      return;
    }
    if (text.starts_with("GW/2 key ")) {
      if (!keysSent_.empty()) {
        int64_t sent = keysSent_.front();
        keysSent_.pop_front();
        if (g_measuring.load(std::memory_order_relaxed)) figures_.keyNs.push_back(NowNs() - sent);
      }
      return;
    }
    Check(text);
  }

  void Follow(std::shared_ptr<Conn>& conn, const char* how, const tcp::endpoint& at,
              const std::function<void(bool)>& done) {
    auto self = shared_from_this();
    conn->Open(at, from_, [self, conn, how, done](bool ok) {
      if (!ok) {
        if (!self->failed_) done(false);
        self->failed_ = true;
        return;
      }
      conn->Read([self, done](std::string_view text) { self->ToFollower(text, done); });
      conn->Send(std::string("GW/2 ") + how + " " + self->code_ + " " + std::string(kCompat) + " 0");
    });
  }

  void ToFollower(std::string_view text, const std::function<void(bool)>& done) {
    ++figures_.received;
    if (text.starts_with("GW/2 welcome ")) {
      if (++welcomed_ == 2) done(true);
      return;
    }
    // GW/2 step SEQ - # sent NS
    constexpr std::string_view kSent = " - # sent ";
    if (text.starts_with("GW/2 step ")) {
      auto at = text.find(kSent);
      if (at != std::string_view::npos && g_measuring.load(std::memory_order_relaxed)) {
        int64_t sent = 0;
        auto digits = text.substr(at + kSent.size());
        if (std::from_chars(digits.data(), digits.data() + digits.size(), sent).ec == std::errc())
          figures_.stepNs.push_back(NowNs() - sent);
      }
      return;
    }
    Check(text);
  }

  void Check(std::string_view text) {
    if (!text.starts_with("GW/2 error ")) return;
    if (figures_.errors++ == 0) figures_.firstError = std::string(text);
  }

  // Each beat is due a tick after the one before was due, not after it fired: a late
  // beat does not move the room's phase, so the rooms stay spread over the tick as
  // players are, rather than bunching up behind every delay.
  void Pace(std::chrono::milliseconds first) {
    timer_.expires_after(first);
    Wait();
  }
  void Wait() {
    timer_.async_wait([self = shared_from_this()](const beast::error_code& ec) {
      if (ec || g_stopping.load()) return;
      if (g_measuring.load(std::memory_order_relaxed))
        self->figures_.lateNs.push_back(
            std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - self->timer_.expiry()).count());
      self->Beat();
      self->timer_.expires_at(self->timer_.expiry() + kTick);
      self->Wait();
    });
  }

  void Beat() {
    if (tick_ % 5 == 0) {
      host_->Send("GW/2 step " + std::to_string(steps_++) + " - # sent " + std::to_string(NowNs()));
      polls_ = 0;
    } else {
      polls_ += 200;
      host_->Send("GW/2 polls " + std::to_string(steps_) + " " + std::to_string(polls_));
    }
    if (tick_ % 10 == 0) {
      keysSent_.push_back(NowNs());
      guest_->Send("GW/2 key a");
    }
    ++tick_;
  }

  asio::io_context& ioc_;
  Figures& figures_;
  asio::steady_timer timer_;
  asio::ip::address from_;
  std::shared_ptr<Conn> host_, guest_, watcher_;
  std::string code_;
  int welcomed_ = 0;
  bool failed_ = false;
  int tick_ = 0;
  uint64_t steps_ = 0;
  uint64_t polls_ = 0;
  std::deque<int64_t> keysSent_;
};

// One thread's share of the rooms.
class Worker {
 public:
  // Rooms `first` to `first + rooms` of all, from their addresses.
  Worker(size_t first, size_t rooms, size_t roomsPerAddress, const tcp::endpoint& at, unsigned seed)
      : first_(first), wanted_(rooms), roomsPerAddress_(roomsPerAddress), at_(at), random_(seed) {}

  void Run() {
    for (int i = 0; i < kChainsPerThread; ++i) OpenNext();
    ioc_.run();
    done_ = true;
  }
  bool Done() const { return done_.load(); }
  // Every room closed; the thread's run ends once their handlers have run out (or,
  // at the latest, a few seconds later).
  void Stop() {
    asio::post(ioc_, [this] {
      for (auto& room : rooms_) room->Stop();
      rooms_.clear();
    });
  }
  void StopNow() { ioc_.stop(); }
  size_t Opened() const { return opened_.load(); }
  size_t Failed() const { return failed_.load(); }
  bool Settled() const { return opened_.load() + failed_.load() >= wanted_; }
  Figures& figures() { return figures_; }

 private:
  void OpenNext() {
    if (next_ >= wanted_ || g_stopping.load()) return;
    auto room = std::make_shared<Room>(ioc_, figures_, AddressOf(first_ + next_));
    ++next_;
    rooms_.push_back(room);
    room->Open(at_, [this, room](bool ok) {
      if (ok) {
        ++opened_;
        room->Start(random_);
      } else {
        ++failed_;
      }
      OpenNext();
    });
  }

  // 127.1.0.1 and on, each for `roomsPerAddress_` rooms; 127.0.0.1 for all of them
  // with 0.
  asio::ip::address AddressOf(size_t room) const {
    if (roomsPerAddress_ == 0) return asio::ip::make_address_v4("127.0.0.1");
    return asio::ip::address_v4(static_cast<asio::ip::address_v4::uint_type>(0x7f010001u + room / roomsPerAddress_));
  }

  asio::io_context ioc_{1};
  size_t first_;
  size_t wanted_;
  size_t roomsPerAddress_;
  size_t next_ = 0;
  tcp::endpoint at_;
  std::mt19937 random_;
  std::vector<std::shared_ptr<Room>> rooms_;
  std::atomic<size_t> opened_{0}, failed_{0};
  std::atomic<bool> done_{false};
  Figures figures_;
};

// The relay, started as a child on 127.0.0.1 and any free port.
struct Relay {
  pid_t pid = -1;
  uint16_t port = 0;
};

std::optional<Relay> StartRelay(const std::string& program, size_t rooms, unsigned relayThreads,
                                size_t roomsPerAddress) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  // Its log (a line a room opened) is the operator's, not the benchmark's.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string maxRooms = std::to_string(rooms + 10);
  std::string threads = std::to_string(relayThreads);
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--listen"),
                             const_cast<char*>("127.0.0.1:0"), const_cast<char*>("--max-rooms"), maxRooms.data()};
  if (relayThreads != 1) {
    argv.push_back(const_cast<char*>("--threads"));
    argv.push_back(threads.data());
  }
  // Every room from one address: the relay's shares of an address are lifted.
  if (roomsPerAddress == 0)
    for (const char* option : {"--rooms-per-address", "--connections-per-address"}) {
      argv.push_back(const_cast<char*>(option));
      argv.push_back(const_cast<char*>("0"));
    }
  argv.push_back(nullptr);
  Relay relay;
  int rc = posix_spawn(&relay.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    return std::nullopt;
  }
  // "gloamwick-relay: listening on 127.0.0.1:PORT"
  std::string line;
  char c;
  while (line.size() < 200 && read(pipefd[0], &c, 1) == 1 && c != '\n') line += c;
  close(pipefd[0]);
  auto colon = line.rfind(':');
  if (line.find("listening on 127.0.0.1:") == std::string::npos || colon == std::string::npos) {
    kill(relay.pid, SIGKILL);
    waitpid(relay.pid, nullptr, 0);
    std::cerr << "relay_load: the relay did not start: " << line << "\n";
    return std::nullopt;
  }
  relay.port = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
  return relay;
}

void StopRelay(const Relay& relay) {
  kill(relay.pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(relay.pid, nullptr, WNOHANG) == relay.pid) return;
    std::this_thread::sleep_for(50ms);
  }
  kill(relay.pid, SIGKILL);
  waitpid(relay.pid, nullptr, 0);
}

// Processor seconds of a process (user and system), from /proc.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  auto paren = all.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(all.substr(paren + 2));
  std::string field;
  double ticks = 0;
  // Fields 3.. follow the name; utime and stime are the 14th and 15th.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long RssKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string Percentiles(std::vector<int64_t>& ns) {
  if (ns.empty()) return "none measured";
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) { return ns[std::min(ns.size() - 1, static_cast<size_t>(q * ns.size()))] / 1e6; };
  char text[160];
  std::snprintf(text, sizeof text, "%zu measured, p50 %.3f ms, p99 %.3f ms, max %.3f ms", ns.size(), at(0.50),
                at(0.99), ns.back() / 1e6);
  return text;
}

// Descriptors each side needs for `rooms`: three a room, and the few a process holds
// besides (its listening sockets, its polling, its standard streams).
rlim_t DescriptorsFor(size_t rooms) { return static_cast<rlim_t>(3 * rooms + 64); }

int Measure(const std::string& program, size_t rooms, double seconds, unsigned threads, unsigned relayThreads,
            size_t roomsPerAddress) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < DescriptorsFor(rooms)) {
    std::fprintf(stderr,
                 "relay_load: %zu rooms need %lu descriptors on each side, and this process may have %lu "
                 "(ulimit -Hn; raise it, or run as a user who may)\n",
                 rooms, static_cast<unsigned long>(DescriptorsFor(rooms)), static_cast<unsigned long>(files.rlim_cur));
    return 1;
  }
  if (threads == 0) threads = static_cast<unsigned>(std::max<size_t>(4, (rooms + 1249) / 1250));
  auto relay = StartRelay(program, rooms, relayThreads, roomsPerAddress);
  if (!relay) return 1;
  // For a profiler to attach to.
  std::fprintf(stderr, "relay_load: the relay is process %d on 127.0.0.1:%u\n", static_cast<int>(relay->pid),
               relay->port);
  std::this_thread::sleep_for(200ms);
  long rssBefore = RssKib(relay->pid);
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), relay->port);
  g_measuring = false;
  g_stopping = false;
  std::vector<std::unique_ptr<Worker>> workers;
  for (size_t i = 0, first = 0; i < threads; ++i) {
    size_t share = rooms / threads + (i < rooms % threads ? 1 : 0);
    workers.push_back(std::make_unique<Worker>(first, share, roomsPerAddress, at, 7717 + static_cast<unsigned>(i)));
    first += share;
  }
  std::vector<std::thread> running;
  for (auto& w : workers) running.emplace_back([&w] { w->Run(); });

  auto settled = [&] { return std::all_of(workers.begin(), workers.end(), [](auto& w) { return w->Settled(); }); };
  auto openDeadline = SteadyClock::now() + 60s;
  while (!settled() && SteadyClock::now() < openDeadline) std::this_thread::sleep_for(50ms);
  size_t opened = 0, failed = 0;
  for (auto& w : workers) opened += w->Opened(), failed += w->Failed();
  std::this_thread::sleep_for(2s);  // every room at its pace

  double relay0 = CpuSeconds(relay->pid), own0 = OwnCpuSeconds();
  auto t0 = SteadyClock::now();
  g_measuring = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  g_measuring = false;
  double relay1 = CpuSeconds(relay->pid), own1 = OwnCpuSeconds();
  double elapsed = std::chrono::duration<double>(SteadyClock::now() - t0).count();
  long rssAfter = RssKib(relay->pid);

  g_stopping = true;
  for (auto& w : workers) w->Stop();
  auto stopDeadline = SteadyClock::now() + 5s;
  while (SteadyClock::now() < stopDeadline &&
         !std::all_of(workers.begin(), workers.end(), [](auto& w) { return w->Done(); }))
    std::this_thread::sleep_for(20ms);
  for (auto& w : workers) w->StopNow();
  for (auto& t : running) t.join();
  StopRelay(*relay);

  Figures all;
  for (auto& w : workers) {
    auto& f = w->figures();
    all.stepNs.insert(all.stepNs.end(), f.stepNs.begin(), f.stepNs.end());
    all.keyNs.insert(all.keyNs.end(), f.keyNs.begin(), f.keyNs.end());
    all.lateNs.insert(all.lateNs.end(), f.lateNs.begin(), f.lateNs.end());
    all.errors += f.errors;
    all.received += f.received;
    if (all.firstError.empty()) all.firstError = f.firstError;
  }
  std::printf("rooms: %zu of %zu open (%zu failed), each a host, a guest and a watcher; %u client threads,"
              " %u relay threads; ", opened, rooms, failed, threads, relayThreads);
  if (roomsPerAddress)
    std::printf("%zu rooms an address, from %zu addresses\n", roomsPerAddress,
                (rooms + roomsPerAddress - 1) / roomsPerAddress);
  else
    std::printf("all from 127.0.0.1, the relay's shares of an address lifted\n");
  std::printf("relay processor: %.1f%% of one core over %.1f s\n", 100 * (relay1 - relay0) / elapsed, elapsed);
  std::printf("relay memory: %ld KiB resident before, %ld KiB (%.1f MiB) with the rooms: %.1f KiB a room\n",
              rssBefore, rssAfter, static_cast<double>(rssAfter) / 1024,
              static_cast<double>(rssAfter - rssBefore) / static_cast<double>(std::max<size_t>(1, opened)));
  std::printf("step from host to follower: %s\n", Percentiles(all.stepNs).c_str());
  std::printf("key from guest to host: %s\n", Percentiles(all.keyNs).c_str());
  std::printf("clients' own processor: %.1f%% of one core (all %u threads); their timers fired late by %s\n",
              100 * (own1 - own0) / elapsed, threads, Percentiles(all.lateNs).c_str());
  if (all.errors) std::printf("relay errors: %lu, the first: %s\n", all.errors, all.firstError.c_str());
  std::fflush(stdout);
  return failed == 0 && all.errors == 0 ? 0 : 1;
}

std::vector<size_t> RoomCounts(const std::string& list) {
  std::vector<size_t> counts;
  std::stringstream in(list);
  std::string part;
  while (std::getline(in, part, ','))
    if (!part.empty()) counts.push_back(std::stoul(part));
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"relay_load: rooms at a player's pace on one gloamwick-relay on 127.0.0.1", "relay_load"};
  std::string relay;
  std::string rooms = "100,1000";
  double seconds = 20;
  unsigned threads = 0;
  size_t roomsPerAddress = 8;
  unsigned relayThreads = 1;
  app.add_option("relay", relay, "The gloamwick-relay program")->required()->check(CLI::ExistingFile);
  app.add_option("--rooms", rooms, "Counts of rooms, one measurement each (default 100,1000)");
  app.add_option("--seconds", seconds, "Seconds measured for each count (default 20)")->check(CLI::Range(1.0, 600.0));
  app.add_option("--threads", threads, "Client threads (default: 4, and one more for each 1,250 rooms past 5,000)")
      ->check(CLI::Range(1, 64));
  app.add_option("--rooms-per-address", roomsPerAddress,
                 "Rooms whose connections come from each address of 127.1.0.0/16 (default 8, within the relay's "
                 "shares of an address; 0: all from 127.0.0.1, the relay's shares lifted)")
      ->check(CLI::Range(0, 16));
  app.add_option("--relay-threads", relayThreads, "The relay's --threads (default 1)")->check(CLI::Range(1, 64));
  CLI11_PARSE(app, argc, argv);
  std::vector<size_t> counts;
  try {
    counts = RoomCounts(rooms);
  } catch (const std::exception&) {
    std::cerr << "relay_load: --rooms wants counts separated by commas, not " << rooms << "\n";
    return 2;
  }
  if (counts.empty() || std::any_of(counts.begin(), counts.end(), [](size_t n) { return n == 0 || n > 100000; })) {
    std::cerr << "relay_load: --rooms wants counts from 1 to 100000\n";
    return 2;
  }
  // Three connections a room on each side, and the relay inherits the limit: the hard
  // limit is raised too where this process may (as root), else the soft one to it.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  rlim_t wanted = DescriptorsFor(*std::max_element(counts.begin(), counts.end()));
  if (files.rlim_cur < wanted) {
    rlimit raised{std::max(files.rlim_cur, wanted), std::max(files.rlim_max, wanted)};
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  int status = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i) std::printf("\n");
    status |= Measure(relay, counts[i], seconds, threads, relayThreads, roomsPerAddress);
  }
  return status;
}
