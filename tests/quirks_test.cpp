// Habits of the game that look like faults and are kept on purpose (docs/quirks.md),
// each run the way a player meets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "console/program.h"
#include "game_scenario.h"
#include "backends/headless/headless_machine.h"
#include "shell/main_menu.h"
#include "sound/wave_player.h"
#include "sound_card_fixture.h"
#include "test_pictures.h"

namespace gloam::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kStartUpMessage = "Error initializing Gloamwick. Please read HELPME for more information";

struct HabitCase {
  const char* name;
  std::vector<std::string> keys;
  std::vector<std::string> story;                   // story lines in this order
  std::vector<std::pair<std::string, int>> counts;  // how many story lines start so
  std::vector<std::pair<int, std::string>> rows;    // screen rows at the end
  int status = 0;                                   // 1: the error trap ended it; 3: the keys ran out
  std::vector<std::string> missing = {};            // data files taken away first
};
void PrintTo(const HabitCase& c, std::ostream* os) { *os << c.name; }

class WholeRun : public ::testing::TestWithParam<HabitCase> {};

TEST_P(WholeRun, KeepsTheHabit) {
  const HabitCase& c = GetParam();
  const GameRun run = c.missing.empty() ? RunGloamwick(c.keys) : RunGloamwickWithout(c.missing, c.keys);
  EXPECT_EQ(run.status, c.status);
  const std::vector<std::string> story = run.Story();
  EXPECT_TRUE(InOrder(story, c.story));
  for (const auto& [prefix, count] : c.counts) {
    EXPECT_EQ(static_cast<int>(run.StoryOf(prefix).size()), count) << '"' << prefix << '"';
  }
  for (const auto& [row, text] : c.rows) EXPECT_EQ(run.Row(row), text) << "row " << row;
}

const std::string kLongName(70, 'W');

INSTANTIATE_TEST_SUITE_P(
    Habits, WholeRun,
    ::testing::Values(
        // x at the sound question and z at the menu: nothing printed, nothing sounded.
        HabitCase{"UnknownKeysAreDroppedWithoutAWord",
                  {"x", "n", "<Shift>", "<Shift>", "z", "q"},
                  {"poll x", "poll n", "load menu.gf1", "poll z", "load menu.gf1", "poll q", "exit 0"},
                  {{"print ", 1}, {"sweep ", 0}},
                  {}},
        // Fifteen keys fill the buffer at the first intro wait; q, the sixteenth, goes
        // down at the second wait and is lost; z is typed once the menu has room.
        HabitCase{"FullBufferLosesTheKeyThatEndsAWait",
                  {"n", "123456789012345qz", "Q"},
                  {"keys wait 123456789012345qz", "load menu.gf1", "poll 1", "poll 5", "poll z", "poll Q",
                   "exit 0"},
                  {{"poll ", 18}, {"poll q", 0}},
                  {}},
        HabitCase{"GamePictureMissing",
                  Steps({ToMenu(), {"c"}, Names("Ann", "Bob")}),
                  {"keys wait <Shift>", "load crypt.gf1", "screen text", "clear", "print 1,1,7 " + kStartUpMessage,
                   "exit 0"},
                  {{"error ", 1}, {"load crypt.gf2", 0}},
                  {{1, kStartUpMessage}},
                  1,
                  {"crypt.gf2"}},
        // Two characters past the 255: two beeps, and the name is the 255.
        HabitCase{"LineEntryBeepsPastItsLimit",
                  Steps({ToMenu(), {"c", std::string(257, 'k') + "<Enter>"}}),
                  {"print 3,1,7 ? ", "sweep 800..800 x2", "input " + std::string(255, 'k'),
                   "print 7,1,7 Enter name, player 2:", "stopped"},
                  {{"sweep ", 1}},
                  {},
                  3},
        // Bob, who cuts first, has a name that stands on row 2; Ann's turn blanks row 1 only.
        HabitCase{"TurnLineBlankingLeavesRowTwo",
                  Steps({ToMenu(), {"l", "Ann<Enter>", kLongName + "<Enter>", "2<Enter>", "<Shift>", "a", "a"}}),
                  {"print 1,1,4 Current Player:", "print 2,1,4 " + kLongName, "poll a", "print 1,16,11 Ann",
                   "poll a", "print 14,3,11 Ann", "stopped"},
                  {{"print 2,1,4 " + kLongName, 1}},
                  {{1, "Current Player:Ann"}, {2, kLongName}},
                  3},
        // "Enter field:" and ten letters reach column 22; the wipe reaches column 16.
        HabitCase{"FieldPromptWipeLeavesTheTail",
                  Steps({ToMenu(), {"c"}, Names("Ann", "Bob"), {"zzzzzzzzzz<Enter>"}}),
                  {"input zzzzzzzzzz", "print 26,1,9 Invalid field!", "print 1,16,11 Ann",
                   "print 25,1,11 " + std::string(16, ' '), "print 25,1,9 Enter field:", "stopped"},
                  {},
                  {{25, "Enter field:    zzzzzz"}, {26, ""}},
                  3},
        HabitCase{"EscapeAtTheBulletPromptIsNoKey",
                  Steps({ToMenu(), {"r"}, Names("Ann", "Bob"), {"<Esc>2<Enter>", "<Esc>", "q"}}),
                  {"print 2,1,4 Place bullet where,", "input 2", "print 10,10,2 Spin bar:", "poll <Esc>", "clear",
                   "load menu.gf1", "poll q", "exit 0"},
                  {{"print 2,1,4 Place bullet where,", 1}, {"poll <Esc>", 1}},
                  {}},
        // The intro's palette A and the game's palette B are the only palettes set, and
        // the menu is drawn on the game's graphics screen.
        HabitCase{"RouletteLeavesPaletteBForTheMenu",
                  Steps({ToMenu(), {"r"}, Names("Ann", "Bob"), {"1<Enter>", "<Esc>", "q"}}),
                  {"palette 1 32,0,0", "load roulette.gf1", "input 1", "poll <Esc>", "clear", "load menu.gf1",
                   "poll q", "exit 0"},
                  {{"palette 1 ", 2}, {"screen graphics", 2}},
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The headless backend, taking a file out of the data folder at the n-th poll of an
// empty buffer.
class FileTaker : public HeadlessBackend {
 public:
  FileTaker(HeadlessOptions options, fs::path file, int atPoll)
      : HeadlessBackend(std::move(options)), file_(std::move(file)), atPoll_(atPoll) {}
  void InputPoint(InputKind kind) override {
    if (kind == InputKind::Poll && ++polls_ == atPoll_) fs::remove(file_);
    HeadlessBackend::InputPoint(kind);
  }

 private:
  fs::path file_;
  int atPoll_;
  int polls_ = 0;
};

std::vector<json> ReadTrace(const fs::path& file) {
  std::vector<json> events;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) events.push_back(json::parse(line));
  }
  return events;
}

int CountOf(const std::vector<json>& events, const std::string& ev, const std::string& file = "") {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const json& e) {
    return e["ev"] == ev && (file.empty() || e["file"] == file);
  }));
}

