#include "relay/rooms.h"

#include <algorithm>
#include <chrono>

#include "protocol/room_code.h"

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
// Kicks a room remembers, of seats and of addresses.
constexpr size_t kMostKicksKept = 64;
// A follower's pings the host may hold unanswered: past them a host that does not
// answer is handed no more.
constexpr int kMostPingsAtHost = 3;

// A room's code in the log: enough to tell rooms apart, too little to join one.
std::string LoggedCode(const std::string& code) { return code.substr(0, 4) + "\u2026"; }
}  // namespace

Rooms::Rooms(RelayLimits limits, std::optional<TokenKey> key, std::optional<double> wallAtZero)
    : limits_(limits),
      signer_(key ? TokenSigner(*key) : TokenSigner::WithRandomKey()),
      wallAtZero_(wallAtZero ? *wallAtZero
                             : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()),
      failedJoins_(limits.failedJoinsPerMinute) {}

void Rooms::Opened(ConnId conn, std::string address, double now) {
  Conn c{std::move(address), TokenBucket(limits_.messagesPerSecond, limits_.messageBurst),
         TokenBucket(limits_.pingsPerSecond, limits_.pingBurst), {}, 0, 0};
  (void)now;
  conns_.insert_or_assign(conn, std::move(c));
}

void Rooms::Send(std::vector<Outgoing>& out, ConnId conn, const Message& message, bool close) {
  out.push_back({conn, net::Encode(message), close});
}

void Rooms::Refuse(std::vector<Outgoing>& out, ConnId conn, Fault fault, std::string text, bool close) {
  ++refusals_[static_cast<size_t>(fault)];
  // Refusals of note for the operator: the relay or a room full, a lockout, a seat sent
  // away, copies that cannot play together. The closing of a room is logged by itself.
  bool noted = fault == Fault::Full || fault == Fault::Kicked || fault == Fault::Mismatch ||
               (fault == Fault::SlowDown && (close || text.find("wait a minute") != std::string::npos));
  if (noted && log_) {
    auto c = conns_.find(conn);
    std::string where = c == conns_.end() ? std::string("?") : c->second.address;
    if (c != conns_.end() && !c->second.room.empty()) where += ", room " + LoggedCode(c->second.room);
    Log("refused " + std::string(net::FaultWord(fault)) + " (" + where + "): " + text);
  }
  Send(out, conn, net::ErrorMessage(fault, std::move(text)), close);
}

// Takes text that is already encoded, so one encoding serves the whole room. Members who are away
// keep their seat but are skipped.
void Rooms::ToFollowers(std::vector<Outgoing>& out, Room& room, const std::string& text) {
  for (auto& [seat, member] : room.members)
    if (member.conn != 0) out.push_back({member.conn, text, false});
}

size_t Rooms::EndedRoomCount() const {
  size_t ended = 0;
  for (const auto& [code, room] : rooms_) ended += room->endMessage.has_value();
  return ended;
}

size_t Rooms::FollowerCount() const {
  size_t followers = 0;
  for (const auto& [code, room] : rooms_)
    for (const auto& [seat, member] : room->members) followers += member.conn != 0;
  return followers;
}

// Counts the stream text and its two indexes by their size, not by their reserved capacity.
// Members and the saved poll and end messages are left out.
size_t Rooms::StreamBytes() const {
  size_t bytes = 0;
  for (const auto& [code, room] : rooms_) bytes += room->stream.size() + (room->starts.size() + room->stepFirst.size()) * sizeof(uint32_t);
  return bytes;
}

// Counts the steps that can be replayed. Once the stream is full this number stands still, while
// Room::steps goes on rising.
std::optional<size_t> Rooms::StepsOf(const std::string& code) const {
  auto it = rooms_.find(code);
  if (it == rooms_.end()) return std::nullopt;
  return it->second->stepFirst.size();
}

std::optional<size_t> Rooms::SeatsOf(const std::string& code) const {
  auto it = rooms_.find(code);
  if (it == rooms_.end()) return std::nullopt;
  return it->second->members.size();
}

