// The relay's room rules under sequences of messages from several connections at
// once: hosts that open rooms, send their streams, promote, kick, drop and come back;
// followers that join with their own tokens, others' or none, and come back from where
// they are; strangers guessing codes and tokens; the relay killed and started again
// with its key. On every step the rooms must agree with their connections (one host a
// room, one guest, seats and streams within their bounds), no follower may be sent a
// stream with a gap in it, and no room may answer to anyone but its own host.
//
// The input is a sequence of operations (see Op), each three bytes: the operation, the
// connection it is done on (one of kSlots) and its argument; a rehost and a join take
// one more byte (the code), and raw bytes as many as their argument says. With
// Operation bytes from kRoundTripFrom up are the round trip's (a ping, or a host's
// answer to the oldest ping it was handed), kept apart so that the seeds written
// before them mean what they meant. With
// ROOM_FUZZ_TRACE set in the environment, every message in and out is printed, to
// read what a finding did.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/messages.h"
#include "relay/rooms.h"

namespace {

using namespace gloam;
using net::Fault;
using net::Type;

enum Op : uint8_t { kOpen, kClose, kWait, kHost, kRehost, kStep, kClock, kPolls, kEnd, kPromote, kKick, kJoin, kKey,
                    kRestart, kRaw, kOps };

constexpr uint8_t kRoundTripFrom = 0xF0;

constexpr int kSlots = 6;
const std::string kCompat = "Gloamwick-1.0+fuzz";
const std::string kNeverOpened = "WWWWWWWWWWWW";
const std::string kGarbageToken = "0123456789abcdef0123456789abcdef";

[[noreturn]] void Fail(const char* what) {
  std::fputs(what, stderr);
  std::fputs("\n", stderr);
  std::abort();
}

// What a room's host has sent, as the host session keeps it: every step, and every
// reading of the clock with the step it came before. It belongs to the room, whichever
// connection hosts it.
struct HostStream {
  std::string token;
  std::vector<std::string> steps;
  std::vector<std::pair<uint64_t, std::string>> clocks;
  uint64_t ticks = 0;
  bool ended = false;
};

// A follower's copy of the stream: how many steps and readings it has.
struct FollowerCopy {
  std::string code;
  std::string token;
  uint64_t steps = 0;
  uint64_t ticks = 0;
};

struct Slot {
  bool open = false;
  relay::ConnId id = 0;
  std::string address;
  std::string hosting;  // the code of the room this connection is the host of
  std::string rehostToken;
  bool inRoom = false;
  FollowerCopy copy;
  // The round trip on this connection: pings sent and pongs had (never more), and the
  // followers' pings handed to it as a host, to answer.
  int pings = 0;
  int pongs = 0;
  std::vector<std::pair<uint32_t, uint64_t>> handed;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

class World {
 public:
  World() { limits_ = Limits(); rooms_ = NewRooms(); }

  void Play(Reader& in) {
    int ops = 0;
    while (in.More() && ops++ < 400) {
      // Every operation takes its slot and one argument, whether it is carried out or
      // not, so that the bytes after it mean the same.
      const uint8_t raw = in.Byte();
      uint8_t op = raw % kOps;
      Slot& s = slots_[in.Byte() % kSlots];
      uint8_t arg = in.Byte();
      if (raw >= kRoundTripFrom) {
        RoundTrip(s, raw % 2 == 0, arg);
        Check();
        continue;
      }
      switch (op) {
        case kOpen:
          if (!s.open) {
            s = Slot{true, ++lastId_, "10.0.0." + std::to_string(1 + arg % 3), {}, {}, false, s.copy, 0, 0, {}};
            rooms_->Opened(s.id, s.address, now_);
          }
          break;
        case kClose:
          if (s.open) Close(s);
          break;
        case kWait:
          now_ += arg * 0.25;
          rooms_->Tick(now_, out_);
          Deliver();
          break;
        case kHost: Say(s, net::HostMessage(kCompat)); break;
        case kRehost: {
          std::string code = CodeOf(arg);
          std::string token = TokenFor(code, in.Byte());
          s.rehostToken = token;
          Say(s, net::RehostMessage(code, token, kCompat));
          break;
        }
        case kStep: {
          if (s.hosting.empty()) break;
          HostStream& h = streams_[s.hosting];
          if (h.ended) break;
          std::string text = net::Encode(
              net::StepMessage(h.steps.size(), h.steps.size(), "@poll " + std::string(arg * 4u, 'a')));
          h.steps.push_back(text);
          Say(s, text);
          break;
        }
        case kClock: {
          if (s.hosting.empty()) break;
          HostStream& h = streams_[s.hosting];
          if (h.ended) break;
          uint64_t count = 1 + arg;
          std::string text = net::Encode(net::ClockMessage(h.steps.size(), h.ticks, {{7, count}}, 0, {}));
          h.ticks += count;
          h.clocks.emplace_back(h.steps.size(), text);
          Say(s, text);
          break;
        }
        case kPolls:
          if (!s.hosting.empty()) Say(s, net::PollsMessage(streams_[s.hosting].steps.size(), arg));
          break;
        case kEnd:
          if (!s.hosting.empty()) {
            streams_[s.hosting].ended = true;
            Say(s, net::EndMessage(arg));
          }
          break;
        case kPromote: Say(s, net::SeatCommand(Type::Promote, arg % 40)); break;
        case kKick: Say(s, net::SeatCommand(Type::Kick, arg % 40)); break;
        case kJoin: {
          uint8_t how = arg;
          std::string code = CodeOf(in.Byte());
          // A follower joining another room than before starts a copy afresh (one in a
          // room already is refused, and keeps its copy).
          if (s.copy.code != code && !s.inRoom && s.hosting.empty()) s.copy = FollowerCopy{code, {}, 0, 0};
          std::string token;
          switch (how % 4) {
            case 0: token = s.copy.token; break;
            case 1: break;
            case 2: token = slots_[(how / 4) % kSlots].copy.token; break;
            default: token = kGarbageToken; break;
          }
          Say(s, net::JoinMessage(how & 0x40 ? Type::Watch : Type::Join, code, kCompat, s.copy.steps, token));
          break;
        }
        case kKey: Say(s, net::KeyMessage("a")); break;
        case kRestart:
          if (std::getenv("ROOM_FUZZ_TRACE")) std::fprintf(stderr, "restart\n");
          Restart();
          break;
        case kRaw: {
          std::string bytes;
          for (int n = arg % 48; n > 0; --n) bytes += static_cast<char>(in.Byte());
          Say(s, bytes);
          break;
        }
        default: break;
      }
      Check();
    }
  }

