// What a screen reader is told: headless runs with --speech-out, one phrase a line,
// for a visit of each game; and the narrator changes nothing of the run it hears.
#include <gtest/gtest.h>

#include <fstream>

#include "game_scenario.h"
#include "machine/speech.h"
#include "test_pictures.h"

namespace gloam::testing {
namespace {

// Runs the program with a script of keys and compares the phrases it writes for a screen reader
// with the ones expected. RunSpoken does the run and collects the phrase file, and the
// parameterised test feeds it one script for each game and one for the help pages. Further tests
// count the phrases of the roulette spin, compare a spoken run with a silent one and try a speech
// file that cannot be created. The last test drives a Narrator directly, without running the
// program.
struct Spoken {
  GameRun run;
  std::vector<std::string> phrases;
};

// The phrases are read into memory before returning, because the temporary folder and the speech
// file in it last only as long as this function.
Spoken RunSpoken(const std::vector<std::string>& keys) {
  TempFolder folder;
  const std::string file = (folder.Path() / "speech.txt").string();
  Spoken spoken;
  spoken.run = RunGloamwick(keys, {"--speech-out", file});
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) spoken.phrases.push_back(line);
  return spoken;
}

struct GameCase {
  const char* name;
  std::vector<std::string> keys;
  std::vector<std::string> phrases;  // in this order, not necessarily next to each other
};
// GoogleTest finds this by its argument's type, so it must stay in the namespace of GameCase. A
// failing case is then shown by its name and not as a dump of its contents.
void PrintTo(const GameCase& c, std::ostream* os) { *os << c.name; }

class SpeechOfAGame : public ::testing::TestWithParam<GameCase> {};

TEST_P(SpeechOfAGame, SaysThePicturePrintsLineByLineAndWhatIsWaitedFor) {
  const GameCase& c = GetParam();
  const Spoken spoken = RunSpoken(c.keys);
  // Stops here if the run itself failed, since a list of missing phrases would then only hide the
  // cause.
  ASSERT_EQ(spoken.run.status, 0);
  EXPECT_TRUE(InOrder(spoken.phrases, c.phrases));
}

// What is heard on the way from the start to the menu. Every case begins with the ToMenu keys, so
// its expected phrases begin with these.
const std::vector<std::string> kToMenuPhrases = {
    "Do you have a soundcard?", "Press Y for sound, or N for none.",
    "Picture: a raven on a bare branch across the full moon, two bats flying off. Vostrel presents.",
    "Press a key.", "Press a key.", "Press C, G, L or R for a game, H for help, Q to quit."};

// Takes first by value, so the shared menu phrases are copied and stay unchanged for the next
// case.
std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// Several scripts include a bad entry on purpose. In crypt, Bob types b2 after Ann has taken it
// and hears "Invalid field!". In limb, x is no choice, so the prompt is expected twice, and b then
// cuts both pieces of a victim of size 2, which wins. In roulette, chamber 9 is outside 1 to 6, so
// the question comes again before 3 is entered. The function at the end makes the case name part
// of the test name, so names must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    EachGame, SpeechOfAGame,
    ::testing::Values(
        GameCase{"crypt",
                 Steps({ToMenu(), {"c"}, Names("Ann", "Bob"), {"b2<Enter>", "b2<Enter>", "q<Enter>", "q"}}),
                 Then(kToMenuPhrases,
                      {"Vevad Ere Dez", "Enter name, player 1:", "Type a name and press Enter.", "Entered Ann.",
                       "Enter name, player 2:", "Entered Bob.", "Press a key.",
                       "Picture: Vevad Ere Dez. A stone crypt lit by candles, skulls in a niche, a spider on its "
                       "thread; the board of three by three fields, columns A to C, rows 1 to 3.",
                       "A B C", "Current Player: Ann", "Enter field:",
                       "Type a cell, a1 to c3, and press Enter; q leaves.", "Entered b2.",
                       "Current Player: Bob", "Entered b2.", "Invalid field!", "Entered q.",
                       "Press C, G, L or R for a game, H for help, Q to quit."})},
        GameCase{"guess",
                 Steps({ToMenu(), {"g"}, Names("Ann", "Bob"), {"0<Enter>", "q"}}),
                 Then(kToMenuPhrases,
                      {"Zaroz Avova", "Run run, you can't hide",
                       "Picture: Zaroz Avova. A corridor of closed doors under the moon; behind one of them is "
                       "the room.",
                       "Current Player: Ann", "Tries left: 4", "Which room do you choose?",
                       "Type a room, 1 to 100, and press Enter; 0 leaves.", "Entered 0."})},
        GameCase{"limb",
                 Steps({ToMenu(), {"l"}, {"Ann<Enter>", "Bob<Enter>", "2<Enter>", "<Shift>", "x", "b", "q"}}),
                 Then(kToMenuPhrases,
                      {"Ziz Uvez Eviz", "Enter size of victim:", "Type the size of the victim and press Enter.",
                       "Entered 2.", "Press a key.", "Current Player: Bob", "Selection:", "A) 1 piece",
                       "C) 3 pieces", "Flesh left: 2", "Press A, B or C to cut 1, 2 or 3 pieces; Esc leaves.",
                       "Press A, B or C to cut 1, 2 or 3 pieces; Esc leaves.",
                       "Bob has won! He took the last piece! (Better wash your hands now:)", "Press a key."})},
        GameCase{"roulette",
                 Steps({ToMenu(), {"r"}, Names("Ann", "Bob"), {"9<Enter>", "3<Enter>", "@poll+5 <Esc>", "q"}}),
                 Then(kToMenuPhrases,
                      {"Russian Roulette", "5 or 1, what shall it be???",
                       "Picture: Russian Roulette. A revolver on a felt table under a lamp, its cylinder open "
                       "with one chamber loaded.",
                       "Current Player: Ann", "Place bullet where, Bob?",
                       "Type the bullet's chamber, 1 to 6, and press Enter.", "Entered 9.",
                       "Type the bullet's chamber, 1 to 6, and press Enter.", "Entered 3.",
                       "Press Space to stop the spin; Esc leaves.",
                       "Press C, G, L or R for a game, H for help, Q to quit."})},
        GameCase{"help",
                 Steps({ToMenu(), {"h", "x", "x", "x", "q"}}),
                 Then(kToMenuPhrases, {"Picture: how to play, page 1 of 3. Two players at one keyboard; the top "
                                       "line names whose turn it is; small letters only. Vevad Ere Dez: type a "
                                       "field, its letter the column a to c, its digit the row 1 to 3; three "
                                       "discs in a row win; q leaves.",
                                       "Press a key to turn the page.", "Press a key to turn the page.",
                                       "Press a key to turn the page.",
                                       "Press C, G, L or R for a game, H for help, Q to quit."})}),
    [](const ::testing::TestParamInfo<GameCase>& info) { return std::string(info.param.name); });

