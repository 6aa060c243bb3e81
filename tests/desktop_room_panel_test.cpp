// The window's room panel, read from the pieces it gives to draw (their texts, not
// pixels), on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "backends/desktop/key_map.h"
#include "backends/desktop/room_panel.h"

namespace gloam::desktop {
namespace {

using Self = RoomBoard::Self;
using Sitter = RoomBoard::Sitter;
using Took = RoomPanel::Took;

int Scan(const char* name) {
  int code = ScancodeFromName(name);
  EXPECT_GE(code, 0) << "no key named " << name;
  return code;
}

struct Order {
  bool promote;
  uint32_t seat;
  bool operator==(const Order&) const = default;
};

// A panel on a clock of the test's, its orders written down.
class PanelTest : public ::testing::Test {
 public:
  void Pass(double seconds) {
    now_ += std::chrono::duration_cast<RoomPanel::Clock::duration>(std::chrono::duration<double>(seconds));
  }
  Took Press(const char* name, unsigned mods = 0, bool repeat = false) {
    return panel_.KeyDown(Scan(name), mods, repeat);
  }
  // Opens a room of `self` and lets the glance at its opening go by.
  void InRoom(Self self) {
    panel_.Room("ABCD-EFGH", "ABCDEFGH@relay.example", self);
    panel_.OnOrder([this](bool promote, uint32_t seat) { orders_.push_back({promote, seat}); });
    Pass(RoomPanel::kGlanceSeconds);
  }
  std::vector<std::string> Texts() {
    uint64_t revision = 0;
    std::vector<std::string> texts;
    for (const OverlayPiece& piece : panel_.Pieces(revision))
      if (piece.size > 0) texts.push_back(piece.text);
    return texts;
  }
  // The notices, newest last: every text while the panel is closed and not glanced at.
  std::vector<std::string> Notices() {
    EXPECT_FALSE(panel_.Open());
    return Texts();
  }
  // The line that starts with `start`, if the panel shows one.
  std::optional<std::string> Line(const std::string& start) {
    for (const std::string& text : Texts())
      if (text.rfind(start, 0) == 0) return text;
    return std::nullopt;
  }
  std::optional<std::string> ConnectionLine() {
    for (const char* start : {"Connected", "The connection is down", "The host is gone:"})
      if (auto line = Line(start)) return line;
    return std::nullopt;
  }
  // How a host's open panel lists `seat` ("watching", "gone"...), if it does.
  std::optional<std::string> Listed(uint32_t seat) {
    const std::string name = "seat " + std::to_string(seat) + " ";
    for (const std::string& text : Texts()) {
      if (text.size() < 2 || text.compare(2, name.size(), name) != 0) continue;
      std::string rest = text.substr(2 + name.size());
      return rest.substr(rest.find_first_not_of(' '));
    }
    return std::nullopt;
  }
  bool Chosen(uint32_t seat) {
    const std::string line = "> seat " + std::to_string(seat) + " ";
    for (const std::string& text : Texts())
      if (text.rfind(line, 0) == 0) return true;
    return false;
  }

