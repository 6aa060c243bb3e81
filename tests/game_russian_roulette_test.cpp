// Russian Roulette played headless from the menu key "r".
#include <gtest/gtest.h>

#include "game_scenario.h"

namespace gloam::testing {
namespace {

const std::string kDeath = " is dead! Brains are splattered all over the room!";

std::vector<std::string> Start() { return Steps({ToMenu(), {"r", "Ann<Enter>", "Bob<Enter>"}}); }

// The chamber the counter stopped on at each spin.
std::vector<int> Spins(const GameRun& run) {
  std::vector<int> spins;
  std::string last;
  for (const std::string& line : run.Story()) {
    if (line.starts_with("print 10,19,2 ")) last = line.substr(14);
    if (line == "poll <Space>") spins.push_back(std::stoi(last));
  }
  return spins;
}

// Two safe turns: a fractional chamber is taken but never hit. The same keys up to
// the first spin give the same spins.
GameRun TwoSafeTurns() {
  return RunGloamwick(Steps({Start(), {"<Shift>", "2.5<Enter>", "<Space>", "2.5<Enter>", "<Space>",
                                       "2.5<Enter>", "<Esc>", "q"}}));
}

TEST(RussianRoulette, BulletAskedAgainOutOfRangeAndAtEveryTurn) {
  // Enter at the name screen is the first answer: empty, so 0, asked again.
  const GameRun run = RunGloamwick(Steps({Start(), {"<Enter>", "0<Enter>", "7<Enter>", "2.5<Enter>", "<Space>",
                                                "6<Enter>", "x", "<Esc>", "q"}}));
  ASSERT_EQ(run.status, 0);
  const std::vector<std::string> story = run.Story();
  EXPECT_TRUE(InOrder(
      story,
      {"load roulette.gf1", "sweep 200..160 x41", "print 1,1,11 Current Player:", "print 1,16,11 Ann",
       "print 2,1,4 Place bullet where,", "print 2,20,4 Bob", "print 2,23,4 ?", "input ",
       "print 2,1,4 Place bullet where,", "input 0", "print 2,1,4 Place bullet where,", "input 7",
       "print 2,1,4 Place bullet where,", "input 2.5", "print 10,10,2 Spin bar:", "poll <Space>",
       // 2.5 can never be hit: Bob's turn, Ann places the bullet.
       "sweep 200..160 x41", "print 1,16,4 Bob", "print 2,1,11 Place bullet where,", "print 2,20,11 Ann",
       "input 6", "print 10,10,2 Spin bar:", "poll x", "print 10,10,2 Spin bar:", "poll <Esc>", "clear",
       "load menu.gf1", "keys poll q", "exit 0"}));
  EXPECT_EQ(run.StoryOf("print 2,1,4 Place bullet where,").size(), 4u);
  EXPECT_TRUE(run.StoryOf("print 12,").empty()) << "nobody died";
  EXPECT_EQ(run.Sweeps().size(), 2u);
}

TEST(RussianRoulette, TheCounterStoppingOnTheBulletKills) {
  const std::vector<int> spins = Spins(TwoSafeTurns());
  ASSERT_EQ(spins.size(), 2u);
  for (int spin : spins) {
    EXPECT_GE(spin, 1);
    EXPECT_LE(spin, 6);
  }
  struct Case {
    std::vector<std::string> turns;
    std::string dead;
    int colour;
  };
  const Case cases[] = {
      {{std::to_string(spins[0]) + "<Enter>", "<Space>"}, "Ann", 11},
      {{"2.5<Enter>", "<Space>", std::to_string(spins[1]) + "<Enter>", "<Space>"}, "Bob", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dead);
    const GameRun run = RunGloamwick(Steps({Start(), {"<Shift>"}, c.turns, {"q"}}));
    ASSERT_EQ(run.status, 0);
    const std::string colour = std::to_string(c.colour);
    // Silent without a card, but the line waits for a key, which the menu then reads.
    EXPECT_TRUE(InOrder(run.Story(), {"poll <Space>", "print 12,1," + colour + " " + c.dead,
                                      "print 12,4," + colour + " " + kDeath, "keys wait q", "clear",
                                      "load menu.gf1", "poll q", "exit 0"}));
    EXPECT_EQ(run.Sweeps().size(), c.turns.size() / 2);
  }
}

}  // namespace
}  // namespace gloam::testing