TEST(Speech, TheSpinIsSaidOnceAndWhereItStopped) {
  const Spoken spoken =
      RunSpoken(Steps({ToMenu(), {"r"}, Names("Ann", "Bob"), {"3<Enter>", "@poll+7 <Space>", "<Esc>", "q"}}));
  int spins = 0;
  // Searching backwards from position 0 can match only at the start, so this counts phrases that
  // begin with "Spin bar:" and not those that merely contain it.
  for (const std::string& phrase : spoken.phrases) spins += phrase.rfind("Spin bar:", 0) == 0 ? 1 : 0;
  // The first number shown, and the one the space bar stopped at: not the eight between.
  EXPECT_EQ(spins, 2);
  EXPECT_TRUE(InOrder(spoken.phrases, {"Press Space to stop the spin; Esc leaves."}));
}

// The same keys are run without and with speech. Any event the narrator added, dropped or altered
// would show as a difference in the trace or the final screen.
TEST(Speech, ChangesNothingOfTheRun) {
  const std::vector<std::string> keys =
      Steps({ToMenu(), {"r"}, Names("Ann", "Bob"), {"3<Enter>", "@poll+7 <Space>", "<Esc>", "q"}});
  const GameRun plain = RunGloamwick(keys);
  const Spoken spoken = RunSpoken(keys);
  // Checked first, so that an extra or lost event is reported as two sizes before the full traces
  // are compared.
  ASSERT_EQ(plain.trace.size(), spoken.run.trace.size());
  EXPECT_EQ(plain.trace, spoken.run.trace);
  EXPECT_EQ(plain.screen, spoken.run.screen);
}

// The folder "no" does not exist in the new temporary folder, so the speech file cannot be
// created. The keys alone would lead to a normal end, which leaves the output as the cause of
// status 4.
TEST(Speech, AFileThatCannotBeWrittenIsAnOutputFailure) {
  TempFolder folder;
  const GameRun run =
      RunGloamwick(Steps({ToMenu(), {"q"}}), {"--speech-out", (folder.Path() / "no" / "such.txt").string()});
  EXPECT_EQ(run.status, 4);
}

// The narrator is told by hand what the program would report. Spoken phrases are thrown away and
// only the names of the moments are kept. Seven input points give six moments.
TEST(Speech, MomentsFollowWhatTheProgramWaitsFor) {
  std::vector<std::string> moments;
  Narrator narrator([](const std::string&) {}, [&](Moment m) { moments.emplace_back(MomentName(m)); });
  narrator.Printed(10, 10, "Do you have a soundcard? ");
  narrator.AtInputPoint(InputKind::Poll);
  // A second poll with nothing new in between is still the same moment, so "question" is recorded
  // once.
  narrator.AtInputPoint(InputKind::Poll);
  narrator.Took(InputKind::Poll);
  narrator.Cleared();
  narrator.ScreenSwitched(ScreenMode::Graphics);
  // The picture name comes in capitals here and in small letters further down, and both must lead
  // to "menu".
  narrator.Loaded("MENU.GF1");
  narrator.AtInputPoint(InputKind::Poll);
  // A sound opened: its block-by-block polls are no menu.
  narrator.Opened("wind.dat");
  narrator.AtInputPoint(InputKind::Poll);
  // Loading the menu picture again ends the sound moment, so the next poll counts as the menu once
  // more.
  narrator.Loaded("menu.gf1");
  narrator.AtInputPoint(InputKind::Poll);
  narrator.Printed(25, 1, "Enter field:");
  // The prompt printed just before decides what this line of input is: after "Enter field:" it is
  // a cell.
  narrator.AtInputPoint(InputKind::Line);
  narrator.LineEntered("b2");
  // The line has been entered, so the old prompt no longer counts and a plain wait becomes
  // "anykey".
  narrator.AtInputPoint(InputKind::Wait);
  EXPECT_EQ(moments, (std::vector<std::string>{"question", "menu", "sound", "menu", "cell", "anykey"}));
}

}  // namespace
}  // namespace gloam::testing