  RoomPanel::Clock::time_point now_ = RoomPanel::Clock::time_point(std::chrono::hours(1));
  RoomPanel panel_{[this] { return now_; }};
  std::vector<Order> orders_;
};

// ---- Notices ----

struct Step {
  std::function<void(PanelTest&, RoomPanel&)> act;
  const char* notice;  // the newest notice after it; nullptr: no new one
};
struct NoticeCase {
  const char* name;
  Self self;
  std::vector<Step> steps;
};
void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

Step SeatIs(uint32_t seat, Sitter sitter, const char* notice) {
  return {[=](PanelTest&, RoomPanel& p) { p.Seat(seat, sitter); }, notice};
}
Step Then(std::function<void(RoomPanel&)> act, const char* notice) {
  return {[act = std::move(act)](PanelTest&, RoomPanel& p) { act(p); }, notice};
}

class PanelNotices : public PanelTest, public ::testing::WithParamInterface<NoticeCase> {
 public:
  // The host's player sends `seat` away from the panel.
  static Step SendAway(uint32_t seat, const char* notice) {
    return {[seat](PanelTest& t, RoomPanel& p) {
              t.Press("F2");
              p.KeyDown(Scan(std::to_string(seat).c_str()), 0);
              t.Press("K");
              t.Press("Escape");
            },
            notice};
  }
};

TEST_P(PanelNotices, SayWhatHappenedAsItHappens) {
  const NoticeCase& c = GetParam();
  InRoom(c.self);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const std::vector<std::string> before = Notices();
    c.steps[i].act(*this, panel_);
    const std::vector<std::string> after = Notices();
    if (c.steps[i].notice) {
      ASSERT_FALSE(after.empty()) << "step " << i;
      EXPECT_EQ(after.back(), c.steps[i].notice) << "step " << i;
    } else {
      EXPECT_EQ(after, before) << "step " << i;
    }
    Pass(RoomPanel::kNoticeSeconds);  // each step's notice gone before the next
  }
}

INSTANTIATE_TEST_SUITE_P(
    Room, PanelNotices,
    ::testing::Values(
        NoticeCase{"SeatsComeGoAndComeBack",
                   Self::Host,
                   {SeatIs(1, Sitter::Guest, "Seat 1 came in: the second player."),
                    SeatIs(2, Sitter::Watcher, "Seat 2 came in: watching."),
                    SeatIs(2, Sitter::Gone, "Seat 2 went (left or dropped)."),
                    SeatIs(2, Sitter::Gone, nullptr),
                    SeatIs(2, Sitter::Watcher, "Seat 2 is back: watching."),
                    SeatIs(2, Sitter::Watcher, nullptr),
                    SeatIs(7, Sitter::Gone, nullptr)}},
        NoticeCase{"TheSeatIsHandedOn",
                   Self::Host,
                   {SeatIs(1, Sitter::Guest, "Seat 1 came in: the second player."),
                    SeatIs(2, Sitter::Watcher, "Seat 2 came in: watching."),
                    SeatIs(2, Sitter::Guest, "Seat 2 is the second player now."),
                    SeatIs(1, Sitter::Watcher, "Seat 1 is watching now.")}},
        NoticeCase{"ASeatSentAway",
                   Self::Host,
                   {SeatIs(1, Sitter::Watcher, "Seat 1 came in: watching."),
                    PanelNotices::SendAway(1, "Sending seat 1 away..."),
                    SeatIs(1, Sitter::Gone, "Seat 1 was sent away."),
                    // Its number given to someone new later, who leaves by themselves.
                    SeatIs(1, Sitter::Watcher, "Seat 1 came in: watching."),
                    SeatIs(1, Sitter::Gone, "Seat 1 went (left or dropped).")}},
        NoticeCase{"AGoneSeatSentAway",
                   Self::Host,
                   {SeatIs(3, Sitter::Watcher, "Seat 3 came in: watching."),
                    SeatIs(3, Sitter::Gone, "Seat 3 went (left or dropped)."),
                    PanelNotices::SendAway(3, "Sending seat 3 away..."),
                    SeatIs(3, Sitter::Gone, "Seat 3 was sent away.")}},
        // The relay had let the seat go already and refused the order: no seat message
        // followed it. The seat's next holder is nobody sent away.
        NoticeCase{"AnOrderToSendAwayThatNeverTook",
                   Self::Host,
                   {SeatIs(3, Sitter::Watcher, "Seat 3 came in: watching."),
                    SeatIs(3, Sitter::Gone, "Seat 3 went (left or dropped)."),
                    PanelNotices::SendAway(3, "Sending seat 3 away..."),
                    Step{[](PanelTest& t, RoomPanel&) { t.Pass(RoomPanel::kGoneListedSeconds); }, nullptr},
                    SeatIs(3, Sitter::Watcher, "Seat 3 came in: watching."),
                    SeatIs(3, Sitter::Gone, "Seat 3 went (left or dropped).")}},
        NoticeCase{"AFollowersRoleAndConnection",
                   Self::Watcher,
                   {Then([](RoomPanel& p) { p.Role(Self::Watcher); }, nullptr),
                    Then([](RoomPanel& p) { p.Role(Self::Guest); }, "The host made you the second player."),
                    Then([](RoomPanel& p) { p.Role(Self::Watcher); }, "The host made you a watcher."),
                    Then([](RoomPanel& p) { p.HostState(false); }, "The host is gone: waiting for it to come back."),
                    Then([](RoomPanel& p) { p.HostState(false); }, nullptr),
                    Then([](RoomPanel& p) { p.HostState(true); }, "The host is back."),
                    Then([](RoomPanel& p) { p.Link(true); }, nullptr),
                    Then([](RoomPanel& p) { p.Link(false); }, "The connection dropped: trying to get back."),
                    Then([](RoomPanel& p) { p.Link(true); }, "Back at the relay."),
                    Then([](RoomPanel& p) { p.CopyDone(true); }, "Copied ABCDEFGH@relay.example."),
                    Then([](RoomPanel& p) { p.CopyDone(false, "no clipboard"); }, "Not copied: no clipboard")}}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

TEST_F(PanelTest, ShowsTheLastThreeNoticesEachForFiveSeconds) {
  InRoom(Self::Host);
  EXPECT_TRUE(std::isinf(panel_.NextChange()));
  panel_.Notice("one");
  Pass(1);
  panel_.Notice("two");
  panel_.Notice("three");
  panel_.Notice("four");
  EXPECT_EQ(Notices(), (std::vector<std::string>{"two", "three", "four"}));
  // "one" went with "four"; "two" goes 5 seconds after it came, and the rest with it.
  EXPECT_DOUBLE_EQ(panel_.NextChange(), RoomPanel::kNoticeSeconds);
  Pass(RoomPanel::kNoticeSeconds - 0.5);
  EXPECT_EQ(Notices().size(), 3u);
  EXPECT_DOUBLE_EQ(panel_.NextChange(), 0.5);
  Pass(0.5);
  EXPECT_TRUE(Notices().empty());
  EXPECT_TRUE(std::isinf(panel_.NextChange()));
}

TEST_F(PanelTest, ShowsItselfAtTheRoomsOpeningForAWhileWithoutTakingKeys) {
  panel_.Room("ABCD-EFGH", "ABCDEFGH@relay.example", Self::Host);
  EXPECT_TRUE(Line("ABCD-EFGH"));
  EXPECT_TRUE(Line("ABCDEFGH@relay.example"));
  EXPECT_FALSE(panel_.Open());
  EXPECT_EQ(Press("Return"), Took::No);
  EXPECT_DOUBLE_EQ(panel_.NextChange(), RoomPanel::kGlanceSeconds);
  Pass(RoomPanel::kGlanceSeconds);
  EXPECT_TRUE(Texts().empty());
  // A room said again (its code anew) does not show it again.
  panel_.Room("WXYZ-WXYZ", "WXYZWXYZ@relay.example", Self::Host);
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ(Press("F2"), Took::Key);
  EXPECT_TRUE(Line("WXYZ-WXYZ"));
}

// The notices at the foot of the picture leave the open panel's lines in sight, its
// list as long as it gets and the notices as many as they get.
TEST_F(PanelTest, NoticesCoverNoneOfTheOpenPanel) {
  InRoom(Self::Host);
  for (uint32_t seat = 1; seat <= 6; ++seat) panel_.Seat(seat, Sitter::Watcher);
  Press("F2");
  Press("Down");  // a choice that moves, so the list's window has its note of more seats
  uint64_t revision = 0;
  const std::vector<OverlayPiece> pieces = panel_.Pieces(revision);
  // The notices' backdrop is the box drawn right before the first of them.
  auto first = std::find_if(pieces.begin(), pieces.end(),
                            [](const OverlayPiece& p) { return p.size > 0 && p.text.rfind("Seat ", 0) == 0; });
  ASSERT_NE(first, pieces.end());
  ASSERT_NE(first, pieces.begin());
  const OverlayPiece backdrop = *std::prev(first);
  ASSERT_EQ(backdrop.size, 0);
  EXPECT_EQ(std::count_if(first, pieces.end(), [](const OverlayPiece& p) { return p.size > 0; }),
            static_cast<long>(RoomPanel::kNoticesShown));
  std::vector<OverlayPiece> lines(pieces.begin(), std::prev(first));
  std::erase_if(lines, [](const OverlayPiece& p) { return p.size == 0; });
  ASSERT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const OverlayPiece& p) { return p.text.find("6 seats") != std::string::npos; }));
  for (const OverlayPiece& line : lines) EXPECT_LE(line.y + line.h, backdrop.y) << line.text;
}

