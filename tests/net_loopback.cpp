/*
 * Stands in for a network relay inside one process, so that client code can run without sockets.
 * One relay drives the real room logic and can break a connection at a chosen message; the other
 * plays back scripted frames and records what clients send. Both keep their state in a shared
 * block that the transports and clients also own, so it outlives the relay object. A client's
 * sends go straight into that block under its mutex, and replies land in per-connection inboxes
 * that the client drains by waiting or after a wake callback.
 */
#include "net_loopback.h"

#include <chrono>

namespace gloam::testing {

namespace {

using Clock = std::chrono::steady_clock;

// One connection's end as its client sees it: what came in, and whether it is gone.
struct Inbox {
  // Frames stay here after the connection is gone, so a client can still read what arrived before
  // the end.
  std::deque<std::string> in;
  bool gone = false;
  bool unreadable = false;
  std::string reason;
  std::function<void()> wake;
};

// Text that does not decode matches no type, so it never counts towards a cut.
bool IsType(const std::string& text, net::Type type) {
  net::Fault fault;
  std::string why;
  auto m = net::Decode(text, fault, why);
  return m && m->type == type;
}

// A client of a relay in this process: the relay's side does the work under its lock,
// and this side waits on it.
template <typename Side>
class QueueClient final : public net::RelayClient {
 public:
  // Side must supply mutex, cv, boxes, FromClient and End; the last two take the mutex themselves,
  // so they are called without it.
  QueueClient(std::shared_ptr<Side> side, relay::ConnId id) : side_(std::move(side)), id_(id) {}
  ~QueueClient() override { side_->End(id_, "the client went"); }
  void Send(std::string text) override { side_->FromClient(id_, text); }
  std::optional<std::string> Receive(std::chrono::milliseconds wait) override {
    std::unique_lock lock(side_->mutex);
    Inbox& box = side_->boxes[id_];
    // The reference to the inbox stays valid while the lock is released here: map nodes do not
    // move when other connections are added, and no inbox is erased.
    side_->cv.wait_for(lock, wait, [&] { return !box.in.empty() || box.gone; });
    // Empty means either a timeout or an ended connection; Open() tells the two apart.
    if (box.in.empty()) return std::nullopt;
    std::string text = std::move(box.in.front());
    box.in.pop_front();
    return text;
  }
  void OnArrival(std::function<void()> wake) override {
    std::lock_guard lock(side_->mutex);
    // Frames already queued do not trigger the new callback, only later events do.
    side_->boxes[id_].wake = std::move(wake);
  }
  bool Open() const override {
    std::lock_guard lock(side_->mutex);
    const Inbox& box = side_->boxes[id_];
    // A connection that has ended still counts as open until its last frame is taken.
    return !box.gone || !box.in.empty();
  }
  std::string Reason() const override {
    std::lock_guard lock(side_->mutex);
    return side_->boxes[id_].reason;
  }
  bool EndedOnUnreadable() const override {
    std::lock_guard lock(side_->mutex);
    return side_->boxes[id_].unreadable;
  }
  void Drop() override { side_->End(id_, "the connection to the relay was dropped"); }
  // Everything sent is with the relay already.
  void Close(std::chrono::milliseconds) override { side_->End(id_, "the client closed the connection"); }

 private:
  std::shared_ptr<Side> side_;
  relay::ConnId id_;
};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

struct LoopbackRelay::Shared {
  explicit Shared(relay::RelayLimits limits) : rooms(limits) {}

  mutable std::mutex mutex;
  std::condition_variable cv;
  relay::Rooms rooms;
  mutable std::map<relay::ConnId, Inbox> boxes;
  relay::ConnId next = 1;
  Clock::time_point start = Clock::now();
  net::Type cutType = net::Type::Error;
  int cutNth = 0;
  int seen = 0;
  int cuts = 0;

  void FromClient(relay::ConnId id, const std::string& text) {
    // Callbacks are gathered under the lock and run after it is released, since a wake that calls
    // Receive or Open would lock the same non-recursive mutex again.
    std::vector<std::function<void()>> wakes;
    {
      std::lock_guard lock(mutex);
      if (boxes[id].gone) return;
      std::vector<relay::Outgoing> out;
      rooms.Received(id, text, Seconds(start), out);
      Route(out, wakes);
    }
    Notify(wakes);
  }

  void End(relay::ConnId id, const std::string& why) {
    std::vector<std::function<void()>> wakes;
    {
      std::lock_guard lock(mutex);
      GoneLocked(id, why, wakes);
    }
    Notify(wakes);
  }

  // The caller must hold the mutex. Only the first end counts: later ones keep the first reason
  // and do not tell the rooms again.
  void GoneLocked(relay::ConnId id, const std::string& why, std::vector<std::function<void()>>& wakes) {
    Inbox& box = boxes[id];
    if (box.gone) return;
    // Set before the rooms are told, because Route can come back here for other connections; each
    // call marks one more as gone, so the recursion ends.
    box.gone = true;
    box.reason = why;
    if (box.wake) wakes.push_back(box.wake);
    std::vector<relay::Outgoing> out;
    rooms.Closed(id, Seconds(start), out);
    Route(out, wakes);
  }

  void Route(std::vector<relay::Outgoing>& out, std::vector<std::function<void()>>& wakes) {
    for (size_t i = 0; i < out.size(); ++i) {
      const relay::Outgoing o = out[i];
      Inbox& box = boxes[o.conn];
      if (box.gone) continue;
      // The count runs across all connections and skips frames for those already gone. With cutNth
      // 2, the first match is delivered (seen 1), the second is lost and ends its receiver's
      // connection (seen 2), and the third passes (seen 3). Zero turns cutting off before anything
      // is decoded.
      if (cutNth > 0 && IsType(o.text, cutType) && ++seen == cutNth) {
        ++cuts;
        GoneLocked(o.conn, "the connection to the relay broke", wakes);
        continue;
      }
      box.in.push_back(o.text);
      if (box.wake) wakes.push_back(box.wake);
      // The frame is queued before the end is marked, so the client can still read the relay's
      // last words.
      if (o.close) GoneLocked(o.conn, "the relay closed the connection", wakes);
    }
  }

