// A headless visit recorded with --record and played again from the recording is the
// same run: the trace byte for byte (times included), the audio capture sample for
// sample, the screen at the end, the exit status.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backends/headless/headless_machine.h"
#include "host/environment.h"
#include "host/run.h"
#include "host/run_program.h"
#include "machine/clock_pins.h"
#include "machine/script_steps.h"
#include "machine/pc_clock.h"
#include "test_pictures.h"

namespace gloam {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outputs {
  int status = -1;
  std::string trace;
  std::string audio;
  std::string screen;
};

// One headless run with the shipped pictures and sounds, the sound card on.
Outputs RunHeadless(const fs::path& keys, const fs::path& folder, const std::string& name,
            std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"gloamwick", "--headless", "--data", (fs::path(GLOAM_SOURCE_DIR) / "assets").string(),
                                   "--keys", keys.string(), "--trace", (folder / (name + ".jsonl")).string(),
                                   "--audio-out", (folder / (name + ".wav")).string(), "--dump-text",
                                   (folder / (name + ".txt")).string()};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  Outputs out;
  out.status = GloamwickMain(static_cast<int>(argv.size()), argv.data());
  out.trace = ReadFile(folder / (name + ".jsonl"));
  out.audio = ReadFile(folder / (name + ".wav"));
  out.screen = ReadFile(folder / (name + ".txt"));
  return out;
}

// Where two texts part, by line, for a failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  std::string la, lb;
  for (int line = 1;; ++line) {
    bool ha = static_cast<bool>(std::getline(sa, la));
    bool hb = static_cast<bool>(std::getline(sb, lb));
    if (!ha && !hb) return "equal by line";
    if (!ha || !hb || la != lb) return "line " + std::to_string(line) + ":\n  < " + la + "\n  > " + lb;
  }
}