// ---- Seats ----

TEST_F(PanelTest, AHostsListKeepsAGoneSeatSeventyFiveSecondsAndASeatSentAwayNone) {
  InRoom(Self::Host);
  Press("F2");
  EXPECT_TRUE(Line("Nobody has come in yet."));
  panel_.Seat(1, Sitter::Guest);
  panel_.Seat(2, Sitter::Watcher);
  panel_.Seat(3, Sitter::Watcher);
  EXPECT_EQ(Listed(1), "the second player");
  EXPECT_EQ(Listed(2), "watching");
  panel_.Seat(2, Sitter::Gone);
  EXPECT_EQ(Listed(2), "gone");
  Pass(RoomPanel::kGoneListedSeconds - 1);
  EXPECT_EQ(Listed(2), "gone");
  EXPECT_NEAR(panel_.NextChange(), 1.0, 1e-6);
  Pass(1);
  EXPECT_EQ(Listed(2), std::nullopt);
  // Sent away, it is off the list at once.
  Press("3");
  Press("K");
  panel_.Seat(3, Sitter::Gone);
  EXPECT_EQ(Listed(3), std::nullopt);
  EXPECT_EQ(Listed(1), "the second player");
}

TEST_F(PanelTest, AHostsKeysChooseASeatAndGiveOrdersForIt) {
  InRoom(Self::Host);
  panel_.Seat(1, Sitter::Guest);
  panel_.Seat(2, Sitter::Watcher);
  panel_.Seat(4, Sitter::Watcher);
  Press("F2");
  EXPECT_TRUE(Chosen(1));
  Press("Down");
  EXPECT_TRUE(Chosen(2));
  EXPECT_EQ(Press("P"), Took::Key);
  Press("Keypad 2");
  Press("Down");  // the list's end holds
  EXPECT_TRUE(Chosen(4));
  Press("K");
  Press("Up");
  EXPECT_TRUE(Chosen(2));
  Press("3");  // nobody in seat 3: the choice stays
  EXPECT_TRUE(Chosen(2));
  Press("1");
  EXPECT_TRUE(Chosen(1));
  Press("K");
  EXPECT_EQ(orders_, (std::vector<Order>{{true, 2}, {false, 4}, {false, 1}}));

  // No order for the player already there, nor for a seat nobody sits in.
  orders_.clear();
  panel_.Seat(2, Sitter::Guest);
  panel_.Seat(6, Sitter::Watcher);
  panel_.Seat(6, Sitter::Gone);
  Press("2");
  Press("P");
  Press("6");
  Press("P");
  EXPECT_TRUE(orders_.empty());
  EXPECT_TRUE(Line("Seat 2 is the second player already."));
  EXPECT_TRUE(Line("Seat 6 is gone: nobody there to make the player."));
  // A held key gives no second order.
  Press("2");
  EXPECT_EQ(Press("K", 0, true), Took::Key);
  EXPECT_TRUE(orders_.empty());
}

