#include "relay/rooms.h"

#include "protocol/room_code.h"
#include "protocol/tokens.h"

namespace gloam::relay {

using net::Fault;
using net::Message;
using net::Role;
using net::Type;

namespace {
// A connection that keeps sending past its limit after this many refusals is closed.
constexpr int kRefusalsBeforeClose = 200;
// Tries at a code that no open room has.
constexpr int kCodeTries = 16;
}  // namespace

void Rooms::Opened(ConnId conn, std::string address, double now) {
  Conn c{std::move(address), TokenBucket(limits_.messagesPerSecond, limits_.messageBurst), {}, 0, 0};
  (void)now;
  conns_.insert_or_assign(conn, std::move(c));
}

void Rooms::Send(std::vector<Outgoing>& out, ConnId conn, const Message& message, bool close) {
  out.push_back({conn, net::Encode(message), close});
}

void Rooms::Refuse(std::vector<Outgoing>& out, ConnId conn, Fault fault, std::string text, bool close) {
  Send(out, conn, net::ErrorMessage(fault, std::move(text)), close);
}

void Rooms::ToFollowers(std::vector<Outgoing>& out, Room& room, const std::string& text) {
  for (auto& [seat, member] : room.members)
    if (member.conn != 0) out.push_back({member.conn, text, false});
}

size_t Rooms::StreamBytes() const {
  size_t bytes = 0;
  for (const auto& [code, room] : rooms_) bytes += room->stream.size() + (room->starts.size() + room->stepFirst.size()) * sizeof(uint32_t);
  return bytes;
}

std::optional<size_t> Rooms::StepsOf(const std::string& code) const {
  auto it = rooms_.find(code);
  if (it == rooms_.end()) return std::nullopt;
  return it->second->stepFirst.size();
}

std::optional<uint32_t> Rooms::GuestSeat(const Room& room) const {
  for (const auto& [seat, member] : room.members)
    if (member.role == Role::Guest) return seat;
  return std::nullopt;
}

void Rooms::Received(ConnId conn, std::string_view bytes, double now, std::vector<Outgoing>& out) {
  auto found = conns_.find(conn);
  if (found == conns_.end()) return;
  Conn& c = found->second;
  Room* room = nullptr;
  if (!c.room.empty()) {
    auto r = rooms_.find(c.room);
    if (r != rooms_.end()) room = r->second.get();
  }
  bool isHost = room && c.seat == 0 && room->host == conn;

  Fault fault = Fault::Malformed;
  std::string why;
  auto m = net::Decode(bytes, fault, why);
  // The host's stream is held by the bound on a room's stream, not by the rate.
  bool stream = m && isHost && (m->type == Type::Step || m->type == Type::Polls || m->type == Type::Clock);
  if (!stream && !c.bucket.Take(now)) {
    bool close = ++c.refusals > kRefusalsBeforeClose;
    Refuse(out, conn, Fault::SlowDown, close ? "too many messages; the connection is closed" : "too many messages",
           close);
    return;
  }
  if (!m) {
    Refuse(out, conn, fault, why);
    return;
  }
  switch (m->type) {
    case Type::Host:
    case Type::Rehost:
    case Type::Join:
    case Type::Watch:
      if (room) {
        Refuse(out, conn, Fault::NotAllowed, "this connection is in a room already");
        return;
      }
      if (m->type == Type::Host) Open(conn, c, *m, now, out);
      else if (m->type == Type::Rehost) Rehost(conn, c, *m, now, out);
      else Join(conn, c, *m, now, out);
      return;
    default: break;
  }
  if (!room) {
    Refuse(out, conn, Fault::NotAllowed, "open a room or join one first");
    return;
  }
  if (isHost) FromHost(conn, *room, *m, now, out);
  else FromFollower(conn, c, *room, *m, out);
}

void Rooms::Open(ConnId conn, Conn& c, const Message& m, double now, std::vector<Outgoing>& out) {
  (void)now;
  if (auto why = NoNewRoom(c.address)) {
    Refuse(out, conn, Fault::Full, *why);
    return;
  }
  std::optional<std::string> code;
  for (int i = 0; i < kCodeTries && (!code || rooms_.count(*code)); ++i) code = net::NewRoomCode();
  auto token = net::NewToken();
  if (!code || rooms_.count(*code) || !token) {
    Refuse(out, conn, Fault::Full, "the relay found no free room code");
    return;
  }
  auto room = std::make_unique<Room>();
  room->code = *code;
  room->hostToken = *token;
  room->compat = m.compat;
  room->hostAddress = c.address;
  room->host = conn;
  rooms_.emplace(*code, std::move(room));
  c.room = *code;
  c.seat = 0;
  Send(out, conn, net::RoomMessage(*code, *token));
}

void Rooms::Rehost(ConnId conn, Conn& c, const Message& m, double now, std::vector<Outgoing>& out) {
  auto it = rooms_.find(m.code);
  if (it == rooms_.end()) {
    // A relay started again knows no rooms: the host opens its room anew under its
    // code and sends its stream again from the start.
    if (auto why = NoNewRoom(c.address)) {
      Refuse(out, conn, Fault::Full, *why);
      return;
    }
    auto room = std::make_unique<Room>();
    room->code = m.code;
    room->hostToken = m.token;
    room->compat = m.compat;
    room->hostAddress = c.address;
    it = rooms_.emplace(m.code, std::move(room)).first;
  } else if (!failedJoins_.Allowed(c.address, now) || it->second->hostToken != m.token) {
    failedJoins_.Failed(c.address, now);
    Refuse(out, conn, Fault::NoRoom, "no room has that code and token");
    return;
  }
  Room& room = *it->second;
  if (room.host != 0 && room.host != conn) {
    // The old connection is half-gone; the new one takes its place.
    auto old = conns_.find(room.host);
    if (old != conns_.end()) old->second.room.clear();
    Refuse(out, room.host, Fault::NotAllowed, "the host came back on another connection", true);
  }
  room.host = conn;
  c.room = room.code;
  c.seat = 0;
  // The host sends again what came after the last step it knows the relay holds,
  // its readings of the clock among it.
  if (room.heldMessages < room.starts.size()) {
    heldBytes_ -= room.stream.size() - room.starts[room.heldMessages];
    room.stream.resize(room.starts[room.heldMessages]);
    room.starts.resize(room.heldMessages);
  }
  Send(out, conn, net::ResumeMessage(room.steps));
  for (auto& [seat, member] : room.members)
    if (member.conn != 0) Send(out, conn, net::SeatMessage(seat, member.role));
  if (!room.endMessage) ToFollowers(out, room, net::Encode(net::HostStateMessage(true)));
}

void Rooms::Join(ConnId conn, Conn& c, const Message& m, double now, std::vector<Outgoing>& out) {
  if (!failedJoins_.Allowed(c.address, now)) {
    Refuse(out, conn, Fault::SlowDown, "too many joins that named no room; wait a minute");
    return;
  }
  auto it = rooms_.find(m.code);
  if (it == rooms_.end()) {
    failedJoins_.Failed(c.address, now);
    Refuse(out, conn, Fault::NoRoom, "no room has the code " + net::ShowRoomCode(m.code));
    return;
  }
  Room& room = *it->second;
  if (!room.compat.empty() && room.compat != m.compat) {
    Refuse(out, conn, Fault::Mismatch,
           "the host plays " + room.compat + " and this is " + m.compat + ": the two cannot play together");
    return;
  }
  if (room.streamFull && m.seq < room.stepFirst.size()) {
    Refuse(out, conn, Fault::Full, "the visit is too long for this relay to replay from the start");
    return;
  }
  // A token brings a follower back to its seat; anyone else takes a new one.
  std::optional<uint32_t> seat;
  if (!m.token.empty())
    for (auto& [s, member] : room.members)
      if (member.token == m.token) seat = s;
  if (seat) {
    Member& member = room.members[*seat];
    if (member.conn != 0 && member.conn != conn) {
      auto old = conns_.find(member.conn);
      if (old != conns_.end()) old->second.room.clear();
      Refuse(out, member.conn, Fault::NotAllowed, "this seat came back on another connection", true);
    }
    member.conn = conn;
  } else {
    if (room.members.size() >= limits_.maxFollowers) {
      Refuse(out, conn, Fault::Full, "the room holds as many as it may");
      return;
    }
    auto token = net::NewToken();
    if (!token) {
      Refuse(out, conn, Fault::Full, "the relay has no random source");
      return;
    }
    seat = room.nextSeat++;
    Member member;
    member.conn = conn;
    member.role = m.type == Type::Join && !GuestSeat(room) ? Role::Guest : Role::Watcher;
    member.token = *token;
    room.members.emplace(*seat, std::move(member));
  }
  Member& member = room.members[*seat];
  c.room = room.code;
  c.seat = *seat;
  Send(out, conn, net::WelcomeMessage(member.role, *seat, member.token));
  // The stream so far, from where the follower asks (it skips what it has).
  size_t held = room.stepFirst.size();
  size_t first = m.seq < held ? room.stepFirst[m.seq] : room.heldMessages;
  for (size_t i = first; i < room.starts.size(); ++i) {
    size_t begin = room.starts[i];
    size_t end = i + 1 < room.starts.size() ? room.starts[i + 1] : room.stream.size();
    out.push_back({conn, room.stream.substr(begin, end - begin), false});
  }
  if (room.lastPolls) out.push_back({conn, *room.lastPolls, false});
  if (room.endMessage) out.push_back({conn, *room.endMessage, false});
  else if (room.host == 0) Send(out, conn, net::HostStateMessage(false));
  if (room.host != 0) Send(out, room.host, net::SeatMessage(*seat, member.role));
}

void Rooms::FromHost(ConnId conn, Room& room, const Message& m, double now, std::vector<Outgoing>& out) {
  switch (m.type) {
    case Type::Step:
    case Type::Polls:
    case Type::Clock: {
      if (room.endMessage) {
        Refuse(out, conn, Fault::NotAllowed, "the run is over; the room takes no more steps");
        return;
      }
      if (m.seq != room.steps) {
        // After a relay restart the host sends everything again; what is held is skipped.
        if (m.type != Type::Polls && m.seq < room.steps) return;
        Refuse(out, conn, Fault::Order, "the next step is " + std::to_string(room.steps));
        return;
      }
      std::string text = net::Encode(m);
      if (m.type == Type::Polls) {
        room.lastPolls = text;
      } else {
        if (m.type == Type::Step) {
          ++room.steps;
          room.lastPolls.reset();
        }
        if (!room.streamFull && room.stream.size() + text.size() <= limits_.maxStreamBytes &&
            heldBytes_ + text.size() <= limits_.maxHeldBytes) {
          if (m.type == Type::Step) room.stepFirst.push_back(static_cast<uint32_t>(room.heldMessages));
          room.starts.push_back(static_cast<uint32_t>(room.stream.size()));
          room.stream += text;
          heldBytes_ += text.size();
          if (m.type == Type::Step) room.heldMessages = room.starts.size();
        } else {
          room.streamFull = true;
        }
      }
      ToFollowers(out, room, text);
      return;
    }
    case Type::End: {
      if (room.endMessage) return;
      room.endMessage = net::Encode(m);
      room.endedAt = now;
      ToFollowers(out, room, *room.endMessage);
      return;
    }
    case Type::Promote: {
      auto it = room.members.find(m.seat);
      if (it == room.members.end()) {
        Refuse(out, conn, Fault::NotAllowed, "no one has seat " + std::to_string(m.seat));
        return;
      }
      if (auto guest = GuestSeat(room); guest && *guest != m.seat) SetRole(out, room, *guest, Role::Watcher);
      SetRole(out, room, m.seat, Role::Guest);
      return;
    }
    case Type::Kick: {
      auto it = room.members.find(m.seat);
      if (it == room.members.end()) {
        Refuse(out, conn, Fault::NotAllowed, "no one has seat " + std::to_string(m.seat));
        return;
      }
      if (it->second.conn != 0) {
        auto c = conns_.find(it->second.conn);
        if (c != conns_.end()) c->second.room.clear();
        Refuse(out, it->second.conn, Fault::Kicked, "the host sent you away", true);
      }
      room.members.erase(it);
      Send(out, conn, net::SeatMessage(m.seat, Role::Gone));
      return;
    }
    default: Refuse(out, conn, Fault::NotAllowed, "the host sends steps, its end and seat changes only"); return;
  }
}

void Rooms::FromFollower(ConnId conn, Conn& c, Room& room, const Message& m, std::vector<Outgoing>& out) {
  if (m.type != Type::Key) {
    Refuse(out, conn, Fault::NotAllowed, "a follower sends keys only");
    return;
  }
  auto it = room.members.find(c.seat);
  if (it == room.members.end() || it->second.role != Role::Guest) {
    Refuse(out, conn, Fault::NotAllowed, "a watcher's keys do not reach the game");
    return;
  }
  if (room.endMessage) {
    Refuse(out, conn, Fault::NotAllowed, "the host's run is over");
    return;
  }
  if (room.host == 0) {
    Refuse(out, conn, Fault::NotAllowed, "the host is away; the key was not typed");
    return;
  }
  Send(out, room.host, net::KeyMessage(m.text, c.seat));
}

void Rooms::SetRole(std::vector<Outgoing>& out, Room& room, uint32_t seat, Role role) {
  Member& member = room.members[seat];
  if (member.role == role) return;
  member.role = role;
  if (member.conn != 0) Send(out, member.conn, net::RoleMessage(role));
  if (room.host != 0) Send(out, room.host, net::SeatMessage(seat, role));
}

void Rooms::Closed(ConnId conn, double now, std::vector<Outgoing>& out) {
  auto found = conns_.find(conn);
  if (found == conns_.end()) return;
  Conn c = std::move(found->second);
  conns_.erase(found);
  auto r = rooms_.find(c.room);
  if (c.room.empty() || r == rooms_.end()) return;
  Room& room = *r->second;
  if (c.seat == 0) {
    if (room.host != conn) return;
    room.host = 0;
    room.hostGoneAt = now;
    if (!room.endMessage) ToFollowers(out, room, net::Encode(net::HostStateMessage(false)));
    return;
  }
  auto it = room.members.find(c.seat);
  if (it == room.members.end() || it->second.conn != conn) return;
  it->second.conn = 0;
  if (room.host != 0) Send(out, room.host, net::SeatMessage(c.seat, Role::Gone));
}

void Rooms::CloseRoom(Room& room, const std::string& why, std::vector<Outgoing>& out) {
  auto leave = [&](ConnId conn) {
    auto c = conns_.find(conn);
    if (c != conns_.end()) c->second.room.clear();
    Refuse(out, conn, Fault::NoRoom, why, true);
  };
  for (auto& [seat, member] : room.members)
    if (member.conn != 0) leave(member.conn);
  if (room.host != 0) leave(room.host);
}

std::optional<std::string> Rooms::NoNewRoom(const std::string& address) const {
  if (rooms_.size() >= limits_.maxRooms) return "this relay holds as many rooms as it may; try again later";
  if (heldBytes_ >= limits_.maxHeldBytes / 4 * 3)
    return "this relay holds as much of its rooms' visits as it may; try again later";
  if (limits_.roomsPerAddress != 0) {
    size_t own = 0;
    for (const auto& [code, room] : rooms_) own += room->hostAddress == address;
    if (own >= limits_.roomsPerAddress) return "this address holds as many rooms as it may; try again later";
  }
  return std::nullopt;
}

void Rooms::Tick(double now, std::vector<Outgoing>& out) {
  for (auto it = rooms_.begin(); it != rooms_.end();) {
    Room& room = *it->second;
    bool ended = room.endMessage && now - room.endedAt >= limits_.keepSeconds;
    bool abandoned = !room.endMessage && room.host == 0 && now - room.hostGoneAt >= limits_.keepSeconds;
    if (ended || abandoned) {
      CloseRoom(room, ended ? "the room's visit is over and no longer kept" : "the host did not come back", out);
      heldBytes_ -= room.stream.size();
      it = rooms_.erase(it);
    } else {
      ++it;
    }
  }
  failedJoins_.Sweep(now);
}

}  // namespace gloam::relay
