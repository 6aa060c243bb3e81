/*
 * Turns a Message into its one line of text and back. Encode writes the tag, the type's word and
 * then the fields that type carries, without checking them; Decode holds the limits, going from
 * size to tag to type to fields and stopping at the first that fails. Both work from the same word
 * tables, and their two switches must agree on the order of fields for each type. Optional fields
 * have no marker: Encode leaves them out and Decode tells by the number of fields.
 */
#include "protocol/messages.h"

#include <array>
#include <vector>

#include "machine/cp437.h"
#include "protocol/key_token.h"
#include "protocol/room_code.h"
#include "protocol/tokens.h"

namespace gloam::net {

namespace {
struct TypeName {
  Type type;
  std::string_view word;
};
// The size must match the entries: a spare one would be zero-filled, which is Type::Host with an
// empty word, and Decode would then take an empty type word for a host message. A type left out of
// the table would be sent as "error" by TypeWord.
constexpr std::array<TypeName, 20> kTypes = {{
    {Type::Host, "host"},       {Type::Rehost, "rehost"},   {Type::Join, "join"},
    {Type::Watch, "watch"},     {Type::Promote, "promote"}, {Type::Kick, "kick"},
    {Type::Step, "step"},       {Type::Polls, "polls"},     {Type::End, "end"},
    {Type::Key, "key"},         {Type::Room, "room"},       {Type::Resume, "resume"},
    {Type::Welcome, "welcome"}, {Type::Role, "role"},       {Type::Seat, "seat"},
    {Type::HostState, "host-state"}, {Type::Error, "error"},   {Type::Clock, "clock"},
    {Type::Ping, "ping"},       {Type::Pong, "pong"},
}};

struct FaultName {
  Fault fault;
  std::string_view word;
};
// Read in both directions, by FaultWord and FaultByWord, so a word changed here changes what is
// sent and what is understood together.
constexpr std::array<FaultName, 11> kFaults = {{
    {Fault::Malformed, "malformed"},
    {Fault::TooLong, "too-long"},
    {Fault::Version, "version"},
    {Fault::NoRoom, "no-room"},
    {Fault::Mismatch, "mismatch"},
    {Fault::NotAllowed, "not-allowed"},
    {Fault::BadKey, "bad-key"},
    {Fault::SlowDown, "slow-down"},
    {Fault::Full, "full"},
    {Fault::Order, "order"},
    {Fault::Kicked, "kicked"},
}};

std::string_view TypeWord(Type type) {
  for (const auto& t : kTypes)
    if (t.type == type) return t.word;
  return "error";
}

// Printable ASCII, or UTF-8 above it; never a control character.
bool IsPrintableText(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) return false;
      ++pos;
      continue;
    }
    char32_t ch;
    // NextUtf8 moves pos past the character. Code points 0x80 to 0x9f are control characters too,
    // hence the bound at 0xa0.
    if (!NextUtf8(text, pos, ch) || ch < 0xa0) return false;
  }
  return true;
}

// No space is in the set, so a mark that passes is one field when Split cuts the message.
bool IsCompat(std::string_view text) {
  if (text.empty() || text.size() > kMaxCompatBytes) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '+' || c == '-' || c == ':' || c == '/'))
      return false;
  return true;
}