 private:
  static relay::RelayLimits Limits() {
    relay::RelayLimits limits;
    limits.maxRooms = 3;
    limits.maxStreamBytes = 1500;
    limits.maxFollowers = 4;
    limits.keepSeconds = 40;
    limits.failedJoinsPerMinute = 6;
    limits.seatKeepSeconds = 12;
    limits.guestAwaySeconds = 3;
    limits.kickRefuseSeconds = 5;
    limits.kickWatchOnlySeconds = 20;
    return limits;
  }
  std::unique_ptr<relay::Rooms> NewRooms() {
    return std::make_unique<relay::Rooms>(limits_, relay::TokenKey{42}, 1.75e9);
  }

  std::string CodeOf(uint8_t pick) const {
    if (codes_.empty() || pick % (codes_.size() + 1) == codes_.size()) return kNeverOpened;
    return codes_[pick % (codes_.size() + 1)];
  }
  std::string TokenFor(const std::string& code, uint8_t pick) const {
    switch (pick % 4) {
      case 0: {
        auto it = streams_.find(code);
        return it == streams_.end() ? kGarbageToken : it->second.token;
      }
      case 1: return slots_[(pick / 4) % kSlots].copy.token.empty() ? kGarbageToken : slots_[(pick / 4) % kSlots].copy.token;
      case 2: return kGarbageToken;
      default: {
        std::string other = CodeOf(pick / 4);
        auto it = streams_.find(other);
        return it == streams_.end() ? kGarbageToken : it->second.token;
      }
    }
  }

  // A ping (now and then one naming a seat, which no client may send), or the host's
  // answer to the oldest follower's ping it was handed (now and then one for a seat
  // that asked nothing).
  void RoundTrip(Slot& s, bool ping, uint8_t arg) {
    if (ping) {
      if (s.open) ++s.pings;
      Say(s, net::PingMessage(Type::Ping, arg, arg & 0x80 ? 1 + arg % 4 : 0));
      return;
    }
    if (arg & 1 || s.handed.empty()) {
      Say(s, net::PingMessage(Type::Pong, arg, arg % 40));
      return;
    }
    auto [seat, n] = s.handed.front();
    s.handed.erase(s.handed.begin());
    Say(s, net::PingMessage(Type::Pong, n, seat));
  }

  void Say(Slot& s, const std::string& text) {
    if (!s.open) return;
    if (std::getenv("ROOM_FUZZ_TRACE")) std::fprintf(stderr, "%llu > %s\n", (unsigned long long)s.id, text.c_str());
    rooms_->Received(s.id, text, now_, out_);
    Deliver();
  }
  void Say(Slot& s, const net::Message& m) { Say(s, net::Encode(m)); }

  void Close(Slot& s) {
    s.open = false;
    Left(s);
    rooms_->Closed(s.id, now_, out_);
    Deliver();
  }
  void Left(Slot& s) {
    if (!s.hosting.empty() && hostOf_[s.hosting] == s.id) hostOf_.erase(s.hosting);
    s.hosting.clear();
    s.inRoom = false;
  }

