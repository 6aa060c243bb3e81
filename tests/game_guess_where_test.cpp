// Zaroz Avova played headless from the menu key "g".
#include <gtest/gtest.h>

#include <algorithm>

#include "game_scenario.h"

namespace gloam::testing {
namespace {

const std::string kDeath = " is dead! He couldn't make it to the right room!";

std::vector<std::string> Guesses(std::initializer_list<std::string> answers) {
  std::vector<std::string> steps;
  for (const std::string& answer : answers) steps.push_back(answer + "<Enter>");
  return steps;
}

std::vector<std::string> Start() { return Steps({ToMenu(), {"g"}, Names("Ann", "Bob")}); }

// Eight wrong guesses, alternating Ann and Bob: both die.
std::vector<std::string> FullCourse() {
  return Steps({Start(), Guesses({"101", "-1", "250", "-2", "50.5", "-3", "103", "-4"}), {"q"}});
}

// The same keys up to the room draw give the same room.
int RevealedRoom() {
  const GameRun run = RunGloamwick(FullCourse());
  for (const std::string& line : run.StoryOf("print 13,20,13 ")) return std::stoi(line.substr(15));
  ADD_FAILURE() << "room not revealed";
  return 0;
}

TEST(GuessWhere, FullCourseBothDieAndTheRoomIsRevealed) {
  const GameRun run = RunGloamwick(FullCourse());
  ASSERT_EQ(run.status, 0);
  const std::vector<std::string> story = run.Story();
  const int room = RevealedRoom();
  ASSERT_GE(room, 1);
  ASSERT_LE(room, 100);
  const std::string hint50 = room < 50.5 ? "No! Smaller room nmb." : "No!  Bigger room nmb.";
  EXPECT_TRUE(InOrder(
      story,
      {"load guess.gf1", "sweep 200..160 x41", "print 1,16,11 Ann", "print 2,1,11 Tries left:",
       "print 2,12,11  4 ", "print 10,1,12 Which room do you choose? ", "input 101",
       "print 11,1,2 No! Smaller room nmb.", "sweep 200..160 x41", "print 1,16,4 Bob",
       "print 2,1,4 Tries left:", "print 2,12,4  4 ", "input -1", "print 11,1,2 No!  Bigger room nmb.",
       "print 2,12,11  3 ", "input 250", "print 2,12,4  3 ", "input -2", "print 2,12,11  2 ",
       "input 50.5", "print 11,1,2 " + hint50, "print 2,12,4  2 ", "input -3", "print 2,12,11  1 ",
       "input 103",
       // Ann is out of tries: her death takes a pass of its own, and Bob still has his fourth.
       "sweep 200..160 x41", "print 12,1,11 Ann", "print 12,4,11 " + kDeath, "sweep 200..160 x41",
       "print 1,16,4 Bob", "print 2,12,4  1 ", "input -4", "sweep 200..160 x41", "print 12,1,4 Bob",
       "print 12,4,4 " + kDeath, "print 13,1,13 The right room was ",
       "print 13,20,13  " + std::to_string(room) + " ", "print 13,24,13 !!!", "keys wait q", "clear",
       "load menu.gf1", "poll q", "exit 0"}));
  // Eight turns and two deaths, a sweep each; "Tries left:" never shows 0.
  EXPECT_EQ(run.Sweeps(), std::vector<std::string>(10, "200..160 x41"));
  EXPECT_TRUE(run.StoryOf("print 2,12,11  0").empty());
}

TEST(GuessWhere, RightRoomOnTheFourthTry) {
  const int room = RevealedRoom();
  const std::string r = std::to_string(room);
  struct Case {
    std::vector<std::string> guesses;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {Guesses({"101", "-1", "102", "-2", "103", "-3", r}),
       {"input " + r, "print 12,1,11 Ann", "print 12,4,11  has won! He found the right room in",
        "print 12,40,11  4 ", "print 12,43,11 tries!", "keys wait q"}},
      // After Ann's death Bob's fourth try wins, over her death line on row 12.
      {Guesses({"101", "-1", "102", "-2", "103", "-3", "104", r}),
       {"print 12,1,11 Ann", "print 12,4,11 " + kDeath, "input " + r, "print 12,1,4 Bob",
        "print 12,4,4  has won! He found the right room in", "print 12,40,4  4 ", "keys wait q"}},
  };
  for (const Case& c : cases) {
    const GameRun run = RunGloamwick(Steps({Start(), c.guesses, {"q"}}));
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(InOrder(run.Story(), c.expected));
    EXPECT_TRUE(run.StoryOf("print 13,").empty()) << "no room revealed after a win";
  }
}

TEST(GuessWhere, ZeroOrAnEmptyAnswerLeavesAtOnce) {
  for (const char* answer : {"0", "", "0.0", "-0"}) {
    SCOPED_TRACE(answer);
    const GameRun run = RunGloamwick(Steps({Start(), Guesses({answer}), {"q"}}));
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(InOrder(run.Story(), {std::string("input ") + answer, "clear", "load menu.gf1",
                                      "keys poll q", "exit 0"}));
    EXPECT_TRUE(run.StoryOf("print 11,").empty());
  }
}

TEST(GuessWhere, KeyEndingTheNameScreenStartsTheFirstAnswer) {
  // Enter there is an empty first answer: the game is over at once.
  {
    const GameRun run = RunGloamwick(Steps({ToMenu(), {"g", "Ann<Enter>", "Bob<Enter>", "<Enter>", "q"}}));
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(InOrder(run.Story(), {"keys wait <Enter>", "sweep 200..160 x41",
                                      "print 10,1,12 Which room do you choose? ", "input ", "clear",
                                      "keys poll q"}));
  }
  // "1" there and "01" typed after it: the answer is 101.
  {
    const GameRun run =
        RunGloamwick(Steps({ToMenu(), {"g", "Ann<Enter>", "Bob<Enter>", "1", "01<Enter>", "0<Enter>", "q"}}));
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(InOrder(run.Story(), {"keys wait 1", "input 101", "print 11,1,2 No! Smaller room nmb.",
                                      "input 0", "clear"}));
  }
}

}  // namespace
}  // namespace gloam::testing

namespace gloam::testing {
namespace {

TEST(GuessWhere, WithACardAnnsDeathLaughsBetweenTwoScreams) {
  // Each sound polls once before its block; the answers wait for the room prompt.
  std::vector<std::string> steps = {"y", "x", "x", "xg", "@line Ann<Enter>", "@line Bob<Enter>",
                                    "@wait <Shift>"};
  for (const char* answer : {"101", "-1", "102", "-2", "103", "-3", "104", "0"}) {
    steps.push_back(std::string("@line ") + answer + "<Enter>");
  }
  steps.push_back("q");
  const GameRun run = RunGloamwickWithSounds(steps);
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(InOrder(run.Story(), {"input 104", "open scream.dat", "print 12,1,11 Ann", "open hah.dat",
                                    "open scream.dat", "print 1,16,4 Bob", "input 0", "clear",
                                    "keys poll q", "exit 0"}));
  EXPECT_TRUE(run.Sweeps().empty());
  EXPECT_TRUE(run.StoryOf("open worse.dat").empty());
}

}  // namespace
}  // namespace gloam::testing
