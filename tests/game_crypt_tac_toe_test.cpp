// Vevad Ere Dez played headless from the menu key "c".
#include <gtest/gtest.h>

#include <algorithm>

#include "game_scenario.h"

namespace gloam::testing {
namespace {

// Plays whole games on the three-by-three board with scripted keys and checks each run by its
// story, a list of text lines for pictures, prints, inputs, circles, sweeps and keys. A script
// goes to the menu, picks "c", gives two names, types fields and ends with a "q" that leaves the
// menu. InOrder looks for the expected lines in sequence and lets other lines stand between them,
// so totals such as circles and sweeps are counted apart. Keys are used up in order: one too many
// or too few shifts the input after it to the wrong prompt.
const std::string kBlankRow(80, ' ');

// Makes each field a step of its own that ends in Enter, so "b2" becomes "b2<Enter>" and answers
// one field prompt.
std::vector<std::string> Moves(std::initializer_list<const char*> fields) {
  std::vector<std::string> steps;
  for (const char* field : fields) steps.push_back(std::string(field) + "<Enter>");
  return steps;
}

// Compares whole lines, unlike StoryOf, which is handed just the start of a line such as "circle
// ". A different colour or position in the text therefore does not count.
int Count(const std::vector<std::string>& story, const std::string& line) {
  return static_cast<int>(std::count(story.begin(), story.end(), line));
}

// Ann's b2 draws a disc as 30 circles about 250,200, with radii from 1 to 30 in her colour 11. The
// list names the first and the last circle, and the count below it covers those between.
TEST(CryptTacToe, GridLabelsAndDiscsOnThePicture) {
  const GameRun run = RunGloamwick(Steps({ToMenu(), {"c"}, Names("Ann", "Bob"), Moves({"b2", "q"}), {"q"}}));
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(InOrder(run.Story(),
                      {"load crypt.gf1", "load crypt.gf3", "line 100,150,400,150,15",
                       "line 100,250,400,250,15", "line 200,100,200,300,15",
                       "line 300,100,300,300,15", "print 5,20,6 A", "print 5,32,6 B", "print 5,45,6 C",
                       "print 7,10,5 1", "print 13,10,5 2", "print 18,10,5 3", "sweep 300..340 x41",
                       "print 1,1,5 " + kBlankRow, "print 1,1,11 Current Player:", "print 1,16,11 Ann",
                       "print 25,1,9 Enter field:", "input b2", "circle 250,200,1,11",
                       "circle 250,200,30,11"}));
  EXPECT_EQ(static_cast<int>(run.StoryOf("circle ").size()), 30);
}

// The moves alternate from Ann, so the first, third and fifth are hers. The winner and colour must
// agree with that order: 11 goes with player 1 and 4 with player 2.
struct WinCase {
  const char* name;
  std::vector<std::string> moves;
  std::string winner;
  int colour;
};
// GoogleTest finds this by its name and argument type, in the namespace of WinCase, and prints the
// case's name in messages where it would otherwise dump the bytes of the struct.
void PrintTo(const WinCase& c, std::ostream* os) { *os << c.name; }

class CryptTacToeWin : public ::testing::TestWithParam<WinCase> {};

// The win shows up at the start of the turn after the winning move, so a sweep stands between the
// last input and the announcement. One "q" serves twice: it is typed at the wait ("keys wait q")
// and then read by the menu ("poll q") without being typed again.
TEST_P(CryptTacToeWin, AnnouncedAfterOneMoreTurnSoundAndTheKeyGoesToTheMenu) {
  const WinCase& c = GetParam();
  std::vector<std::string> steps = Steps({ToMenu(), {"c"}, Names("Ann", "Bob")});
  // Moves takes a braced list and cannot be given a vector, so the Enter is added here by hand.
  for (const std::string& field : c.moves) steps.push_back(field + "<Enter>");
  // The key that ends the last wait is the menu's next key.
  steps.push_back("q");
  const GameRun run = RunGloamwick(steps);
  ASSERT_EQ(run.status, 0);
  const std::vector<std::string> story = run.Story();
  const std::string colour = std::to_string(c.colour);
  EXPECT_TRUE(InOrder(story, {"input " + c.moves.back(), "sweep 300..340 x41",
                              "print 1,1," + colour + " " + kBlankRow,
                              "print 25,1," + colour + " The winner is: ",
                              "print 25,16," + colour + " " + c.winner, "keys wait q", "clear",
                              "load menu.gf1", "poll q", "exit 0"}));
  // A sweep before every move and one more before the win is found.
  EXPECT_EQ(run.Sweeps().size(), c.moves.size() + 1);
  // The count above takes in sweeps of any range and this one just 300..340, so the two together
  // rule out a sweep of another range. Five moves, as in Player1TopRow, give six of each.
  EXPECT_EQ(Count(story, "sweep 300..340 x41"), static_cast<int>(c.moves.size() + 1));
}

// The last case fills all nine cells, and c3 completes the diagonal a1, b2, c3 at the same moment.
// A draw test made first would ask for another game instead of naming Ann.
INSTANTIATE_TEST_SUITE_P(
    Games, CryptTacToeWin,
    ::testing::Values(WinCase{"Player1TopRow", {"a1", "a2", "b1", "b2", "c1"}, "Ann", 11},
                      WinCase{"Player2MiddleColumn", {"a1", "b1", "a2", "b2", "c3", "b3"}, "Bob", 4},
                      // The win test comes before the draw test.
                      WinCase{"Player1OnTheNinthMove",
                              {"a1", "b1", "c1", "a2", "b2", "c2", "b3", "a3", "c3"},
                              "Ann",
                              11}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused field costs nothing but a sweep: the status line comes back in colour 4 with Bob's
// name. "Q" is refused although "q" quits, and "a1 " is not trimmed to a1.
TEST(CryptTacToe, RefusedFieldsGiveTheTurnBack) {
  // Bob tries capitals, a trailing blank, "Q", an empty line and Ann's cell.
  const GameRun run = RunGloamwick(Steps({ToMenu(), {"c"}, Names("Ann", "Bob"),
                                      {"a1<Enter>", "A1<Enter>", "a1 <Enter>", "Q<Enter>", "<Enter>",
                                       "a1<Enter>", "b1<Enter>", "q<Enter>"},
                                      {"q"}}));
  ASSERT_EQ(run.status, 0);
  const std::vector<std::string> story = run.Story();
  std::vector<std::string> expected = {"input a1"};
  // These must stand in the order in which they are typed above, because InOrder reads the five
  // lines of each refusal as one long sequence.
  for (const char* refused : {"A1", "a1 ", "Q", "", "a1"}) {
    for (const std::string& line :
         {std::string("print 1,1,4 Current Player:"), std::string("print 1,16,4 Bob"),
          std::string("input ") + refused, std::string("print 26,1,9 Invalid field!"),
          std::string("sweep 300..340 x41")}) {
      expected.push_back(line);
    }
  }
  expected.insert(expected.end(), {"print 1,16,4 Bob", "input b1", "circle 250,110,30,4",
                                   "print 1,16,11 Ann", "input q", "clear", "load menu.gf1", "keys poll q"});
  EXPECT_TRUE(InOrder(story, expected));
  EXPECT_EQ(Count(story, "print 26,1,9 Invalid field!"), 5);
  // Only the two accepted moves drew discs.
  EXPECT_EQ(run.StoryOf("circle ").size(), 60u);
}

TEST(CryptTacToe, ZeroAndQLeaveAtOnce) {
  for (const char* quit : {"0", "q"}) {
    SCOPED_TRACE(quit);
    const GameRun run = RunGloamwick(Steps({ToMenu(), {"c"}, Names("Ann", "Bob"), Moves({quit}), {"q"}}));
    ASSERT_EQ(run.status, 0);
    // No wait: the menu's poll is the next place a key is typed.
    EXPECT_TRUE(InOrder(run.Story(), {std::string("input ") + quit, "clear", "load menu.gf1",
                                      "load menu.gf3", "keys poll q", "exit 0"}));
    const std::vector<std::string> story = run.Story();
    // The name screen has a wait of its own earlier in the story, so the search for waits has to
    // start at the quitting input. Were that input missing, the range would be empty and none_of
    // true; the InOrder check above catches that case.
    const auto quitAt = std::find(story.begin(), story.end(), std::string("input ") + quit);
    EXPECT_TRUE(std::none_of(quitAt, story.end(),
                             [](const std::string& line) { return line.starts_with("keys wait"); }));
  }
}

// These scripts spell the names out instead of calling Names, because the key that ends the name
// screen is the thing under test.
TEST(CryptTacToe, KeyEndingTheNameScreenIsTheFirstCharacterOfTheFirstField) {
  // Enter at the name screen: an empty field at once.
  {
    const GameRun run = RunGloamwick(
        Steps({ToMenu(), {"c", "Ann<Enter>", "Bob<Enter>", "<Enter>"}, Moves({"q"}), {"q"}}));
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(InOrder(run.Story(), {"keys wait <Enter>", "sweep 300..340 x41", "input ",
                                      "print 26,1,9 Invalid field!", "input q"}));
  }
  // "a" there stands already typed after "Enter field:".
  {
    const GameRun run = RunGloamwick(
        Steps({ToMenu(), {"c", "Ann<Enter>", "Bob<Enter>", "a", "1<Enter>"}, Moves({"q"}), {"q"}}));
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(InOrder(run.Story(), {"keys wait a", "input a1", "circle 160,110,30,11", "input q"}));
  }
}

// Ann gets a1, c1, b2, c2 and b3, Bob b1, a2, a3 and c3. Both diagonals and every row and column
// hold discs of both players, so the ninth move ends in a draw.
const std::vector<std::string> kDrawMoves = {"a1", "b1", "c1", "a2", "b2", "a3", "c2", "c3", "b3"};

// Stops with the question of another game still open; the caller's next step is the answer.
std::vector<std::string> DrawGame() {
  std::vector<std::string> steps = Steps({ToMenu(), {"c"}, Names("Ann", "Bob")});
  for (const std::string& field : kDrawMoves) steps.push_back(field + "<Enter>");
  return steps;
}

TEST(CryptTacToe, DrawAnsweredNLeavesAtOnce) {
  const GameRun run = RunGloamwick(Steps({DrawGame(), {"n<Enter>", "q"}}));
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(InOrder(run.Story(), {"input b3", "sweep 300..340 x41", "print 1,1,11 " + kBlankRow,
                                    "print 2,1,11 Nobody won, play again?", "input n", "clear",
                                    "load menu.gf1", "keys poll q"}));
}

// A capital "Y" is not a yes and hands the turn to Bob just as "x" does. The question comes back
// in colour 9, that of the refusal, where it was 11 at first. The circles stay at nine discs of
// 30, since a1 is refused.
TEST(CryptTacToe, DrawAnsweredOtherwisePlaysOnWithAFullBoard) {
  // "x": Bob's turn with nothing left to take; a refused field asks the question again.
  const GameRun run = RunGloamwick(Steps({DrawGame(), {"x<Enter>", "a1<Enter>", "Y<Enter>", "q<Enter>", "q"}}));
  ASSERT_EQ(run.status, 0);
  const std::vector<std::string> story = run.Story();
  EXPECT_TRUE(InOrder(story, {"print 2,1,11 Nobody won, play again?", "input x", "print 1,1,4 Current Player:",
                              "print 1,16,4 Bob", "input a1", "print 26,1,9 Invalid field!",
                              "sweep 300..340 x41", "print 2,1,9 Nobody won, play again?", "input Y",
                              "print 1,16,4 Bob", "input q", "clear", "load menu.gf1"}));
  EXPECT_EQ(run.StoryOf("circle ").size(), 9u * 30u);
}

// Blanks around the "y" are accepted here, though a field with a trailing blank is refused. Nine
// discs from the drawn game and one from the new game make 300 circles.
TEST(CryptTacToe, DrawAnsweredYStartsAFreshGame) {
  const GameRun run = RunGloamwick(
      Steps({DrawGame(), {" y <Enter>"}, Names("Cat", "Dan"), Moves({"b2", "q"}), {"q"}}));
  ASSERT_EQ(run.status, 0);
  const std::vector<std::string> story = run.Story();
  EXPECT_TRUE(InOrder(story, {"input  y ", "clear", "screen text", "print 1,1,7 Vevad Ere Dez",
                              "input Cat", "input Dan", "screen graphics", "load crypt.gf1",
                              "print 1,16,11 Cat", "input b2", "circle 250,200,30,11", "print 1,16,4 Dan",
                              "input q"}));
  // The board is empty again: b2 was taken in the first game and is a move now.
  EXPECT_EQ(run.StoryOf("circle ").size(), 10u * 30u);
}

}  // namespace
}  // namespace gloam::testing