  void Restart() {
    rooms_ = NewRooms();
    for (Slot& s : slots_) {
      s.open = false;
      Left(s);
    }
    hostOf_.clear();
    out_.clear();
  }

  Slot* SlotOf(relay::ConnId id) {
    for (Slot& s : slots_)
      if (s.open && s.id == id) return &s;
    return nullptr;
  }

  void Deliver() {
    // Messages may close connections, which may send more: take them in turn.
    while (!out_.empty()) {
      std::vector<relay::Outgoing> batch = std::move(out_);
      out_.clear();
      for (const relay::Outgoing& o : batch) {
        Slot* s = SlotOf(o.conn);
        if (!s) continue;
        Fault fault;
        std::string why;
        auto m = net::Decode(o.text, fault, why);
        if (std::getenv("ROOM_FUZZ_TRACE")) std::fprintf(stderr, "%llu < %s%s\n", (unsigned long long)s->id, o.text.c_str(), o.close ? " [close]" : "");
        if (!m) Fail("the relay sent what is no message");
        Take(*s, *m);
        if (o.close) Close(*s);
      }
    }
  }

  void Take(Slot& s, const net::Message& m) {
    FollowerCopy& copy = s.copy;
    switch (m.type) {
      case Type::Room: {
        if (hostOf_.count(m.code)) Fail("a new room has the code of one that is open");
        codes_.push_back(m.code);
        streams_[m.code] = HostStream{m.token, {}, {}, 0, false};
        hostOf_[m.code] = s.id;
        s.hosting = m.code;
        break;
      }
      case Type::Resume: {
        // Which room: the one this connection asked to rehost, known by its token.
        std::string code;
        for (const auto& [c, h] : streams_)
          if (h.token == s.rehostToken) code = c;
        if (code.empty()) Fail("a rehost with no host's token was resumed");
        if (auto it = hostOf_.find(code); it != hostOf_.end() && it->second != s.id)
          Fail("a room answers to two hosts");
        hostOf_[code] = s.id;
        s.hosting = code;
        // The host sends again what the relay does not hold, as the host session does.
        HostStream& h = streams_[code];
        uint64_t from = std::min<uint64_t>(m.seq, h.steps.size());
        std::vector<std::string> again;
        for (uint64_t i = from; i <= h.steps.size(); ++i) {
          for (const auto& [before, text] : h.clocks)
            if (before == i) again.push_back(text);
          if (i < h.steps.size()) again.push_back(h.steps[i]);
        }
        for (const std::string& text : again) {
          rooms_->Received(s.id, text, now_, out_);
        }
        break;
      }
      case Type::Welcome:
        if (m.seat == 0 || m.seat > relay::kMostSeat) Fail("a seat out of its bounds");
        copy.token = m.token;
        s.inRoom = true;
        break;
      case Type::Step:
        if (!s.inRoom) break;
        if (m.seq > copy.steps) Fail("a follower was sent a step past a gap");
        if (m.seq == copy.steps) ++copy.steps;
        break;
      case Type::Clock: {
        if (!s.inRoom) break;
        if (m.ticksFrom > copy.ticks) Fail("a follower was sent readings past a gap");
        uint64_t count = 0;
        for (const auto& run : m.ticks) count += run.count;
        copy.ticks = std::max(copy.ticks, m.ticksFrom + count);
        break;
      }
      case Type::Ping:
        if (m.seat == 0 || s.hosting.empty()) Fail("a follower's ping was handed to someone not a host");
        if (s.handed.size() < 64) s.handed.emplace_back(m.seat, m.seq);
        break;
      case Type::Pong:
        if (m.seat != 0) Fail("the relay sent a pong naming a seat");
        if (++s.pongs > s.pings) Fail("a connection had more pongs than it sent pings");
        break;
      default: break;
    }
  }

  void Check() {
    std::string why;
    if (!rooms_->Consistent(why)) Fail(why.c_str());
    if (rooms_->RoomCount() > limits_.maxRooms) Fail("more rooms than the relay may hold");
    if (rooms_->StreamBytes() > limits_.maxRooms * (limits_.maxStreamBytes * 2)) Fail("the streams outgrew their bound");
  }

  relay::RelayLimits limits_;
  std::unique_ptr<relay::Rooms> rooms_;
  std::vector<relay::Outgoing> out_;
  double now_ = 0;
  relay::ConnId lastId_ = 0;
  Slot slots_[kSlots];
  std::vector<std::string> codes_;
  std::map<std::string, HostStream> streams_;
  std::map<std::string, relay::ConnId> hostOf_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  World world;
  world.Play(in);
  return 0;
}