  void Notify(const std::vector<std::function<void()>>& wakes) {
    // All clients share one condition variable, so waking a single waiter could pick one whose
    // inbox has not changed.
    cv.notify_all();
    for (const auto& wake : wakes) wake();
  }
};

LoopbackRelay::LoopbackRelay(relay::RelayLimits limits) : shared_(std::make_shared<Shared>(limits)) {}

LoopbackRelay::~LoopbackRelay() = default;

net::Transport LoopbackRelay::Transport() {
  return [shared = shared_](const net::RelayAddress&, std::chrono::milliseconds,
                            std::string&) -> std::unique_ptr<net::RelayClient> {
    relay::ConnId id;
    {
      std::lock_guard lock(shared->mutex);
      id = shared->next++;
      shared->boxes[id];
      shared->rooms.Opened(id, "127.0.0.1", Seconds(shared->start));
    }
    return std::make_unique<QueueClient<Shared>>(shared, id);
  };
}

void LoopbackRelay::CutAt(net::Type type, int nth) {
  std::lock_guard lock(shared_->mutex);
  shared_->cutType = type;
  shared_->cutNth = nth;
  // Counting restarts with each call, so nth is relative to now; the total in cuts is kept.
  shared_->seen = 0;
}

int LoopbackRelay::Cuts() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->cuts;
}

int LoopbackRelay::Connections() const {
  std::lock_guard lock(shared_->mutex);
  // Ids start at 1 and are not reused, so this counts every connection ever opened, ended ones
  // included: after three, next is 4.
  return static_cast<int>(shared_->next - 1);
}

// A marker compared by equality in a script; it is not delivered to the client.
const std::string ScriptedRelay::kUnreadableFrame = "\xff\xfe not a frame";

struct ScriptedRelay::Shared {
  mutable std::mutex mutex;
  std::condition_variable cv;
  mutable std::map<relay::ConnId, Inbox> boxes;
  std::vector<Connection> connections;
  std::vector<std::string> sent;
  relay::ConnId next = 1;

  void FromClient(relay::ConnId id, const std::string& text) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex);
      // Recorded even when the connection is gone or has no answers.
      sent.push_back(text);
      Inbox& box = boxes[id];
      const auto& answers = connections[id - 1].answers;
      if (!answers || box.gone) return;
      // The answers function runs with the mutex held, so it must not call back into this relay.
      for (std::string& frame : answers(text)) box.in.push_back(std::move(frame));
      cv.notify_all();
      wake = box.wake;
    }
    if (wake) wake();
  }
  void End(relay::ConnId id, const std::string& why) {
    std::lock_guard lock(mutex);
    Inbox& box = boxes[id];
    if (!box.gone) box.reason = why;
    box.gone = true;
    cv.notify_all();
  }
};

ScriptedRelay::ScriptedRelay(std::vector<Connection> connections) : shared_(std::make_shared<Shared>()) {
  shared_->connections = std::move(connections);
}

net::Transport ScriptedRelay::Transport() {
  return [shared = shared_](const net::RelayAddress& relay, std::chrono::milliseconds,
                            std::string& error) -> std::unique_ptr<net::RelayClient> {
    std::lock_guard lock(shared->mutex);
    // Each connection uses up one script entry, in order. With two entries, the third attempt
    // finds next at 3 and fails; a refused attempt leaves next alone and is not counted.
    if (shared->next > shared->connections.size()) {
      error = "cannot reach the relay " + relay.Show() + ": nobody is there";
      return nullptr;
    }
    relay::ConnId id = shared->next++;
    const Connection& script = shared->connections[id - 1];
    // Every frame is there at once; the client takes them as they are asked for.
    Inbox& box = shared->boxes[id];
    for (const std::string& frame : script.frames) {
      if (frame == kUnreadableFrame) {
        box.gone = box.unreadable = true;
        box.reason = "the connection to the relay broke: the frame is not valid UTF-8";
        // Frames after the marker are dropped, while those before it can still be read.
        break;
      }
      box.in.push_back(frame);
    }
    // The end is marked at once, yet the client sees it only after draining the queued frames.
    if (!script.staysOpen && !box.gone) {
      box.gone = true;
      box.reason = "the relay closed the connection";
    }
    return std::make_unique<QueueClient<Shared>>(shared, id);
  };
}

void ScriptedRelay::Push(std::string frame) {
  std::function<void()> wake;
  {
    std::lock_guard lock(shared_->mutex);
    // Frames go to the newest connection only; before the first one opens, or once the newest has
    // ended, they are discarded.
    if (shared_->next == 1) return;
    Inbox& box = shared_->boxes[shared_->next - 1];
    if (box.gone) return;
    box.in.push_back(std::move(frame));
    shared_->cv.notify_all();
    wake = box.wake;
  }
  if (wake) wake();
}

std::vector<std::string> ScriptedRelay::Sent() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->sent;
}

int ScriptedRelay::Connections() const {
  std::lock_guard lock(shared_->mutex);
  return static_cast<int>(shared_->next - 1);
}

std::vector<std::string> Frames(const std::vector<net::Message>& messages) {
  std::vector<std::string> frames;
  // Order is kept, one text per message, so the result can be compared with what Sent() returns.
  for (const net::Message& m : messages) frames.push_back(net::Encode(m));
  return frames;
}

}  // namespace gloam::testing