struct VisitCase {
  const char* name;
  std::vector<std::string> steps;
  const char* clock;
  const char* reached;  // a trace text that shows the visit went where it was meant to
};
void PrintTo(const VisitCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> WithIntro(std::vector<std::string> game) {
  // The sound card on; Escape cuts each of the intro's three sounds short.
  std::vector<std::string> steps = {"y", "<Esc>", "<Esc>", "<Esc>"};
  steps.insert(steps.end(), game.begin(), game.end());
  return steps;
}

class ExactReplay : public ::testing::TestWithParam<VisitCase> {};

TEST_P(ExactReplay, TheRecordingPlaysTheVisitAgainByteForByte) {
  const VisitCase& c = GetParam();
  TempFolder folder;
  const fs::path script = folder.Path() / "keys.txt";
  const fs::path recording = folder.Path() / "recording.txt";
  {
    std::ofstream out(script);
    for (const std::string& step : c.steps) out << step << "\n";
  }
  const Outputs visit = RunHeadless(script, folder.Path(), "visit", {"--clock", c.clock, "--record", recording.string()});
  ASSERT_NE(visit.trace.find(c.reached), std::string::npos) << "the visit did not reach " << c.reached;
  ASSERT_NE(ReadFile(recording).find("@time "), std::string::npos);

  const Outputs replay = RunHeadless(recording, folder.Path(), "replay");
  EXPECT_EQ(replay.status, visit.status);
  EXPECT_TRUE(replay.trace == visit.trace) << FirstDifference(visit.trace, replay.trace);
  EXPECT_EQ(replay.audio.size(), visit.audio.size());
  EXPECT_TRUE(replay.audio == visit.audio) << "the audio captures differ";
  EXPECT_EQ(replay.screen, visit.screen);
}

INSTANTIATE_TEST_SUITE_P(
    EveryGame, ExactReplay,
    ::testing::Values(
        // Both names typed at once into the first line entry; a timed step at the
        // name screen's wait moves the clock on to its time.
        VisitCase{"CryptTacToe",
                  WithIntro({"@poll c", "@line Ann<Enter>Bob<Enter>", "@30 <Shift>", "@line a1<Enter>",
                             "@line b1<Enter>", "@line a2<Enter>", "@line b2<Enter>", "@line a3<Enter>",
                             "@wait q"}),
                  "19:10:27", "The winner is: "},
        // The room is drawn from the clock; the last step waits for its time.
        VisitCase{"GuessWhere",
                  WithIntro({"@poll g", "@line Cy<Enter>", "@line Di<Enter>", "@wait <Shift>", "@line 101<Enter>",
                             "@line 101<Enter>", "@line 101<Enter>", "@line 101<Enter>", "@line 101<Enter>",
                             "@line 101<Enter>", "@line 101<Enter>", "@line 101<Enter>", "@90 q"}),
                  "07:59:59", "The right room was"},
        VisitCase{"LastLimb",
                  WithIntro({"@poll l", "@line Ann<Enter>", "@line Bob<Enter>", "@line 1<Enter>", "@wait <Esc>",
                             "@poll a", "@wait q"}),
                  "23:59:58", "has won"},
        // The spins stop at counted polls, the chamber shown at each poll.
        VisitCase{"RussianRoulette",
                  WithIntro({"@poll r", "@line Ann<Enter>", "@line Bob<Enter>", "@wait <Esc>", "@line 3<Enter>",
                             "@poll+40 <Space>", "@line 4<Enter>", "@poll+77 <Space>", "@line 2.5<Enter>",
                             "@poll <Esc>", "q"}),
                  "12:00:00", "Spin bar:"},
        // Keys typed without an aim, one eaten by a sound's poll; a timed step in a
        // wait; a run that ends for want of keys.
        VisitCase{"HelpPagesAndAnEndForWantOfKeys",
                  WithIntro({"h", "@wait <Shift>", "@12 <Space>x", "@wait <Shift>", "r", "Ann<Enter>Bob<Enter>"}),
                  "03:04:05", "\"why\":\"input exhausted\""}));

// A recording fed in as a live script, a step at a time when the run asks for it, plays
// the same run as the recording read from its file.
TEST(ExactReplay, ARecordingFedLiveStepByStepPlaysTheSameRun) {
  TempFolder folder;
  const fs::path script = folder.Path() / "keys.txt";
  const fs::path recording = folder.Path() / "recording.txt";
  {
    std::ofstream out(script);
    for (const std::string& step : WithIntro({"@poll g", "@line Cy<Enter>Di<Enter>", "@wait <Shift>",
                                              "@line 50<Enter>", "@line 75<Enter>", "@20 q"}))
      out << step << "\n";
  }
  RunHeadless(script, folder.Path(), "visit", {"--record", recording.string()});
  const Outputs fromFile = RunHeadless(recording, folder.Path(), "replay");
  ASSERT_NE(fromFile.trace.find("Which room do you choose?"), std::string::npos);

  std::istringstream lines(ReadFile(recording));
  ScriptSteps live = ScriptSteps::Live([&]() -> std::optional<ScriptStep> {
    std::string line, error;
    while (std::getline(lines, line)) {
      if (auto step = ParseScriptLine(line, error)) return step;
      EXPECT_EQ(error, "");
    }
    return std::nullopt;
  });
  HeadlessOptions headless;
  headless.steps = std::move(live);
  MachineOptions options;
  options.dataFolder = fs::path(GLOAM_SOURCE_DIR) / "assets";
  options.environment = ProgramEnvironment(0x220, 1);
  const fs::path trace = folder.Path() / "live.jsonl";
  int status = -1;
  {
    HeadlessMachine machine(options, std::move(headless));
    ASSERT_TRUE(machine.machine.trace().WriteTo(trace.string()));
    status = RunProgram(machine.machine);
    machine.machine.trace().Close();
  }
  EXPECT_EQ(status, fromFile.status);
  const std::string liveTrace = ReadFile(trace);
  EXPECT_TRUE(liveTrace == fromFile.trace) << FirstDifference(fromFile.trace, liveTrace);
}

// The exact form of a pinned reading says where in the tick the reading fell: a run
// whose reading falls there already is left alone, another is moved there exactly.
TEST(ExactReplay, AnExactPinLeavesAReadingThatFallsThereAlone) {
  const double start = 19 * 3600 + 10 * 60 + 27;
  const double now = 3.21;
  std::string error;
  auto pin = ParseScriptLine(ClockReadingLine(start + now).substr(0), error);
  ASSERT_TRUE(pin && pin->tickPart) << error;
  EXPECT_EQ(StartOfDayForPin(*pin, start, now), start);
  // Another start of the day and another machine time: the same tick, the same part.
  const double moved = StartOfDayForPin(*pin, 2 * 3600, 40.0);
  EXPECT_EQ(ClockReadingLine(moved + 40.0), ClockReadingLine(start + now));
  // The older form keeps its meaning: the middle of the tick, always.
  auto old = ParseScriptLine("@time 19:10:30.21", error);
  ASSERT_TRUE(old && !old->tickPart);
  EXPECT_EQ(StartOfDayForPin(*old, start, now), StartOfDayForReading(old->atSeconds, now));
  const double middle = (StartOfDayForPin(*old, start, now) + now) * kTicksPerSecond;
  EXPECT_NEAR(middle - std::floor(middle), 0.5, 1e-6);
}

}  // namespace
}  // namespace gloam