TEST(MenuHabit, PictureThatGoesMissingWhileTheMenuShowsEndsTheProgram) {
  TempFolder folder;
  WriteAllPlainPictureSets(folder.Path());
  MachineOptions options;
  options.dataFolder = folder.Path();
  // The sound question's poll is the first; the menu's fourth empty poll is the fifth.
  HeadlessMachine headless(std::make_unique<FileTaker>(WithKeys({"n", "<Shift>", "<Shift>", "@1 q"}),
                                                       folder.Path() / "menu.gf2", 5),
                           options);
  const fs::path tracePath = folder.Path() / "trace.jsonl";
  ASSERT_TRUE(headless.machine.trace().WriteTo(tracePath.string()));
  Program program(headless.machine);
  EXPECT_THROW(MainMenu(program), ProgramEnd);
  headless.machine.trace().Flush();
  const std::vector<json> events = ReadTrace(tracePath);
  EXPECT_EQ(CountOf(events, "load", "menu.gf1"), 5);
  EXPECT_EQ(CountOf(events, "load", "menu.gf2"), 4);
  EXPECT_EQ(CountOf(events, "error"), 1);
  EXPECT_EQ(CountOf(events, "poll"), 1);  // q was never typed
  EXPECT_EQ(headless.machine.screen().RowText(1).substr(0, kStartUpMessage.size()), kStartUpMessage);
}

// The headless backend, calling `atPoll` with the count at every poll of an empty buffer.
class PollWatcher : public HeadlessBackend {
 public:
  PollWatcher(HeadlessOptions options, std::function<void(int)> atPoll)
      : HeadlessBackend(std::move(options)), atPoll_(std::move(atPoll)) {}
  void InputPoint(InputKind kind) override {
    if (kind == InputKind::Poll) atPoll_(++polls_);
    HeadlessBackend::InputPoint(kind);
  }

 private:
  std::function<void(int)> atPoll_;
  int polls_ = 0;
};