bool Rooms::Consistent(std::string& why) const {
  for (const auto& [id, c] : conns_) {
    if (c.room.empty()) continue;
    auto r = rooms_.find(c.room);
    if (r == rooms_.end()) {
      why = "connection " + std::to_string(id) + " is in a room that is gone";
      return false;
    }
    const Room& room = *r->second;
    auto member = room.members.find(c.seat);
    if (c.seat == 0 ? room.host != id : member == room.members.end() || member->second.conn != id) {
      why = "connection " + std::to_string(id) + " is not where its room has it";
      return false;
    }
  }
  for (const auto& [code, room] : rooms_) {
    if (room->host != 0) {
      auto h = conns_.find(room->host);
      if (h == conns_.end() || h->second.room != code || h->second.seat != 0) {
        why = "room " + code + " answers to a host that is not its own";
        return false;
      }
    }
    size_t guests = 0;
    for (const auto& [seat, member] : room->members) {
      if (seat == 0 || seat > kMostSeat) {
        why = "room " + code + " has seat " + std::to_string(seat);
        return false;
      }
      if (member.role == Role::Guest) ++guests;
      if (member.conn != 0) {
        auto f = conns_.find(member.conn);
        if (f == conns_.end() || f->second.room != code || f->second.seat != seat) {
          why = "room " + code + " seats a connection elsewhere in seat " + std::to_string(seat);
          return false;
        }
      }
    }
    if (guests > 1 || room->members.size() > limits_.maxFollowers) {
      why = "room " + code + " has " + std::to_string(guests) + " guests and " +
            std::to_string(room->members.size()) + " seats";
      return false;
    }
    if (room->stream.size() > limits_.maxStreamBytes || room->stepFirst.size() > room->steps ||
        room->heldMessages > room->starts.size() || room->kicked.size() > kMostKicksKept ||
        room->kickedAddresses.size() > kMostKicksKept) {
      why = "room " + code + " keeps more than its bounds";
      return false;
    }
  }
  return true;
}

// A guest who is away still counts, so the role stays with that seat until the host promotes
// another or kicks it.
std::optional<uint32_t> Rooms::GuestSeat(const Room& room) const {
  for (const auto& [seat, member] : room.members)
    if (member.role == Role::Guest) return seat;
  return std::nullopt;
}

Rooms::Incoming Rooms::Prepare(std::string_view bytes) {
  Incoming in;
  in.message = net::Decode(bytes, in.fault, in.why);
  if (in.message && (in.message->type == Type::Step || in.message->type == Type::Polls ||
                     in.message->type == Type::Clock))
    in.encoded = net::Encode(*in.message);
  return in;
}

