// The messages of playing together: every kind goes through the encoder and back, and
// bad input is refused with the fault the protocol names for it.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "machine/scan_codes.h"
#include "protocol/key_token.h"
#include "protocol/messages.h"
#include "protocol/relay_address.h"
#include "protocol/room_code.h"

namespace gloam::net {
namespace {

// Has the form Decode takes for a token, 32 lowercase hex digits. The refused welcome below
// carries it, so that message's role is its only fault.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// Nothing here compares two messages whole: each is encoded, decoded and encoded again, and the
// two texts must match. A field the encoder left out would be missing from both texts and go
// unnoticed, so the type and the digest are also compared in the structs themselves.
TEST(NetMessages, EveryKindRoundTrips) {
  // The values sit at edges. A step without a digest and a step whose digest is 0 must stay apart,
  // runs may be empty, and a run of 1'000'000'000'000'000 readings passes where the next test has
  // one more refused.
  const Message messages[] = {
      HostMessage("Gloamwick-1.0+3f2a"),
      RehostMessage("HKLMORTUWXYH", kToken, "Gloamwick-1.0+3f2a"),
      JoinMessage(Type::Join, "HKLMORTUWXYH", "Gloamwick-1.0+3f2a", 0),
      JoinMessage(Type::Watch, "HKLMORTUWXYH", "Gloamwick-1.0+3f2a", 17, kToken),
      SeatCommand(Type::Promote, 3),
      SeatCommand(Type::Kick, 4),
      StepMessage(0, std::nullopt, "@clock 19:10:27"),
      StepMessage(41, 0x00ff00ff12345678u, "@line~22.074 <Shift>A"),
      StepMessage(42, 0u, "# lost to a full buffer: x"),
      PollsMessage(5, 120),
      ClockMessage(6, 0, {{510111, 2}, {510112, 5}}, 0, {}),
      ClockMessage(7, 7, {}, 0, {{0, 12}, {1, 1}}),
      ClockMessage(8, uint64_t{1} << 40, {{1573039, 1'000'000'000'000'000}}, 13, {{1, 1}}),
      EndMessage(3),
      KeyMessage("<Enter>"),
      KeyMessage("r", 2),
      KeyMessage("é"),
      RoomMessage("HKLMORTUWXYH", kToken),
      ResumeMessage(42),
      WelcomeMessage(Role::Guest, 2, kToken),
      RoleMessage(Role::Watcher),
      SeatMessage(3, Role::Gone),
      HostStateMessage(false),
      ErrorMessage(Fault::NoRoom, "no room has the code HKLM-ORTU-WXYH"),
  };
  for (const Message& m : messages) {
    std::string text = Encode(m);
    Fault fault;
    std::string why;
    auto back = Decode(text, fault, why);
    // Stops the test on failure, since the lines after it read through `back`.
    ASSERT_TRUE(back) << text << ": " << why;
    EXPECT_EQ(Encode(*back), text);
    EXPECT_EQ(back->type, m.type);
    EXPECT_EQ(back->digest, m.digest) << text;
  }
}

TEST(NetMessages, BadInputIsRefusedWithItsFault) {
  struct Case {
    std::string bytes;
    Fault fault;
  };
  // Most cases are a good message with one thing wrong, so the fault has one cause. GW/20 shows
  // that the version is read as a whole word, not as GW/2 with something after it. A wrong room
  // code is NoRoom, while a wrong number beside it is Malformed: a sign, a leading zero, or
  // 99999999999999999999, which is past 64 bits. The step with a NUL gives its length, 21, because
  // a string made from the literal alone would end before that byte.
  const Case cases[] = {
      {"", Fault::Malformed},
      {"hello", Fault::Malformed},
      {"GW/2", Fault::Malformed},
      {"GW/2 dance", Fault::Malformed},
      {"GW/9 host Gloamwick-1.0", Fault::Version},
      {"GW/1 host Gloamwick-1.0", Fault::Version},  // the version before the clock's readings
      {"GW/2 clock 1 0 5*0 0 -", Fault::Malformed},        // a run of no readings
      {"GW/2 clock 1 0 5,x 0 -", Fault::Malformed},
      {"GW/2 clock 1 0 5, 0 -", Fault::Malformed},
      {"GW/2 clock 1 0 10000000 0 -", Fault::Malformed},   // no tick of a day
      {"GW/2 clock 1 0 - 0 2", Fault::Malformed},          // a transfer ended or not
      {"GW/2 clock 1 0 - 0 1*1000000000000001", Fault::Malformed},
      {"GW/2 clock 1 0 -", Fault::Malformed},
      {"GW/2 clock 1 0 -5 0 -", Fault::Malformed},
      {"GW/20 step 0 - a", Fault::Version},
      {"GW/2 host", Fault::Malformed},
      {"GW/2 host a b", Fault::Malformed},
      {"GW/2 host bad!mark", Fault::Malformed},
      {"GW/2  host x", Fault::Malformed},
      {"GW/2 host x ", Fault::Malformed},
      {"GW/2 join HKLMORTUWXYB x 0", Fault::NoRoom},     // B is no letter of a code
      {"GW/2 join HKLMORTUWXY x 0", Fault::NoRoom},      // too short
      {"GW/2 join HKLMORTUWXYH x -1", Fault::Malformed},
      {"GW/2 join HKLMORTUWXYH x 01", Fault::Malformed},
      {"GW/2 join HKLMORTUWXYH x 99999999999999999999", Fault::Malformed},
      {"GW/2 join HKLMORTUWXYH x 0 notatoken", Fault::Malformed},
      {"GW/2 step 1 12345 @poll a", Fault::Malformed},
      {"GW/2 step 1 0123456789ABCDEF @poll a", Fault::Malformed},
      {"GW/2 step 1 -", Fault::Malformed},
      {"GW/2 step 1 - @poll\ta", Fault::Malformed},
      {"GW/2 step 1 - @poll\na", Fault::Malformed},
      {std::string("GW/2 step 1 - @poll \0", 21), Fault::Malformed},
      {"GW/2 step 1 - \xff\xfe", Fault::Malformed},
      {"GW/2 end 256", Fault::Malformed},
      {"GW/2 promote 0", Fault::Malformed},
      {"GW/2 key", Fault::BadKey},
      {"GW/2 key ab", Fault::BadKey},
      {"GW/2 key <Nope>", Fault::BadKey},
      {"GW/2 key <>", Fault::BadKey},
      {"GW/2 key <Enter", Fault::BadKey},
      {"GW/2 key a b c", Fault::BadKey},
      {"GW/2 key \xe2\x82\xac", Fault::BadKey},  // the euro sign has no key in code page 437
      {"GW/2 key \x7f", Fault::Malformed},
      {"GW/2 error whoops text", Fault::Malformed},
      {"GW/2 welcome gone 2 " + kToken, Fault::Malformed},
      {"GW/2 step 1 - " + std::string(kMaxMessageBytes, 'a'), Fault::TooLong},
  };
  for (const Case& c : cases) {
    // Kicked is the fault of no case, so a Decode that refuses without setting the fault fails the
    // comparison below.
    Fault fault = Fault::Kicked;
    std::string why;
    EXPECT_FALSE(Decode(c.bytes, fault, why)) << c.bytes;
    EXPECT_EQ(FaultWord(fault), FaultWord(c.fault)) << c.bytes << ": " << why;
    EXPECT_FALSE(why.empty());
  }
  // A clock message holds at most so many runs of each kind.
  std::string runs = "0";
  // The string starts with one run and the loop adds kMaxRunsPerMessage more, which makes one too
  // many: a limit of 3 would give 0,1,0,1. The values alternate, so no two neighbouring runs are
  // alike.
  for (size_t n = 1; n <= kMaxRunsPerMessage; ++n) runs += n % 2 ? ",1" : ",0";
  Fault fault;
  std::string why;
  std::string tooMany = "GW/2 clock 1 0 - 0 ";
  tooMany += runs;
  EXPECT_FALSE(Decode(tooMany, fault, why));
  // Cuts the last run, a comma and one digit, leaving exactly the limit. That this decodes shows
  // the longer message was refused for its count alone.
  std::string enough = tooMany.substr(0, tooMany.size() - 2);
  EXPECT_TRUE(Decode(enough, fault, why)) << why;
}

// A key message's key: what the relay lets through is what the host can type, and
// the other way round.
TEST(NetMessages, KeyTokensAreTheKeysTheHostTypes) {
  struct Case {
    std::string token;
    bool isKey;
    // Empty for what is no key, but also for <Shift>, which is a key token with no Key of its own.
    // That is why isKey is a separate column.
    std::optional<Key> key;
  };
  // A Key here holds a character or, as for <Up>, a scan code with the character 0. Both < and
  // <lt> give the same key, and \xc3 is only the first byte of a two-byte UTF-8 character.
  const Case cases[] = {
      {"r", true, Key{'r', 0}},
      {"<Enter>", true, Key{kEnter, 0}},
      {"<Up>", true, Key{0, kScanUp}},
      {"<lt>", true, Key{'<', 0}},
      {"<Shift>", true, std::nullopt},
      {"\xc3\xa9", true, Key{0x82, 0}},  // é
      {"<", true, Key{'<', 0}},
      {"", false, std::nullopt},
      {" ", false, std::nullopt},
      {"ab", false, std::nullopt},
      {"<>", false, std::nullopt},
      {"<Nope>", false, std::nullopt},
      {"<Enter", false, std::nullopt},
      {"\x7f", false, std::nullopt},
      {"\xe2\x82\xac", false, std::nullopt},  // the euro sign has no key in code page 437
      {"\xc3", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsKeyToken(c.token), c.isKey) << c.token;
    auto named = KeyFromToken(c.token);
    // Both functions are held to the same column, so a token accepted by one and refused by the
    // other fails here.
    ASSERT_EQ(named.has_value(), c.isKey) << c.token;
    if (named) {
      EXPECT_EQ(named->key, c.key) << c.token;
    }
  }
}

TEST(NetRoomCodes, DrawnCodesAreCodesAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto code = NewRoomCode();
    ASSERT_TRUE(code);
    EXPECT_TRUE(IsRoomCode(*code)) << *code;
    seen.insert(*code);
  }
  // The set drops duplicates, so 200 means no code came twice. With 40 bits drawn evenly, the
  // 19900 pairs would give a repeat about once in 55 million runs.
  EXPECT_EQ(seen.size(), 200u);
  // At least 40 bits.
  double bits = kCodeLength * std::log2(static_cast<double>(kCodeLetters.size()));
  EXPECT_GE(bits, 40.0);
}

TEST(NetRoomCodes, TypedCodesAndAddresses) {
  // Case, dashes and spaces don't matter, and a typed 0 is read as the letter O.
  EXPECT_EQ(NormalizeRoomCode("hklm-0rtu wxyh"), "HKLMORTUWXYH");
  EXPECT_EQ(ShowRoomCode("HKLMORTUWXYH"), "HKLM-ORTU-WXYH");
  EXPECT_FALSE(NormalizeRoomCode("HKLM-ORTU-WXY"));
  EXPECT_FALSE(NormalizeRoomCode("HKLM-ORTU-WXYB"));

  auto room = ParseRoomAddress("HKLM-ORTU-WXYH@127.0.0.1:9000");
  ASSERT_TRUE(room && room->relay);
  EXPECT_EQ(room->relay->host, "127.0.0.1");
  EXPECT_EQ(room->relay->port, 9000);
  room = ParseRoomAddress("HKLMORTUWXYH");
  ASSERT_TRUE(room);
  // A code without @ leaves the relay empty; no default is filled in here.
  EXPECT_FALSE(room->relay);
  // The brackets keep the colons of an IPv6 address apart from the one before the port. The host
  // is stored without them and Show() puts them back.
  auto v6 = ParseRelayAddress("[::1]:80");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->Show(), "[::1]:80");
  EXPECT_EQ(ParseRelayAddress("relay.example.org")->port, kDefaultRelayPort);
  // Ports run from 1 to 65535 and must be digits to the end, so 0, 65536 and 8x are refused, as is
  // a colon with no port after it.
  for (const char* bad : {"", ":80", "host:0", "host:65536", "host:8x", "a b", "-x", "[::1", "[zz]:1", "host:", "[.]"})
    EXPECT_FALSE(ParseRelayAddress(bad)) << bad;
  // An @ promises a relay, so nothing after it is an error and not the same as a code alone.
  EXPECT_FALSE(ParseRoomAddress("HKLMORTUWXYH@"));
}

// Port 443 means TLS, wss:// means TLS on any port, ws:// means plain on any port; what
// Show() prints reads back as the same relay, so the host's "--join CODE@RELAY" line and
// a code passed on reach the relay the same way.
TEST(NetRoomCodes, RelaysBehindTls) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
    bool tls;
    const char* shown;
  };
  for (const Case& c : {Case{"relay.example.org:443", "relay.example.org", 443, true, "relay.example.org:443"},
                        Case{"wss://relay.example.org", "relay.example.org", 443, true, "relay.example.org:443"},
                        Case{"wss://relay.example.org:8443/", "relay.example.org", 8443, true,
                             "wss://relay.example.org:8443"},
                        Case{"wss://[::1]:9443", "::1", 9443, true, "wss://[::1]:9443"},
                        Case{"ws://relay.example.org:443", "relay.example.org", 443, false, "ws://relay.example.org:443"},
                        Case{"ws://relay.example.org", "relay.example.org", kDefaultRelayPort, false,
                             "relay.example.org:7717"},
                        Case{"relay.example.org:8443", "relay.example.org", 8443, false, "relay.example.org:8443"}}) {
    auto relay = ParseRelayAddress(c.text);
    ASSERT_TRUE(relay) << c.text;
    EXPECT_EQ(relay->host, c.host) << c.text;
    EXPECT_EQ(relay->port, c.port) << c.text;
    EXPECT_EQ(relay->tls, c.tls) << c.text;
    EXPECT_EQ(relay->Show(), c.shown) << c.text;
    auto again = ParseRelayAddress(relay->Show());
    ASSERT_TRUE(again) << c.text;
    EXPECT_EQ(again->tls, relay->tls) << c.text;
    EXPECT_EQ(again->port, relay->port) << c.text;
  }
  // The relay's part may hold a scheme with its own colon, and the code before the @ may still be
  // typed in lower case.
  auto room = ParseRoomAddress("hklm-ortu-wxyh@wss://relay.example.org:8443");
  ASSERT_TRUE(room && room->relay);
  EXPECT_TRUE(room->relay->tls);
  EXPECT_EQ(room->relay->port, 8443);
  for (const char* bad : {"wss://", "wss://:443", "https://relay.example.org", "wss://host:0", "wss:/host"})
    EXPECT_FALSE(ParseRelayAddress(bad)) << bad;
}

}  // namespace
}  // namespace gloam::net
