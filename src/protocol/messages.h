// The messages of playing together: what a host, a guest, a watcher and the relay say
// to each other, one message per WebSocket text frame. docs/network.md describes them
// field by field; this file is their one encoder and their one decoder.
//
// Every message is one line of printable ASCII (a step may carry UTF-8 keys):
//
//     GW/2 TYPE FIELD... [REST]
//
// `GW/2` names the version, TYPE the message, and the fields are separated by one
// space each. The last field of a few types (a step's line, a key, an error's text)
// runs to the end of the message and may hold spaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gloam::net {

// The one version this program speaks.
inline constexpr std::string_view kProtocolTag = "GW/2";
// The largest message anyone may send or receive, in bytes. A step is a line of a
// recording, well under this; the limit keeps every queue small and a flood cheap.
inline constexpr size_t kMaxMessageBytes = 4096;
// The longest compatibility mark (program version and a digest of its data).
inline constexpr size_t kMaxCompatBytes = 96;
// The longest error text (a token's length is kTokenDigits, in protocol/tokens.h).
inline constexpr size_t kMaxTextBytes = 300;

enum class Type {
  // Client to relay.
  Host,     // open a room: COMPAT
  Rehost,   // the host back after a drop: CODE TOKEN COMPAT
  Join,     // take the second player's seat, or watch when it is taken: CODE COMPAT FROM [TOKEN]
  Watch,    // watch only: CODE COMPAT FROM [TOKEN]
  Promote,  // host: SEAT becomes the guest (the guest before becomes a watcher)
  Kick,     // host: SEAT is sent away
  // Host to relay, and relay on to every follower.
  Step,   // SEQ DIGEST LINE: the recording's line SEQ, and the digest of the state it left
  Polls,  // SEQ COUNT: COUNT empty polls have gone by since step SEQ - 1
  Clock,  // SEQ TFROM TICKS DFROM ENDS: the host's readings of its clock, after step SEQ - 1
  End,    // STATUS: the host's run is over with this exit status
  // Guest to relay, relay to host.
  Key,  // [SEAT] KEY: one key the guest typed (SEAT only from relay to host)
  // Relay to client.
  Room,     // CODE TOKEN: the room is open (to the host)
  Resume,   // COUNT: the relay holds COUNT steps; the host sends on from there
  Welcome,  // ROLE SEAT TOKEN: a follower is in
  Role,     // ROLE: this follower's role changed
  Seat,     // SEAT ROLE: to the host, who is in the room (ROLE "gone" when someone left)
  HostState,  // WORD: "gone" when the host dropped, "back" when it returned
  Error,    // WHAT TEXT
  // The round trip's measure. A client asks with `ping N`; the relay answers a host's
  // itself (`pong N`) and hands a follower's to its host as `ping SEAT N`, whose
  // `pong SEAT N` the relay sends back to that follower alone as `pong N`.
  Ping,  // [SEAT] N
  Pong,  // [SEAT] N
};

enum class Role { Guest, Watcher, Gone };

// Readings of one kind, in the order the program made them, as runs of equal values:
// `count` readings (at least one) that gave `value`.
struct ReadingRun {
  int64_t value = 0;
  uint64_t count = 1;
  bool operator==(const ReadingRun&) const = default;
};
// The most runs of each kind a clock message holds, well inside kMaxMessageBytes.
inline constexpr size_t kMaxRunsPerMessage = 64;
// The largest tick of the time of day a reading may give, and the most readings a run
// may count.
inline constexpr uint64_t kMostTick = 9'999'999;
inline constexpr uint64_t kMostReadings = 1'000'000'000'000'000;
// The largest count of empty polls since a step. A step lets at most a million polls
// go by (`@poll+1000000`: past that the recorder writes a step of no keys, and the
// count begins again), so a run never counts more than about a million; a count past
// this bound is no run's, and a follower that let it go by would poll for hours.
inline constexpr uint64_t kMostPolls = 2'000'000;

// What went wrong, as a word in an error message.
enum class Fault {
  Malformed,   // not a message of this protocol
  TooLong,     // over kMaxMessageBytes
  Version,     // another version of the protocol
  NoRoom,      // no room has this code
  Mismatch,    // another program or other data: the two cannot play together
  NotAllowed,  // this sender may not send this (a watcher's key, a guest's step)
  BadKey,      // a key that is no key
  SlowDown,    // over a rate limit
  Full,        // the relay or the room holds as many as it may
  Order,       // a step out of sequence
  Kicked,      // the host sent this follower away
};

struct Message {
  Type type = Type::Error;
  std::string code;    // room code (Rehost, Join, Watch, Room)
  std::string token;   // Rehost, Join/Watch (optional), Room, Welcome
  std::string compat;  // Host, Join, Watch
  std::string text;    // Step: the recording line; Key: the key; Error: the text; HostState: the word
  uint64_t seq = 0;    // Step, Polls; Join/Watch: the first step wanted; Resume: steps held; Ping, Pong: N
  uint64_t count = 0;  // Polls
  // Clock: the ticks of the time of day read from reading `ticksFrom` on, and whether
  // a DMA transfer had ended at each look from look `endsFrom` on (1 or 0).
  uint64_t ticksFrom = 0;
  std::vector<ReadingRun> ticks;
  uint64_t endsFrom = 0;
  std::vector<ReadingRun> ends;
  std::optional<uint64_t> digest;  // Step: none for lines that leave no new state (`-`)
  uint32_t seat = 0;   // Promote, Kick, Key (relay to host), Welcome, Seat; Ping, Pong (0: none)
  int status = 0;      // End: 0 to 255
  Role role = Role::Watcher;
  Fault fault = Fault::Malformed;
};

// The message as sent. A message built with fields out of their limits (a line with
// a newline, a text too long) encodes to what Decode refuses; senders build them from
// the constructors below.
std::string Encode(const Message& message);

// The message in `bytes`, or nullopt with `fault` and `why` (a short sentence for the
// sender) when it is not one: too long, not this version, malformed, a key that is
// no key.
std::optional<Message> Decode(std::string_view bytes, Fault& fault, std::string& why);

// The word of a fault in an error message, and back.
std::string_view FaultWord(Fault fault);
std::optional<Fault> FaultByWord(std::string_view word);
std::string_view RoleWord(Role role);

// Constructors for the messages each side sends.
Message HostMessage(std::string compat);
Message RehostMessage(std::string code, std::string token, std::string compat);
Message JoinMessage(Type joinOrWatch, std::string code, std::string compat, uint64_t from, std::string token = {});
Message StepMessage(uint64_t seq, std::optional<uint64_t> digest, std::string line);
Message PollsMessage(uint64_t seq, uint64_t count);
Message ClockMessage(uint64_t seq, uint64_t ticksFrom, std::vector<ReadingRun> ticks, uint64_t endsFrom,
                     std::vector<ReadingRun> ends);
Message EndMessage(int status);
Message KeyMessage(std::string key, uint32_t seat = 0);
Message SeatCommand(Type promoteOrKick, uint32_t seat);
Message RoomMessage(std::string code, std::string token);
Message ResumeMessage(uint64_t held);
Message WelcomeMessage(Role role, uint32_t seat, std::string token);
Message RoleMessage(Role role);
Message SeatMessage(uint32_t seat, Role role);
Message HostStateMessage(bool back);
Message ErrorMessage(Fault fault, std::string text);
// `ping N` or `pong N`; with a seat, as the relay and the host say it of a follower's.
Message PingMessage(Type pingOrPong, uint64_t n, uint32_t seat = 0);

}  // namespace gloam::net
