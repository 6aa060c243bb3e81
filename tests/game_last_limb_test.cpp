// Ziz Uvez Eviz played headless from the menu key "l".
#include <gtest/gtest.h>

#include "game_scenario.h"

namespace gloam::testing {
namespace {

const std::string kWin = " has won! He took the last piece! (Better wash your hands now:)";

std::vector<std::string> Start(const std::string& size) {
  return Steps({ToMenu(), {"l", "Ann<Enter>", "Bob<Enter>", size + "<Enter>", "<Shift>"}});
}

std::string Flesh(const std::string& amount) { return "print 15,21,10 " + amount; }

TEST(LastLimb, NameScreenAsksTheSizeAndBobCutsFirst) {
  const GameRun run = RunGloamwick(Steps({Start("3"), {"<Esc>", "q"}}));
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(InOrder(run.Story(),
                      {"print 1,1,7 Ziz Uvez Eviz", "input Bob", "print 6,1,7 Enter size of victim:",
                       "input 3", "print 8,1,7 Sharpen your knife, spare not even wife!",
                       "print 9,1,7 Anemic or not, last piece brings you lot",
                       "print 10,1,7 Battle is fought, loser is slot!", "keys wait <Shift>",
                       "load limb.gf1", "sweep 300..250 x51", "print 1,1,4 Current Player:",
                       "print 1,16,4 Bob", "print 9,1,12 Selection:", "print 10,1,2 A) 1 piece",
                       "print 11,1,3 B) 2 pieces", "print 12,1,5 C) 3 pieces",
                       "print 15,10,10 Flesh left:", Flesh(" 3 "), "poll <Esc>", "clear",
                       "load menu.gf1", "keys poll q"}));
}

struct SizeCase {
  const char* name;
  std::string size;
  std::vector<std::string> cuts;  // one poll step each
  std::vector<std::string> fleshShown;
  std::string winner;
  int colour;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class LastLimbWin : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LastLimbWin, WinnerTakesTheLastPiece) {
  const SizeCase& c = GetParam();
  const GameRun run = RunGloamwick(Steps({Start(c.size), c.cuts, {"q"}}));
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> expected;
  for (const std::string& flesh : c.fleshShown) expected.push_back(Flesh(flesh));
  const std::string colour = std::to_string(c.colour);
  // The win sweep comes before the win lines; the line says 0 whatever is left.
  expected.insert(expected.end(),
                  {"sweep 300..250 x51", "print 15,10,10 Flesh left:", Flesh(" 0 "),
                   "print 14,3," + colour + " " + c.winner,
                   "print 14," + std::to_string(3 + c.winner.size()) + "," + colour + " " + kWin,
                   "keys wait q", "clear", "load menu.gf1", "poll q", "exit 0"});
  EXPECT_TRUE(InOrder(run.Story(), expected));
  EXPECT_EQ(run.StoryOf("print 15,10,10 Flesh left:").size(), c.fleshShown.size() + 1);
  // One sweep a turn and one at the win.
  EXPECT_EQ(run.Sweeps(), std::vector<std::string>(c.fleshShown.size() + 1, "300..250 x51"));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LastLimbWin,
    ::testing::Values(
        // "c" leaves exactly 1, no win; capitals and other keys do nothing.
        SizeCase{"Four", "4", {"ABCx!c", "a"}, {" 4 ", " 1 "}, "Ann", 11},
        SizeCase{"One", "1", {"b"}, {" 1 "}, "Bob", 4},
        SizeCase{"Empty", "", {"a"}, {" 0 "}, "Bob", 4},
        SizeCase{"Negative", "-3", {"c"}, {"-3 "}, "Bob", 4},
        SizeCase{"FiveAndAHalf", "5.5", {"a", "a", "a", "a", "a"},
                 {" 5.5 ", " 4.5 ", " 3.5 ", " 2.5 ", " 1.5 "}, "Bob", 4},
        // Cutting more than is left wins too.
        SizeCase{"TwoCutThree", "2", {"c"}, {" 2 "}, "Bob", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LastLimb, HugeVictimsOutlastTheCuts) {
  // 2^25: a single piece is lost in the rounding; 10^8: so are all three.
  struct Case {
    std::string size;
    std::string key;
    std::string shown;
  };
  for (const Case& c : {Case{"33554432", "a", " 3.355443E+07 "}, Case{"1E8", "c", " 1E+08 "}}) {
    SCOPED_TRACE(c.size);
    const GameRun run = RunGloamwick(Steps({Start(c.size), {c.key, c.key, c.key, "<Esc>", "q"}}));
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.StoryOf("print 15,21,10 "), std::vector<std::string>(4, Flesh(c.shown)));
    EXPECT_TRUE(run.StoryOf("print 14,").empty()) << "nobody wins";
  }
}

TEST(LastLimb, KeyEndingTheNameScreenIsTheFirstPoll) {
  // "c" at the wait is already Bob's first cut; Escape there leaves.
  {
    const GameRun run = RunGloamwick(Steps({ToMenu(), {"l", "Ann<Enter>", "Bob<Enter>", "2<Enter>", "c", "q"}}));
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(InOrder(run.Story(), {"keys wait c", "sweep 300..250 x51", Flesh(" 2 "), "poll c",
                                      "sweep 300..250 x51", "print 14,3,4 Bob", "keys wait q"}));
  }
  {
    const GameRun run =
        RunGloamwick(Steps({ToMenu(), {"l", "Ann<Enter>", "Bob<Enter>", "2<Enter>", "<Esc>", "q"}}));
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(InOrder(run.Story(), {"keys wait <Esc>", Flesh(" 2 "), "poll <Esc>", "clear",
                                      "load menu.gf1", "keys poll q"}));
  }
}

TEST(LastLimb, LeavesPaletteBForTheMenu) {
  const GameRun run = RunGloamwick(Steps({Start("1"), {"a", "q"}}));
  ASSERT_EQ(run.status, 0);
  const std::vector<std::string> story = run.Story();
  EXPECT_TRUE(InOrder(story, {"load limb.gf1", "keys wait q", "load menu.gf1", "poll q"}));
  // The last palette set before that menu is game palette B, and no switch of screen
  // has brought the standard one back.
  std::string lastEntry1, lastEntry13;
  bool switched = false;
  for (const std::string& line : story) {
    if (line.starts_with("palette 1 ")) lastEntry1 = line;
    if (line.starts_with("palette 13 ")) lastEntry13 = line;
    if (line == "screen graphics") switched = true;
    if (line == "keys wait q") switched = false;
    if (line == "poll q") break;
  }
  EXPECT_EQ(lastEntry1, "palette 1 32,0,0");
  EXPECT_EQ(lastEntry13, "palette 13 47,31,31");
  EXPECT_FALSE(switched);
}

}  // namespace
}  // namespace gloam::testing

namespace gloam::testing {
namespace {

TEST(LastLimb, WithACardTheWavesPlayAndTheSpeakerIsSilent) {
  // The intro's three sounds each poll once; "x" is dropped there and "l" is left for
  // the menu. Escape at the name screen only cuts the first "butch.dat" short, and
  // the sound after the win lines polls before the wait begins.
  const GameRun run = RunGloamwickWithSounds(
      {"y", "x", "x", "xl", "@line Ann<Enter>", "@line Bob<Enter>", "@line 1<Enter>", "@wait <Esc>", "a", "@wait q"});
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(InOrder(run.Story(), {"poll l", "load limb.gf1", "open butch.dat", "poll <Esc>",
                                    "print 1,16,4 Bob", "poll a", "print 14,3,4 Bob", "open worse.dat",
                                    "keys wait q", "poll q", "exit 0"}));
  EXPECT_TRUE(run.Sweeps().empty());
}

}  // namespace
}  // namespace gloam::testing
