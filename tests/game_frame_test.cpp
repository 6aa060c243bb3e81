// The frame every game shares: name screen, picture, turn sound, status line, leaving.
#include <gtest/gtest.h>

#include "game_scenario.h"
#include "games/game_frame.h"

namespace gloam::testing {
namespace {

// Runs the four games through the steps they have in common, one FrameCase each: the names, the
// verses, the wait for a key, the pictures, the first sweep and status line, and the way back to
// the menu. The test turns a case's fields into both the keys to type and the story lines to
// expect, so a field that is wrong can fail far from its cause. Two further tests cover whose turn
// a counter means and how unusual names are printed.
struct FrameCase {
  const char* name;
  std::string menuKey;
  std::string title;
  std::vector<std::string> verses;
  std::vector<std::string> extraInput;  // keys between the names and the wait
  std::vector<std::string> leave;       // the quickest way out
  std::string pictureSet;
  std::string paletteEntry1;
  std::string sweep;
  std::string firstColour;
  std::string firstPlayer;
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class GameFrame : public ::testing::TestWithParam<FrameCase> {};

// The steps have to follow the screen: extraInput is asked for before the wait that Shift ends,
// and leave is typed once the game has begun. The last "q" is for the menu.
TEST_P(GameFrame, NameScreenPictureSweepAndFirstStatusLine) {
  const FrameCase& c = GetParam();
  const GameRun run = RunGloamwick(Steps({ToMenu(), {c.menuKey, "Ann<Enter>", "Bob<Enter>"}, c.extraInput,
                                      {"<Shift>"}, c.leave, {"q"}}));
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> expected = {"poll " + c.menuKey, "clear", "screen text", "print 1,1,7 " + c.title,
                                       "print 2,1,7 Enter name, player 1:", "print 3,1,7 ? ", "input Ann",
                                       "print 4,1,7 Enter name, player 2:", "input Bob"};
  // Verses start on row 6, below the two name prompts. A game with a question of its own pushes
  // them down two rows, so LastLimb's three verses stand on rows 8 to 10.
  int row = 6 + static_cast<int>(c.extraInput.empty() ? 0 : 2);
  for (const std::string& verse : c.verses) expected.push_back("print " + std::to_string(row++) + ",1,7 " + verse);
  expected.insert(expected.end(),
                  {"keys wait <Shift>", "clear", "screen graphics", "palette 1 " + c.paletteEntry1,
                   "load " + c.pictureSet + ".gf1", "load " + c.pictureSet + ".gf2",
                   "load " + c.pictureSet + ".gf3", "sweep " + c.sweep,
                   "print 1,1," + c.firstColour + " Current Player:",
                   "print 1,16," + c.firstColour + " " + c.firstPlayer, "clear", "load menu.gf1",
                   "keys poll q", "exit 0"});
  EXPECT_TRUE(InOrder(run.Story(), expected));
}

// Sweep counts include both ends: 300 down to 250 is 51 steps, 200 down to 160 is 41. LastLimb,
// given 9 as its extra input, is the one case here that opens with Bob and colour 4.
INSTANTIATE_TEST_SUITE_P(
    Games, GameFrame,
    ::testing::Values(
        FrameCase{"CryptTacToe", "c", "Vevad Ere Dez",
                  {"The one who loses, loses life!!", "Only one will prevail!! BWAHAHAHAHAHAHAHAH!!! "},
                  {}, {"q<Enter>"}, "crypt", "31,0,0", "300..340 x41", "11", "Ann"},
        FrameCase{"GuessWhere", "g", "Zaroz Avova",
                  {"Run run, you can't hide", "Find the room and save your pride",
                   "Save your pride and save your life", "Times seventh and eight, death won't be late!"},
                  {}, {"0<Enter>"}, "guess", "31,0,0", "200..160 x41", "11", "Ann"},
        FrameCase{"LastLimb", "l", "Ziz Uvez Eviz",
                  {"Sharpen your knife, spare not even wife!", "Anemic or not, last piece brings you lot",
                   "Battle is fought, loser is slot!"},
                  {"9<Enter>"}, {"<Esc>"}, "limb", "32,0,0", "300..250 x51", "4", "Bob"},
        FrameCase{"RussianRoulette", "r", "Russian Roulette",
                  {"Can you take your own life", "Gun pierces through your mind",
                   "Creating vertex and breaking spine", "5 or 1, what shall it be???"},
                  {}, {"1<Enter>", "<Esc>"}, "roulette", "32,0,0", "200..160 x41", "11", "Ann"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GameFrame, CurrentPlayerFollowsTheCountersParity) {
  // Even counters are player 1's; the remainder keeps the sign, so -1 is player 2's.
  EXPECT_EQ(CurrentPlayer(0), 1);
  EXPECT_EQ(CurrentPlayer(1), 2);
  EXPECT_EQ(CurrentPlayer(8), 1);
  // In C++ -1 % 2 is -1, so a check for a remainder of 1 would give this counter to player 1.
  EXPECT_EQ(CurrentPlayer(-1), 2);
}

TEST(GameFrame, EmptyAndOverlongNames) {
  // An empty name leaves "Current Player:" alone; a name of 70 characters does not fit
  // after it and stands on row 2, where blanking row 1 does not reach it.
  const std::string longName(70, 'W');
  // From column 16, 70 characters would run to column 85 of an 80-column row. Shift ends the name
  // screen without leaving a character in the first field, so "a1" arrives whole and the turn
  // passes to the player with the long name.
  const GameRun run = RunGloamwick(
      Steps({ToMenu(), {"c", "<Enter>", longName + "<Enter>", "<Shift>", "a1<Enter>", "q<Enter>", "q"}}));
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(InOrder(run.Story(), {"input ", "input " + longName, "print 1,1,11 Current Player:",
                                    "input a1", "print 1,1,11 " + std::string(80, ' '),
                                    "print 1,1,4 Current Player:", "print 2,1,4 " + longName, "input q"}));
}

}  // namespace
}  // namespace gloam::testing
