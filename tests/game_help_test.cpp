// The help pages from the menu key "h".
#include <gtest/gtest.h>

#include <algorithm>

#include "game_scenario.h"

namespace gloam::testing {
namespace {

int Count(const std::vector<std::string>& story, const std::string& line) {
  return static_cast<int>(std::count(story.begin(), story.end(), line));
}

TEST(ShowHelp, ThreePagesEachUntilAKeyInPaletteA) {
  const GameRun run = RunGloamwick(Steps({ToMenu(), {"h", "<Esc>", "<Shift>", "z", "q"}}));
  ASSERT_EQ(run.status, 0);
  const std::vector<std::string> story = run.Story();
  EXPECT_TRUE(InOrder(story, {"poll h", "clear", "palette 1 31,0,0", "palette 15 63,63,63",
                              "load help1.gf1", "load help1.gf3", "keys wait <Esc>", "load help2.gf1",
                              "keys wait <Shift>", "load help3.gf1", "load help3.gf3", "keys wait z",
                              "load menu.gf1", "poll <Esc>", "load menu.gf1", "poll z", "load menu.gf1",
                              "keys poll q", "exit 0"}));
  // Already on the graphics screen: no switch, and nothing printed or sounded.
  EXPECT_EQ(Count(story, "screen graphics"), 1);
  EXPECT_TRUE(run.StoryOf("print ").size() == 1u);  // the sound question
  EXPECT_TRUE(run.Sweeps().empty());
}

TEST(ShowHelp, KeysThatTurnThePagesAreTheMenusNextKeys) {
  // h, h, h: the help pages come back at once, and twice more after that.
  {
    std::vector<std::string> steps = Steps({ToMenu(), {"h", "h", "h", "h"}});
    for (int i = 0; i < 9; ++i) steps.push_back("<Shift>");
    steps.push_back("q");
    const GameRun run = RunGloamwick(steps);
    ASSERT_EQ(run.status, 0);
    const std::vector<std::string> story = run.Story();
    EXPECT_EQ(Count(story, "load help1.gf1"), 4);
    EXPECT_EQ(Count(story, "poll h"), 4);
    EXPECT_TRUE(InOrder(story, {"keys wait h", "keys wait h", "keys wait h", "load menu.gf1", "poll h",
                                "load help1.gf1", "keys wait <Shift>", "keys poll q"}));
  }
  // x, q, x: x does nothing, q ends the program on the next pass, the last x is left.
  {
    const GameRun run = RunGloamwick(Steps({ToMenu(), {"h", "x", "q", "x"}}));
    ASSERT_EQ(run.status, 0);
    const std::vector<std::string> story = run.Story();
    EXPECT_TRUE(InOrder(story, {"keys wait x", "keys wait q", "keys wait x", "load menu.gf1", "poll x",
                                "load menu.gf1", "poll q", "exit 0"}));
    EXPECT_EQ(Count(story, "load help1.gf1"), 1);
    EXPECT_EQ(Count(story, "poll x"), 1);
  }
}

TEST(ShowHelp, ShiftTurnsAPageAndLeavesNothingForTheMenu) {
  const GameRun run = RunGloamwick(Steps({ToMenu(), {"h", "<Shift>", "<Shift>", "<Shift>", "q"}}));
  ASSERT_EQ(run.status, 0);
  const std::vector<std::string> story = run.Story();
  EXPECT_EQ(Count(story, "load help3.gf1"), 1);
  // The menu's first poll after the pages finds the buffer empty.
  EXPECT_TRUE(InOrder(story, {"load help3.gf3", "keys wait <Shift>", "load menu.gf1", "keys poll q", "exit 0"}));
}

TEST(ShowHelp, BringsPaletteABackAfterLastLimb) {
  const GameRun run = RunGloamwick(Steps(
      {ToMenu(), {"l", "Ann<Enter>", "Bob<Enter>", "1<Enter>", "<Shift>", "a", "h", "<Shift>", "<Shift>",
                  "<Shift>", "q"}}));
  ASSERT_EQ(run.status, 0);
  const std::vector<std::string> story = run.Story();
  EXPECT_TRUE(InOrder(story, {"palette 1 32,0,0", "load limb.gf1", "keys wait h", "load menu.gf1", "poll h",
                              "palette 1 31,0,0", "palette 13 63,0,63", "load help1.gf1", "load menu.gf1",
                              "keys poll q"}));
}

}  // namespace
}  // namespace gloam::testing