void Rooms::Received(ConnId conn, const Incoming& in, double now, std::vector<Outgoing>& out) {
  auto found = conns_.find(conn);
  if (found == conns_.end()) return;
  Conn& c = found->second;
  Room* room = nullptr;
  if (!c.room.empty()) {
    auto r = rooms_.find(c.room);
    if (r != rooms_.end()) room = r->second.get();
  }
  bool isHost = room && c.seat == 0 && room->host == conn;

  const auto& m = in.message;
  // The host's stream is held by the bound on a room's stream, not by the rate.
  bool stream = m && isHost && (m->type == Type::Step || m->type == Type::Polls || m->type == Type::Clock);
  // So is the round trip's measure, within its own bound: a ping within the
  // connection's pings, and the host's answer to a follower's ping it was handed.
  bool counted = !stream;
  if (m && m->type == Type::Ping) counted = !c.pings.Take(now);
  if (m && m->type == Type::Pong && isHost && m->seat != 0) {
    auto member = room->members.find(m->seat);
    counted = member == room->members.end() || member->second.pingsAtHost == 0;
  }
  if (counted && !c.bucket.Take(now)) {
    bool close = ++c.refusals > kRefusalsBeforeClose;
    Refuse(out, conn, Fault::SlowDown, close ? "too many messages; the connection is closed" : "too many messages",
           close);
    return;
  }
  if (!m) {
    Refuse(out, conn, in.fault, in.why);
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
  if (m->type == Type::Ping || m->type == Type::Pong) RoundTrip(conn, c, *room, *m, counted, out);
  else if (isHost) FromHost(conn, *room, in, now, out);
  else FromFollower(conn, c, *room, *m, out);
}

void Rooms::RoundTrip(ConnId conn, const Conn& c, Room& room, const Message& m, bool counted,
                      std::vector<Outgoing>& out) {
  const bool isHost = c.seat == 0 && room.host == conn;
  // A client asks with `ping N` and the host answers with the seat the relay named:
  // anything else is no one's to send.
  if (m.type == Type::Ping ? m.seat != 0 : !isHost || m.seat == 0) {
    Refuse(out, conn, Fault::NotAllowed,
           m.type == Type::Ping ? "a client's ping names no seat; the relay names it"
                                : "only the host answers pings, naming the seat");
    return;
  }
  if (m.type == Type::Pong) {
    // An answer nobody asked for (or for a follower gone) goes nowhere.
    auto member = room.members.find(m.seat);
    if (counted || member == room.members.end() || member->second.pingsAtHost == 0) return;
    --member->second.pingsAtHost;
    if (member->second.conn != 0) Send(out, member->second.conn, net::PingMessage(Type::Pong, m.seq));
    return;
  }
  // Past the connection's pings, dropped: the client counts it as unanswered.
  if (counted) return;
  if (isHost) {
    Send(out, conn, net::PingMessage(Type::Pong, m.seq));
    return;
  }
  // A follower's round trip is to its host: handed on while the host is there, to
  // answer in its own time, up to a few unanswered.
  auto member = room.members.find(c.seat);
  if (room.host == 0 || room.endMessage || member == room.members.end() ||
      member->second.pingsAtHost >= kMostPingsAtHost)
    return;
  ++member->second.pingsAtHost;
  Send(out, room.host, net::PingMessage(Type::Ping, m.seq, c.seat));
}

void Rooms::Open(ConnId conn, Conn& c, const Message& m, double now, std::vector<Outgoing>& out) {
  if (auto why = NoNewRoom(c.address)) {
    Refuse(out, conn, Fault::Full, *why);
    return;
  }
  std::optional<std::string> code;
  for (int i = 0; i < kCodeTries && (!code || rooms_.count(*code)); ++i) code = net::NewRoomCode();
  if (!code || rooms_.count(*code)) {
    Refuse(out, conn, Fault::Full, "the relay found no free room code");
    return;
  }
  auto room = std::make_unique<Room>();
  room->code = *code;
  room->compat = m.compat;
  room->hostAddress = c.address;
  room->host = conn;
  room->openedAt = now;
  rooms_.emplace(*code, std::move(room));
  c.room = *code;
  c.seat = 0;
  Log("room " + LoggedCode(*code) + " opened (" + c.address + "; " + std::to_string(rooms_.size()) + " open)");
  Send(out, conn, net::RoomMessage(*code, signer_.HostToken(*code)));
}

void Rooms::Rehost(ConnId conn, Conn& c, const Message& m, double now, std::vector<Outgoing>& out) {
  // Only the room's own host holds its token. Anyone else is told the same whether
  // the room is there or not, and it counts as a guess.
  if (!signer_.IsHostToken(m.code, m.token)) {
    if (!failedJoins_.Allowed(c.address, now)) {
      Refuse(out, conn, Fault::SlowDown, "too many joins that named no room; wait a minute");
      return;
    }
    failedJoins_.Failed(c.address, now);
    Refuse(out, conn, Fault::NoRoom, "no room has that code and token");
    return;
  }
  auto it = rooms_.find(m.code);
  if (it == rooms_.end()) {
    // A relay started again (with its key) knows no rooms: the host opens its room
    // anew under its code and sends its stream again from the start, and the seats
    // come back with their followers.
    if (auto why = NoNewRoom(c.address)) {
      Refuse(out, conn, Fault::Full, *why);
      return;
    }
    auto room = std::make_unique<Room>();
    room->code = m.code;
    room->compat = m.compat;
    room->restored = true;
    room->openedAt = now;
    room->hostAddress = c.address;
    it = rooms_.emplace(m.code, std::move(room)).first;
    Log("room " + LoggedCode(m.code) + " opened again by its host (" + c.address + "; " +
        std::to_string(rooms_.size()) + " open)");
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
  // The followers' pings handed to the connection before are not answered now.
  for (auto& [seat, member] : room.members) member.pingsAtHost = 0;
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

uint64_t Rooms::WallMs(double now) const {
  double ms = (wallAtZero_ + now) * 1000;
  return ms <= 0 ? 0 : std::min(kMostTokenMs, static_cast<uint64_t>(ms));
}

uint64_t Rooms::GrantMs(Room& room, double now) const {
  room.lastGrantMs = std::min(kMostTokenMs, std::max(WallMs(now), room.lastGrantMs + 1));
  return room.lastGrantMs;
}

std::string Rooms::TokenOf(const Room& room, uint32_t seat) const {
  const Member& member = room.members.at(seat);
  return signer_.SeatToken(room.code, {seat, member.role, member.roleSinceMs});
}

bool Rooms::Restoring(const Room& room, double now) const {
  return room.restored && now - room.openedAt < limits_.seatKeepSeconds;
}

std::optional<uint32_t> Rooms::FreeSeat(const Room& room, double now) const {
  // The lowest free number, so that seats stay few. In a room a relay started again
  // has just taken back, the seats up to maxFollowers may still come back with
  // their followers' tokens: newcomers are seated above them meanwhile.
  uint32_t above =
      Restoring(room, now) ? static_cast<uint32_t>(std::min<size_t>(limits_.maxFollowers, kMostSeat / 2)) : 0;
  for (uint32_t seat = above + 1; seat <= kMostSeat; ++seat)
    if (!room.members.count(seat)) return seat;
  return std::nullopt;
}

bool Rooms::Kicked(const Room& room, const SeatClaim& claim) const {
  for (const KickedSeat& k : room.kicked)
    if (k.seat == claim.seat && claim.roleSinceMs >= k.sinceMs && claim.roleSinceMs <= k.kickedMs) return true;
  return false;
}

void Rooms::Claim(std::vector<Outgoing>& out, Room& room, uint32_t seat, const SeatClaim& claim, double now) {
  Member& member = room.members[seat];
  member.roleSinceMs = claim.roleSinceMs;
  room.lastGrantMs = std::max(room.lastGrantMs, claim.roleSinceMs);
  if (claim.role != Role::Guest) {
    member.role = Role::Watcher;
    return;
  }
  // Two tokens may claim the second player's seat: one given before the host made
  // someone else the player. The later one holds it.
  auto guest = GuestSeat(room);
  if (guest && *guest != seat) {
    if (room.members[*guest].roleSinceMs >= claim.roleSinceMs) {
      member.role = Role::Watcher;
      return;
    }
    SetRole(out, room, *guest, Role::Watcher, now);
  }
  member.role = Role::Guest;
}

void Rooms::Join(ConnId conn, Conn& c, const Message& m, double now, std::vector<Outgoing>& out) {
  // A token this relay signed for the room is no guess: it is never refused for the
  // failures of others at its address, and a room not open yet (its host not back
  // after a restart) is not counted against it.
  std::optional<SeatClaim> claim;
  if (!m.token.empty()) claim = signer_.ReadSeatToken(m.code, m.token);
  if (!claim && !failedJoins_.Allowed(c.address, now)) {
    Refuse(out, conn, Fault::SlowDown, "too many joins that named no room; wait a minute");
    return;
  }
  auto it = rooms_.find(m.code);
  if (it == rooms_.end()) {
    if (!claim) failedJoins_.Failed(c.address, now);
    Refuse(out, conn, Fault::NoRoom, "no room has the code " + net::ShowRoomCode(m.code));
    return;
  }
  Room& room = *it->second;
  // A token that is none of this room's is a guess too; its bearer comes in afresh.
  if (!m.token.empty() && !claim) failedJoins_.Failed(c.address, now);
  if (!room.compat.empty() && room.compat != m.compat) {
    // The host's mark is what a rehost needs besides its token: it is not told.
    Refuse(out, conn, Fault::Mismatch,
           "the host plays another version or other data than this copy (" + m.compat +
               "): the two cannot play together");
    return;
  }
  if (claim && Kicked(room, *claim)) {
    Refuse(out, conn, Fault::Kicked, "the host sent this seat away", true);
    return;
  }
  // A full stream is kept up to some step: a follower that needs anything after it
  // cannot be given the stream without a gap.
  if (room.streamFull && (m.seq < room.steps || (m.seq == room.steps && room.tailDropped))) {
    Refuse(out, conn, Fault::Full, "the visit is too long for this relay to replay from there");
    return;
  }
  // A token brings a follower back to its seat; anyone else takes a new one.
  std::optional<uint32_t> seat;
  if (claim) {
    auto held = room.members.find(claim->seat);
    if (held != room.members.end()) {
      // Its own seat, unless the token is older than the seat: an earlier holder's,
      // gone for good, who comes in afresh.
      if (claim->roleSinceMs >= held->second.seatSinceMs) seat = claim->seat;
    } else if (Restoring(room, now) && room.members.size() < limits_.maxFollowers) {
      // Given before the relay was started again (no seat given since is free yet,
      // nor can be before the room is past its first seatKeepSeconds): the seat
      // comes back with it.
      Member member;
      member.seatSinceMs = claim->roleSinceMs;
      member.restored = true;
      room.members.emplace(claim->seat, std::move(member));
      seat = claim->seat;
      Claim(out, room, *seat, *claim, now);
    }
  }
  if (seat) {
    Member& member = room.members[*seat];
    if (member.conn != 0 && member.conn != conn) {
      auto old = conns_.find(member.conn);
      if (old != conns_.end()) old->second.room.clear();
      Refuse(out, member.conn, Fault::NotAllowed, "this seat came back on another connection", true);
    }
    member.conn = conn;
    // A token later than what the relay knows of the seat: the relay was started
    // again and took the seat back from an older one.
    if (claim->roleSinceMs > member.roleSinceMs) Claim(out, room, *seat, *claim, now);
  } else {
    if (room.members.size() >= limits_.maxFollowers) {
      Refuse(out, conn, Fault::Full, "the room holds as many as it may");
      return;
    }
    // Someone at this address was sent away: nobody new from there for a while, and
    // then only to watch, until the host seats them.
    bool watchOnly = false;
    if (auto k = room.kickedAddresses.find(c.address); k != room.kickedAddresses.end()) {
      if (now - k->second < limits_.kickRefuseSeconds) {
        Refuse(out, conn, Fault::NotAllowed,
               "the host sent someone at this address away a moment ago; try again in a minute");
        return;
      }
      watchOnly = now - k->second < limits_.kickWatchOnlySeconds;
    }
    seat = FreeSeat(room, now);
    if (!seat) {
      Refuse(out, conn, Fault::Full, "the room holds as many as it may");
      return;
    }
    // While the seats of a room taken back may still come back, the second player's
    // is its own follower's: newcomers watch.
    bool plays = m.type == Type::Join && !watchOnly && !Restoring(room, now);
    if (auto guest = GuestSeat(room); plays && guest) {
      // The player's seat goes to the next joiner once its holder has gone.
      const Member& holder = room.members[*guest];
      if (holder.conn == 0 && now - holder.awaySince >= limits_.guestAwaySeconds)
        SetRole(out, room, *guest, Role::Watcher, now, false);
      else
        plays = false;
    }
    Member member;
    member.conn = conn;
    member.role = plays ? Role::Guest : Role::Watcher;
    member.seatSinceMs = member.roleSinceMs = GrantMs(room, now);
    room.members.emplace(*seat, std::move(member));
  }
  Member& member = room.members[*seat];
  member.address = c.address;
  member.pingsAtHost = 0;
  c.room = room.code;
  c.seat = *seat;
  Send(out, conn, net::WelcomeMessage(member.role, *seat, TokenOf(room, *seat)));
  // The stream so far, from where the follower asks (it skips what it has). A full
  // stream gives nothing kept: a follower past its end goes on live.
  size_t held = room.stepFirst.size();
  size_t first = room.streamFull ? room.starts.size() : m.seq < held ? room.stepFirst[m.seq] : room.heldMessages;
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

void Rooms::FromHost(ConnId conn, Room& room, const Incoming& in, double now, std::vector<Outgoing>& out) {
  const Message& m = *in.message;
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
      const std::string& text = in.encoded;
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
          room.tailDropped = m.type == Type::Clock;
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
      if (auto guest = GuestSeat(room); guest && *guest != m.seat) SetRole(out, room, *guest, Role::Watcher, now);
      SetRole(out, room, m.seat, Role::Guest, now);
      return;
    }
    case Type::Kick: {
      auto it = room.members.find(m.seat);
      if (it == room.members.end()) {
        Refuse(out, conn, Fault::NotAllowed, "no one has seat " + std::to_string(m.seat));
        return;
      }
      Member& member = it->second;
      if (member.conn != 0) {
        auto c = conns_.find(member.conn);
        if (c != conns_.end()) c->second.room.clear();
        Refuse(out, member.conn, Fault::Kicked, "the host sent you away", true);
      }
      // Its tokens stay out, and its address brings no one new for a while. Both are
      // bounded: the oldest kicks are forgotten first.
      if (room.kicked.size() >= kMostKicksKept) room.kicked.erase(room.kicked.begin());
      room.kicked.push_back({m.seat, member.restored ? 0 : member.seatSinceMs, GrantMs(room, now)});
      if (!member.address.empty()) {
        if (room.kickedAddresses.size() >= kMostKicksKept && !room.kickedAddresses.count(member.address)) {
          auto oldest = std::min_element(room.kickedAddresses.begin(), room.kickedAddresses.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
          room.kickedAddresses.erase(oldest);
        }
        room.kickedAddresses[member.address] = now;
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
  // The key goes to the host under the seat the relay has on record. It is not stored, so nothing
  // is replayed to a host that was away.
  Send(out, room.host, net::KeyMessage(m.text, c.seat));
}

void Rooms::SetRole(std::vector<Outgoing>& out, Room& room, uint32_t seat, Role role, double now, bool tellHost) {
  Member& member = room.members[seat];
  if (member.role == role) return;
  member.role = role;
  member.roleSinceMs = GrantMs(room, now);
  // The follower is told, and given a token for its new role: with it, a relay
  // started again gives it that role back, and the older token loses to it.
  if (member.conn != 0) {
    Send(out, member.conn, net::RoleMessage(role));
    Send(out, member.conn, net::WelcomeMessage(role, seat, TokenOf(room, seat)));
  }
  if (tellHost && room.host != 0) Send(out, room.host, net::SeatMessage(seat, role));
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
  it->second.awaySince = now;
  if (room.host != 0) Send(out, room.host, net::SeatMessage(c.seat, Role::Gone));
}

// Unlinks the connections and queues their closing, but leaves the room in rooms_. Tick erases it
// afterwards, as `room` must stay valid until this returns.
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
      std::string code = room.code;
      it = rooms_.erase(it);
      Log("room " + LoggedCode(code) + " closed (" + (ended ? "its visit is over" : "its host did not come back") +
          "; " + std::to_string(rooms_.size()) + " open)");
      continue;
    }
    // Followers gone for good give their seats back (the host saw them go).
    std::erase_if(room.members, [&](const auto& entry) {
      return entry.second.conn == 0 && now - entry.second.awaySince >= limits_.seatKeepSeconds;
    });
    std::erase_if(room.kickedAddresses,
                  [&](const auto& entry) { return now - entry.second >= limits_.kickWatchOnlySeconds; });
    ++it;
  }
  failedJoins_.Sweep(now);
}

}  // namespace gloam::relay