// Whether the menu's picture is read from disk or was kept from an earlier pass: a
// file changed on disk shows on the next pass.
TEST(MenuHabit, PictureChangedWhileTheMenuShowsShowsOnTheNextPass) {
  for (const bool kept : {false, true}) {
    TempFolder folder, other;
    WriteAllPlainPictureSets(folder.Path(), 1);
    WritePlainPictureSet(other.Path(), "menu", 4);
    const fs::path menu2 = folder.Path() / "menu.gf2";
    const Screen* screen = nullptr;
    std::vector<int> seen;  // band 2's colour at each menu poll from the fourth on
    auto backend = std::make_unique<PollWatcher>(WithKeys({"n", "<Shift>", "<Shift>", "@1 q"}), [&](int poll) {
      if (poll < 5) return;
      seen.push_back(screen->Pixels()[241 * 640 + 320]);
      if (poll != 5) return;
      if (kept) {
        // Another file in its place: kept files are known by their identity too.
        fs::rename(other.Path() / "menu.gf2", menu2);
      } else {
        // Written over in place at once, within the file system's step of time.
        std::ifstream in(other.Path() / "menu.gf2", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(menu2, std::ios::binary | std::ios::trunc) << bytes;
      }
    });
    MachineOptions options;
    options.dataFolder = folder.Path();
    HeadlessMachine headless(std::move(backend), options);
    screen = &headless.machine.screen();
    Program program(headless.machine);
    if (kept) SetBandSettleTime(program.console, 0);
    EXPECT_THROW(MainMenu(program), ProgramEnd);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], 1) << kept;
    EXPECT_EQ(seen[1], 4) << kept;
    EXPECT_EQ(seen.back(), 4) << kept;
  }
}

TEST(RouletteHabit, SpinDrawsAChamberAtEveryPollWithoutADelay) {
  // 2.5 is never hit; the space bar comes when the clock reads 3 seconds.
  const GameRun run = RunGloamwick(
      Steps({ToMenu(), {"r"}, Names("Ann", "Bob"), {"2.5<Enter>", "@3 <Space>", "2.5<Enter>", "<Esc>", "q"}}));
  ASSERT_EQ(run.status, 0);
  double first = -1, last = -1;
  int spins = 0;
  for (const json& e : run.trace) {
    if (e["ev"] == "print" && e["text"] == "Spin bar:") {
      if (first < 0) first = e["t"].get<double>();
      ++spins;
    }
    if (e["ev"] == "poll") {
      if (e["key"] == "<Space>") {
        last = e["t"].get<double>();
        break;
      }
    }
  }
  ASSERT_GE(first, 0);
  ASSERT_GT(last, first + 2);
  // Each pass is one draw and one empty poll, a millisecond of the headless clock:
  // nothing else in the loop takes time.
  EXPECT_NEAR((last - first) / 0.001, spins - 1, 2.0) << spins << " spins in " << last - first << " s";
}

TEST(SoundHabits, EverySoundBeginsWithItsOwnResetPulse) {
  CardMachine m;
  WriteWave(m.folder.Path() / "one.dat", Pattern(100));
  WriteWave(m.folder.Path() / "two.dat", Pattern(100));
  PlayWave(m.program, "one.dat");
  PlayWave(m.program, "two.dat");
  std::vector<std::pair<int, double>> resets;  // value and time of each write to the reset port
  for (const json& e : m.Events("out")) {
    if (e["port"] == 0x226) resets.emplace_back(e["value"].get<int>(), e["t"].get<double>());
  }
  ASSERT_EQ(resets.size(), 4u);
  // The pulse lasts until the time of day reads a tenth of a second later: one to
  // two ticks of the PC clock.
  const double tick = 1 / kTicksPerSecond;
  for (size_t i = 0; i < 4; i += 2) {
    EXPECT_EQ(resets[i].first, 1);
    EXPECT_EQ(resets[i + 1].first, 0);
    const double pulse = resets[i + 1].second - resets[i].second;
    EXPECT_GE(pulse, tick) << "pulse " << i / 2 + 1;
    EXPECT_LE(pulse, 2 * tick + 0.001) << "pulse " << i / 2 + 1;
  }
  // The second pulse comes after the first sound's block.
  const std::vector<json> blocks = m.Events("block");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_GT(resets[2].second, blocks[0]["t"].get<double>());
}

TEST(SoundHabits, CardPlaysAtTheRateItsTimeConstantGives) {
  struct Case {
    int16_t channels;
    int32_t fileRate;
    int cardRate;  // frames a second, each channel
  };
  const Case cases[] = {
      {1, 11025, 10989},  // time constant 165
      {2, 22050, 21739},  // 233
      {1, 22050, 22222},  // 211
      {2, 11025, 11111},  // 211
  };
  for (const Case& c : cases) {
    CardMachine m;
    WriteWave(m.folder.Path() / "s.dat", Pattern(100), c.channels, c.fileRate);
    PlayWave(m.program, "s.dat");
    const std::vector<json> blocks = m.Events("block");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]["rate"], c.cardRate) << c.channels << " x " << c.fileRate;
  }
}

}  // namespace
}  // namespace gloam::testing