// A decimal number without sign or leading zeros, up to `most`.
bool ParseNumber(std::string_view text, uint64_t most, uint64_t& value) {
  // Twenty digits are the length of UINT64_MAX, the largest bound passed in. Refusing leading
  // zeros leaves each number one spelling.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == '0')) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so nothing overflows. With most 255 and "256", value is 25 at the
    // last digit and (255 - 6) / 10 is 24, so it is refused; "255" gives 25 against 25 and passes.
    // The first test keeps most - digit from wrapping when most is below 9, as with the 1 that
    // bounds the DMA looks.
    if (digit > most || value > (most - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Takes exactly what ShowDigest writes: "-" for no digest, or 16 lowercase hex digits with leading
// zeros kept. Capitals are refused, and digest is left as it was on failure.
bool ParseDigest(std::string_view text, std::optional<uint64_t>& digest) {
  if (text == "-") {
    digest.reset();
    return true;
  }
  if (text.size() != 16) return false;
  uint64_t value = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    value = value << 4 | static_cast<uint64_t>(d);
  }
  digest = value;
  return true;
}

std::string ShowDigest(const std::optional<uint64_t>& digest) {
  if (!digest) return "-";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(16, '0');
  // The lowest four bits go to the last place: i = 0 fills text[15] and i = 15 fills text[0], so
  // the highest digit comes first.
  for (int i = 0; i < 16; ++i) text[static_cast<size_t>(15 - i)] = kHex[(*digest >> (4 * i)) & 15];
  return text;
}

// Runs as a field: `VALUE` for one reading, `VALUE*COUNT` for more, separated by
// commas; `-` for none.
std::string ShowRuns(const std::vector<ReadingRun>& runs) {
  if (runs.empty()) return "-";
  std::string text;
  for (const ReadingRun& run : runs) {
    if (!text.empty()) text += ',';
    text += std::to_string(run.value);
    // A run of one is the bare value: the runs {5, 1} and {6, 3} become `5,6*3`. ParseRuns relies
    // on ReadingRun's default count of 1 to read it back.
    if (run.count != 1) {
      text += '*';
      text += std::to_string(run.count);
    }
  }
  return text;
}

// The inverse of ShowRuns, with values bounded by mostValue. On false, runs may hold the parts
// read before the bad one, so the caller must drop it.
bool ParseRuns(std::string_view text, uint64_t mostValue, std::vector<ReadingRun>& runs) {
  runs.clear();
  if (text == "-") return true;
  for (;;) {
    size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    size_t star = part.find('*');
    uint64_t value = 0;
    ReadingRun run;
    if (!ParseNumber(part.substr(0, star), mostValue, value)) return false;
    run.value = static_cast<int64_t>(value);
    // With no star the whole part was the value and count stays 1. A count of 0 is refused because
    // a run holds at least one reading.
    if (star != std::string_view::npos &&
        (!ParseNumber(part.substr(star + 1), kMostReadings, run.count) || run.count == 0))
      return false;
    runs.push_back(run);
    // Checked inside the loop, so a long list is given up one run past the limit and not read to
    // its end.
    if (runs.size() > kMaxRunsPerMessage) return false;
    if (comma == std::string_view::npos) return true;
    // After a trailing comma the text is now empty, and the next turn fails in ParseNumber, which
    // takes no empty text.
    text.remove_prefix(comma + 1);
  }
}

// Takes "gone" as well, which is a role only in a seat message; the welcome and role cases of
// Decode turn it away themselves.
std::optional<Role> RoleByWord(std::string_view word) {
  if (word == "guest") return Role::Guest;
  if (word == "watcher") return Role::Watcher;
  if (word == "gone") return Role::Gone;
  return std::nullopt;
}

// The fields of a message: `fixed` words split at single spaces, and the rest (which
// may hold spaces) when `rest` is asked for. False when the count is wrong or a field
// is empty (two spaces in a row, a space at the end).
bool Split(std::string_view body, size_t fixed, bool rest, std::vector<std::string_view>& fields) {
  // The fields are views into body, valid only while the caller's bytes live. With fixed 2 and
  // rest, `7 - a b` gives "7", "-" and "a b". On false the list may be shorter than asked for, so
  // no index into it is sure then.
  fields.clear();
  while (fields.size() < fixed) {
    size_t space = body.find(' ');
    std::string_view word = body.substr(0, space);
    if (word.empty()) return false;
    fields.push_back(word);
    if (space == std::string_view::npos) {
      // Nothing is left after the last word; emptying body lets the checks below tell a full match
      // from a missing rest.
      body = {};
      break;
    }
    body.remove_prefix(space + 1);
    if (body.empty()) return false;
  }
  if (fields.size() < fixed) return false;
  if (rest) {
    if (body.empty()) return false;
    fields.push_back(body);
    return true;
  }
  return body.empty() && fields.size() == fixed;
}
}  // namespace

std::string_view FaultWord(Fault fault) {
  for (const auto& f : kFaults)
    if (f.fault == fault) return f.word;
  return "malformed";
}

std::optional<Fault> FaultByWord(std::string_view word) {
  for (const auto& f : kFaults)
    if (f.word == word) return f.fault;
  return std::nullopt;
}

std::string_view RoleWord(Role role) {
  switch (role) {
    case Role::Guest: return "guest";
    case Role::Watcher: return "watcher";
    case Role::Gone: return "gone";
  }
  return "gone";
}

std::string Encode(const Message& m) {
  std::string out(kProtocolTag);
  out += ' ';
  out += TypeWord(m.type);
  auto add = [&out](std::string_view field) {
    out += ' ';
    out += field;
  };
  auto number = [&add](uint64_t n) { add(std::to_string(n)); };
  switch (m.type) {
    case Type::Host: add(m.compat); break;
    case Type::Rehost: add(m.code); add(m.token); add(m.compat); break;
    case Type::Join:
    case Type::Watch:
      add(m.code);
      add(m.compat);
      number(m.seq);
      // An empty token is left out altogether, for added as a field it would leave a space at the
      // end, which Split refuses. Decode then sees three fields in place of four.
      if (!m.token.empty()) add(m.token);
      break;
    case Type::Promote:
    case Type::Kick: number(m.seat); break;
    case Type::Step: number(m.seq); add(ShowDigest(m.digest)); add(m.text); break;
    case Type::Polls: number(m.seq); number(m.count); break;
    case Type::Clock:
      number(m.seq);
      number(m.ticksFrom);
      add(ShowRuns(m.ticks));
      number(m.endsFrom);
      add(ShowRuns(m.ends));
      break;
    // A negative status turns into a huge unsigned number here, which Decode refuses as over 255.
    case Type::End: number(static_cast<uint64_t>(m.status)); break;
    case Type::Key:
      // Seat 0 stands for no seat and is never written, so a guest's own key goes out as one
      // field.
      if (m.seat != 0) number(m.seat);
      add(m.text);
      break;
    case Type::Room: add(m.code); add(m.token); break;
    case Type::Resume: number(m.seq); break;
    case Type::Welcome: add(RoleWord(m.role)); number(m.seat); add(m.token); break;
    case Type::Role: add(RoleWord(m.role)); break;
    case Type::Seat: number(m.seat); add(RoleWord(m.role)); break;
    case Type::HostState: add(m.text); break;
    case Type::Error: add(FaultWord(m.fault)); add(m.text); break;
    case Type::Ping:
    case Type::Pong:
      if (m.seat != 0) number(m.seat);
      number(m.seq);
      break;
  }
  return out;
}

// Sets fault and why only on refusal; on success they keep what they held. The message is filled
// in as fields pass, but a refusal returns nullopt, so a half-read one never gets out.
std::optional<Message> Decode(std::string_view bytes, Fault& fault, std::string& why) {
  auto refuse = [&](Fault f, std::string text) -> std::optional<Message> {
    fault = f;
    why = std::move(text);
    return std::nullopt;
  };
  if (bytes.size() > kMaxMessageBytes)
    return refuse(Fault::TooLong, "a message is at most " + std::to_string(kMaxMessageBytes) + " bytes");
  size_t space = bytes.find(' ');
  std::string_view tag = bytes.substr(0, space);
  if (tag != kProtocolTag) {
    // A tag of the same family, such as `GW/1`, is answered as another version, so that its sender
    // learns why; other openings, a bare `GW/` included, are malformed.
    if (tag.size() > 3 && tag.size() <= 12 && tag.substr(0, 3) == "GW/")
      return refuse(Fault::Version, "this relay and program speak " + std::string(kProtocolTag) + " only");
    return refuse(Fault::Malformed, "not a message of this protocol");
  }
  if (space == std::string_view::npos) return refuse(Fault::Malformed, "a message names its type");
  std::string_view body = bytes.substr(space + 1);
  space = body.find(' ');
  std::string_view word = body.substr(0, space);
  body = space == std::string_view::npos ? std::string_view() : body.substr(space + 1);
  // Covers the fields of every type at once, so the cases below need not look for newlines or
  // control characters. The type word is not covered, but it must match the table.
  if (!IsPrintableText(body)) return refuse(Fault::Malformed, "a message is one line of text");

  Message m;
  // Needed because a new Message already has type Error, so the type alone can't show that no word
  // matched.
  bool known = false;
  for (const auto& t : kTypes)
    if (t.word == word) {
      m.type = t.type;
      known = true;
    }
  if (!known) return refuse(Fault::Malformed, "no message type is called that");

  std::vector<std::string_view> f;
  // Refills f on each call. The cases below test this first and rely on short-circuiting: f is
  // indexed only once the count of fields has been found right.
  auto fieldsAre = [&](size_t fixed, bool rest) { return Split(body, fixed, rest, f); };
  auto bad = [&](std::string text) { return refuse(Fault::Malformed, std::string(word) + ": " + text); };
  auto code = [&](std::string_view text) {
    m.code = std::string(text);
    return IsRoomCode(text);
  };
  uint64_t n = 0;
  switch (m.type) {
    case Type::Host:
      if (!fieldsAre(1, false) || !IsCompat(f[0])) return bad("wants the program's mark");
      m.compat = std::string(f[0]);
      break;
    case Type::Rehost:
      if (!fieldsAre(3, false) || !code(f[0]) || !IsToken(f[1]) || !IsCompat(f[2]))
        return bad("wants a room code, a token and the program's mark");
      m.token = std::string(f[1]);
      m.compat = std::string(f[2]);
      break;
    case Type::Join:
    case Type::Watch: {
      // Tries the longer form first; when it fails, the second call splits afresh for three
      // fields, and withToken remembers whether f[3] exists.
      bool withToken = fieldsAre(4, false);
      if (!withToken && !fieldsAre(3, false)) return bad("wants a room code, the program's mark and a step");
      // Its own fault, unlike in a rehost message: a follower who gives something that can't be a
      // code hears that there is no such room.
      if (!code(f[0])) return refuse(Fault::NoRoom, "that is not a room code");
      if (!IsCompat(f[1]) || !ParseNumber(f[2], UINT64_MAX, m.seq)) return bad("wants the program's mark and a step");
      if (withToken && !IsToken(f[3])) return bad("wants a token of " + std::to_string(kTokenDigits) + " hex digits");
      m.compat = std::string(f[1]);
      if (withToken) m.token = std::string(f[3]);
      break;
    }
    case Type::Promote:
    case Type::Kick:
      // Seat 0 is kept for "no seat" in Message, so it is refused wherever a seat is read.
      if (!fieldsAre(1, false) || !ParseNumber(f[0], UINT32_MAX, n) || n == 0) return bad("wants a seat");
      m.seat = static_cast<uint32_t>(n);
      break;
    case Type::Step:
      if (!fieldsAre(2, true) || !ParseNumber(f[0], UINT64_MAX, m.seq) || !ParseDigest(f[1], m.digest))
        return bad("wants a number, a digest and a line");
      m.text = std::string(f[2]);
      break;
    case Type::Polls:
      if (!fieldsAre(2, false) || !ParseNumber(f[0], UINT64_MAX, m.seq) || !ParseNumber(f[1], kMostPolls, m.count))
        return bad("wants a step and a count of polls up to " + std::to_string(kMostPolls));
      break;
    // A full message still fits: 64 tick runs of at most 25 characters (7 digits, star, 16 digits,
    // comma) make 1600 and 64 end runs of 19 make 1216, which leaves ample room under 4096 for the
    // three numbers.
    case Type::Clock:
      if (!fieldsAre(5, false) || !ParseNumber(f[0], UINT64_MAX, m.seq) ||
          !ParseNumber(f[1], UINT64_MAX, m.ticksFrom) || !ParseRuns(f[2], kMostTick, m.ticks) ||
          !ParseNumber(f[3], UINT64_MAX, m.endsFrom) || !ParseRuns(f[4], 1, m.ends))
        return bad("wants a step, and where each kind of reading begins and its runs");
      break;
    case Type::End:
      if (!fieldsAre(1, false) || !ParseNumber(f[0], 255, n)) return bad("wants an exit status from 0 to 255");
      m.status = static_cast<int>(n);
      break;
    case Type::Key: {
      std::string_view key;
      // The count of fields alone decides: `5` is the key 5, while `5 5` is that key from seat 5.
      // This works because a key token holds no space; the space key is spelled `<Space>`.
      if (fieldsAre(2, false)) {
        if (!ParseNumber(f[0], UINT32_MAX, n) || n == 0) return bad("wants a seat before the key");
        m.seat = static_cast<uint32_t>(n);
        key = f[1];
      } else if (fieldsAre(1, false)) {
        key = f[0];
      } else {
        return refuse(Fault::BadKey, "a key message holds one key");
      }
      if (!IsKeyToken(key)) return refuse(Fault::BadKey, "that is no key");
      m.text = std::string(key);
      break;
    }
    case Type::Room:
      if (!fieldsAre(2, false) || !code(f[0]) || !IsToken(f[1])) return bad("wants a room code and a token");
      m.token = std::string(f[1]);
      break;
    case Type::Resume:
      if (!fieldsAre(1, false) || !ParseNumber(f[0], UINT64_MAX, m.seq)) return bad("wants a count");
      break;
    case Type::Welcome: {
      // A wrong count of fields gives no role, and the test of role comes first below, so f[1] and
      // f[2] are not touched then.
      auto role = fieldsAre(3, false) ? RoleByWord(f[0]) : std::nullopt;
      if (!role || *role == Role::Gone || !ParseNumber(f[1], UINT32_MAX, n) || n == 0 || !IsToken(f[2]))
        return bad("wants a role, a seat and a token");
      m.role = *role;
      m.seat = static_cast<uint32_t>(n);
      m.token = std::string(f[2]);
      break;
    }
    case Type::Role: {
      auto role = fieldsAre(1, false) ? RoleByWord(f[0]) : std::nullopt;
      if (!role || *role == Role::Gone) return bad("wants guest or watcher");
      m.role = *role;
      break;
    }
    case Type::Seat: {
      auto role = fieldsAre(2, false) ? RoleByWord(f[1]) : std::nullopt;
      if (!role || !ParseNumber(f[0], UINT32_MAX, n) || n == 0) return bad("wants a seat and a role");
      m.seat = static_cast<uint32_t>(n);
      m.role = *role;
      break;
    }
    case Type::HostState:
      if (!fieldsAre(1, false) || (f[0] != "gone" && f[0] != "back")) return bad("wants gone or back");
      m.text = std::string(f[0]);
      break;
    case Type::Error: {
      auto which = fieldsAre(1, true) ? FaultByWord(f[0]) : std::nullopt;
      if (!which || f[1].size() > kMaxTextBytes) return bad("wants a fault and a short text");
      m.fault = *which;
      m.text = std::string(f[1]);
      break;
    }
    case Type::Ping:
    case Type::Pong:
      // The number must fit 32 bits in both forms, though seq is wider.
      if (fieldsAre(2, false)) {
        if (!ParseNumber(f[0], UINT32_MAX, n) || n == 0 || !ParseNumber(f[1], UINT32_MAX, m.seq))
          return bad("wants a seat and a number");
        m.seat = static_cast<uint32_t>(n);
      } else if (!fieldsAre(1, false) || !ParseNumber(f[0], UINT32_MAX, m.seq)) {
        return bad("wants a number");
      }
      break;
  }
  return m;
}

Message HostMessage(std::string compat) {
  Message m;
  m.type = Type::Host;
  m.compat = std::move(compat);
  return m;
}

Message RehostMessage(std::string code, std::string token, std::string compat) {
  Message m;
  m.type = Type::Rehost;
  m.code = std::move(code);
  m.token = std::move(token);
  m.compat = std::move(compat);
  return m;
}

// The first step wanted travels in seq. An empty token gives the three-field form.
Message JoinMessage(Type joinOrWatch, std::string code, std::string compat, uint64_t from, std::string token) {
  Message m;
  m.type = joinOrWatch;
  m.code = std::move(code);
  m.compat = std::move(compat);
  m.seq = from;
  m.token = std::move(token);
  return m;
}

Message StepMessage(uint64_t seq, std::optional<uint64_t> digest, std::string line) {
  Message m;
  m.type = Type::Step;
  m.seq = seq;
  m.digest = digest;
  m.text = std::move(line);
  return m;
}

// A count over kMostPolls encodes, but Decode refuses it.
Message PollsMessage(uint64_t seq, uint64_t count) {
  Message m;
  m.type = Type::Polls;
  m.seq = seq;
  m.count = count;
  return m;
}

// ticksFrom and endsFrom must be read from PendingReadings::From() before Take() is called, since
// Take() moves From() past the runs it hands out. An empty list is sent as `-`, and one longer
// than kMaxRunsPerMessage is refused by Decode.
Message ClockMessage(uint64_t seq, uint64_t ticksFrom, std::vector<ReadingRun> ticks, uint64_t endsFrom,
                     std::vector<ReadingRun> ends) {
  Message m;
  m.type = Type::Clock;
  m.seq = seq;
  m.ticksFrom = ticksFrom;
  m.ticks = std::move(ticks);
  m.endsFrom = endsFrom;
  m.ends = std::move(ends);
  return m;
}

Message EndMessage(int status) {
  Message m;
  m.type = Type::End;
  m.status = status;
  return m;
}

// Seat 0, the default, leaves the seat out.
Message KeyMessage(std::string key, uint32_t seat) {
  Message m;
  m.type = Type::Key;
  m.text = std::move(key);
  m.seat = seat;
  return m;
}

Message SeatCommand(Type promoteOrKick, uint32_t seat) {
  Message m;
  m.type = promoteOrKick;
  m.seat = seat;
  return m;
}

Message RoomMessage(std::string code, std::string token) {
  Message m;
  m.type = Type::Room;
  m.code = std::move(code);
  m.token = std::move(token);
  return m;
}

Message ResumeMessage(uint64_t held) {
  Message m;
  m.type = Type::Resume;
  m.seq = held;
  return m;
}

// Role::Gone or seat 0 would make a message that Decode refuses.
Message WelcomeMessage(Role role, uint32_t seat, std::string token) {
  Message m;
  m.type = Type::Welcome;
  m.role = role;
  m.seat = seat;
  m.token = std::move(token);
  return m;
}

Message RoleMessage(Role role) {
  Message m;
  m.type = Type::Role;
  m.role = role;
  return m;
}

// The one message that may carry Role::Gone.
Message SeatMessage(uint32_t seat, Role role) {
  Message m;
  m.type = Type::Seat;
  m.seat = seat;
  m.role = role;
  return m;
}

// These two words are the only ones Decode takes for this type.
Message HostStateMessage(bool back) {
  Message m;
  m.type = Type::HostState;
  m.text = back ? "back" : "gone";
  return m;
}

// The text must not be empty: the message would end in a space, which Split refuses.
Message ErrorMessage(Fault fault, std::string text) {
  Message m;
  m.type = Type::Error;
  m.fault = fault;
  if (text.size() > kMaxTextBytes) text.resize(kMaxTextBytes);
  m.text = std::move(text);
  return m;
}

// An n above UINT32_MAX encodes to what Decode refuses.
Message PingMessage(Type pingOrPong, uint64_t n, uint32_t seat) {
  Message m;
  m.type = pingOrPong;
  m.seq = n;
  m.seat = seat;
  return m;
}

}  // namespace gloam::net