TEST_F(PanelTest, AFollowersOpenPanelGivesNoOrders) {
  InRoom(Self::Guest);
  panel_.Seat(1, Sitter::Watcher);  // a follower is told no seats; were it told, still no order
  EXPECT_EQ(Press("F2"), Took::Key);
  EXPECT_TRUE(Line("F3: copy  F2 or Esc: back to the game"));
  for (const char* key : {"1", "Down", "P", "K"}) EXPECT_EQ(Press(key), Took::Key) << key;
  EXPECT_TRUE(orders_.empty());
  EXPECT_FALSE(Line("> seat"));
}

// ---- Keys ----

TEST_F(PanelTest, TakesEveryKeyButTheWindowsWhileOpenAndOnlyItsOwnWhileClosed) {
  struct Case {
    const char* name;
    unsigned mods;
    bool repeat;
    Took closed, open;
  };
  const Case cases[] = {
      {"F2", 0, false, Took::Key, Took::Key},    {"F2", 0, true, Took::Key, Took::Key},
      {"F3", 0, false, Took::Copy, Took::Copy},  {"F3", 0, true, Took::Key, Took::Key},
      {"A", 0, false, Took::No, Took::Key},      {"Return", 0, false, Took::No, Took::Key},
      {"Space", 0, true, Took::No, Took::Key},   {"F1", 0, false, Took::No, Took::Key},
      {"F5", 0, false, Took::No, Took::Key},     {"Up", 0, true, Took::No, Took::Key},
      {"Return", kModAlt, false, Took::No, Took::No},
      {"Keypad Enter", kModAlt, false, Took::No, Took::No},
      {"F11", 0, false, Took::No, Took::No},     {"F12", 0, false, Took::No, Took::No},
      {"F12", 0, true, Took::No, Took::No},      {"F5", kModCtrl, false, Took::No, Took::No},
  };
  // Not in a room (playing alone, or before the room is there) the panel takes nothing.
  for (const Case& c : cases) EXPECT_EQ(Press(c.name, c.mods, c.repeat), Took::No) << c.name;
  EXPECT_TRUE(Texts().empty());

  InRoom(Self::Host);
  for (const Case& c : cases) {
    ASSERT_FALSE(panel_.Open());
    const Took took = Press(c.name, c.mods, c.repeat);
    EXPECT_EQ(took, c.closed) << c.name << " closed";
    // F2 opened it: close it again.
    if (panel_.Open()) Press("F2");
  }
  Press("F2");
  for (const Case& c : cases) {
    ASSERT_TRUE(panel_.Open());
    EXPECT_EQ(Press(c.name, c.mods, c.repeat), c.open) << c.name << " open";
    if (!panel_.Open()) Press("F2");
  }
  EXPECT_EQ(Press("Escape"), Took::Key);
  EXPECT_FALSE(panel_.Open());
  EXPECT_EQ(Press("Escape"), Took::No);
  EXPECT_EQ(panel_.Copied(), "ABCDEFGH@relay.example");
}

// ---- The connection and its round trip ----

TEST_F(PanelTest, TheConnectionLineWithTheRoundTripAndItsAge) {
  InRoom(Self::Guest);
  Press("F2");
  EXPECT_EQ(ConnectionLine(), "Connected");
  EXPECT_TRUE(std::isinf(panel_.NextChange()));
  panel_.RoundTrip(84);
  EXPECT_EQ(ConnectionLine(), "Connected, round trip 84 ms");
  EXPECT_DOUBLE_EQ(panel_.NextChange(), RoomPanel::kRoundTripAgedSeconds);
  Pass(6.5);
  EXPECT_EQ(ConnectionLine(), "Connected, round trip 84 ms");
  EXPECT_DOUBLE_EQ(panel_.NextChange(), 0.5);
  Pass(0.5);
  EXPECT_EQ(ConnectionLine(), "Connected, round trip 84 ms (7 s ago)");
  // The age counts whole seconds: the line changes as the next one turns over.
  Pass(0.75);
  EXPECT_EQ(ConnectionLine(), "Connected, round trip 84 ms (7 s ago)");
  EXPECT_NEAR(panel_.NextChange(), 0.25, 1e-6);
  Pass(0.25);
  EXPECT_EQ(ConnectionLine(), "Connected, round trip 84 ms (8 s ago)");
  Pass(5);
  EXPECT_EQ(ConnectionLine(), "Connected, round trip 84 ms (13 s ago)");
  // A new one is fresh again; a closed panel shows no line to age.
  panel_.RoundTrip(91);
  EXPECT_EQ(ConnectionLine(), "Connected, round trip 91 ms");
  Press("F2");
  EXPECT_TRUE(std::isinf(panel_.NextChange()));
  Press("F2");

  // While the link or the host is away there is none, until the next one comes.
  panel_.Link(false);
  EXPECT_EQ(ConnectionLine(), "The connection is down: trying to get back");
  panel_.Link(true);
  EXPECT_EQ(ConnectionLine(), "Connected");
  panel_.RoundTrip(30);
  EXPECT_EQ(ConnectionLine(), "Connected, round trip 30 ms");
  panel_.HostState(false);
  EXPECT_EQ(ConnectionLine(), "The host is gone: waiting for it to come back");
  panel_.HostState(true);
  EXPECT_EQ(ConnectionLine(), "Connected");
  panel_.RoundTrip(40);
  EXPECT_EQ(ConnectionLine(), "Connected, round trip 40 ms");
}

}  // namespace
}  // namespace gloam::desktop
