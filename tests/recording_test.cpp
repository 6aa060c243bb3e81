// Recordings: a visit typed at the pace of a player, written down with --record, and
// played again headless, must come out the same, event for event.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "console/failures.h"
#include "console/program.h"
#include "game_scenario.h"
#include "host/environment.h"
#include "host/outputs.h"
#include "host/run.h"
#include "backends/headless/headless_machine.h"
#include "shell/main_menu.h"
#include "sound/wave_player.h"
#include "sound_card_fixture.h"
#include "test_pictures.h"

namespace gloam {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempFolder;

const fs::path kAssets = fs::path(GLOAM_SOURCE_DIR) / "assets";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A player at the keyboard of a window: keys go down at their own times, whatever the
// program is doing, and come in wherever the machine next looks (a block of sound, a
// reading of the clock, a poll). The time is the headless backend's, moved on by
// waiting for the next key where the program waits.
class TypistBackend : public HeadlessBackend {
 public:
  struct Typed {
    double at;
    std::optional<Key> key;
  };
  TypistBackend(std::deque<Typed> keys, double startTimeOfDay)
      : HeadlessBackend(Options(startTimeOfDay)), keys_(std::move(keys)) {}

  void Attach(const MachineLink& machine) override {
    HeadlessBackend::Attach(machine);
    link_.emplace(machine);
  }
  // The player's clock is the window's: time goes by while the program waits.
  bool ClockIsVirtual() const override { return false; }
  void InputPoint(InputKind kind) override {
    Deliver();
    if (kind == InputKind::Poll) {
      if (link_->keyboard.Empty()) HeadlessBackend::DeviceBusy(Now() + 0.001);
      return;
    }
    while (link_->keyboard.Empty()) NextKey();
  }
  void WaitKeyDown() override {
    // Keys that come in before the wait has begun do not end it.
    Deliver();
    const uint64_t before = link_->keyboard.KeyDownCount();
    while (link_->keyboard.KeyDownCount() == before) NextKey();
  }
  void ClockRead() override {
    HeadlessBackend::ClockRead();
    Deliver();
  }
  void DeviceBusy(double until) override {
    HeadlessBackend::DeviceBusy(until);
    Deliver();
  }
  void PlayTone(int hz, double seconds) override {
    HeadlessBackend::PlayTone(hz, seconds);
    Deliver();
  }
  double PlayCardBlock(std::span<const uint8_t> samples, double frameRate, int channels,
                       double volume) override {
    double end = HeadlessBackend::PlayCardBlock(samples, frameRate, channels, volume);
    Deliver();
    return end;
  }

 private:
  static HeadlessOptions Options(double startTimeOfDay) {
    HeadlessOptions options;
    options.startTimeOfDay = startTimeOfDay;
    return options;
  }
  void Deliver() {
    while (!keys_.empty() && keys_.front().at <= Now()) {
      link_->keyboard.KeyDown(keys_.front().key);
      keys_.pop_front();
    }
  }
  void NextKey() {
    if (keys_.empty()) throw MachineHalt{3, "the player is gone"};
    if (keys_.front().at > Now()) HeadlessBackend::DeviceBusy(keys_.front().at);
    Deliver();
  }

  std::deque<Typed> keys_;
  std::optional<MachineLink> link_;
};

// Keys written as a script step writes them, all going down at `at`.
void TypeAt(std::deque<TypistBackend::Typed>& keys, double at, const std::string& text) {
  std::string error;
  auto step = ParseScriptLine(text, error);
  ASSERT_TRUE(step) << error;
  for (const ScriptKey& key : step->keys) keys.push_back({at, key.key});
}

// The events of a trace as they happened, without their times and without the
// script's own `keys` events.
std::vector<std::string> Events(const std::string& trace) {
  std::vector<std::string> events;
  for (const std::string& line : Lines(trace)) {
    if (line.empty()) continue;
    json event = json::parse(line);
    if (event["ev"] == "keys") continue;
    event.erase("t");
    events.push_back(event.dump());
  }
  return events;
}

// Equal event lists; else where they part, with a few events before.
::testing::AssertionResult SameEvents(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << "the traces part at event " << i << " of " << a.size() << " and " << b.size() << ":\n";
  for (size_t j = i < 5 ? 0 : i - 5; j < i; ++j) failure << "    " << a[j] << "\n";
  failure << "  < " << (i < a.size() ? a[i] : "(end)") << "\n  > " << (i < b.size() ? b[i] : "(end)");
  return failure;
}

std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& needle) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.find(needle) != std::string::npos) found.push_back(line);
  return found;
}

struct Visit {
  std::string trace;
  std::string screen;
  std::string recording;
  std::string recordingBeforeTheEnd;
};

// The program played by the typist with the shipped pictures and sounds, recorded.
Visit PlayAndRecord(std::deque<TypistBackend::Typed> keys, double startTimeOfDay, const TempFolder& folder) {
  MachineOptions options;
  options.dataFolder = kAssets;
  options.environment = ProgramEnvironment(0x220, 1);
  const fs::path tracePath = folder.Path() / "played.jsonl";
  const fs::path recordingPath = folder.Path() / "recording.txt";
  Visit visit;
  {
    HeadlessMachine headless(std::make_unique<TypistBackend>(std::move(keys), startTimeOfDay), options);
    Machine& machine = headless.machine;
    machine.trace().WriteTo(tracePath.string());
    std::string error;
    auto recorder = KeyRecorder::Open(recordingPath.string(), error);
    EXPECT_TRUE(recorder) << error;
    machine.Record(std::move(recorder));
    try {
      Program program(machine);
      MainMenu(program);
    } catch (const ProgramEnd&) {
    } catch (const MachineHalt& halt) {
      machine.trace().Stopped(halt.why);
    }
    // Everything but the keys no input point took is on the disk already.
    visit.recordingBeforeTheEnd = ReadFile(recordingPath);
    EXPECT_TRUE(machine.EndRecording());
    machine.trace().Flush();
    DumpText(machine.screen(), (folder.Path() / "played.txt").string());
  }
  visit.trace = ReadFile(tracePath);
  visit.screen = ReadFile(folder.Path() / "played.txt");
  visit.recording = ReadFile(recordingPath);
  return visit;
}

struct Replay {
  int status = -1;
  std::string trace;
  std::string screen;
};

Replay ReplayHeadless(const std::string& script, const TempFolder& folder, std::vector<std::string> extra = {}) {
  const fs::path keys = folder.Path() / "replay-keys.txt";
  std::ofstream(keys) << script;
  std::vector<std::string> args = {"gloamwick",
                                   "--headless",
                                   "--data",
                                   kAssets.string(),
                                   "--keys",
                                   keys.string(),
                                   "--trace",
                                   (folder.Path() / "replay.jsonl").string(),
                                   "--dump-text",
                                   (folder.Path() / "replay.txt").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  Replay replay;
  replay.status = GloamwickMain(static_cast<int>(argv.size()), argv.data());
  replay.trace = ReadFile(folder.Path() / "replay.jsonl");
  replay.screen = ReadFile(folder.Path() / "replay.txt");
  return replay;
}

// A long visit with the sound card, typed the way players type: ahead of the
// program, in bursts, during sounds, more than the buffer holds.
TEST(Recording, AVisitPlayedAtAPlayersPaceReplaysEventForEvent) {
  std::deque<TypistBackend::Typed> keys;
  TypeAt(keys, 0.5, "y");
  TypeAt(keys, 0.9, "a");                            // eaten by the intro's first sound
  TypeAt(keys, 1.0, "bc");                           // two at once, eaten one a block
  TypeAt(keys, 2.5, "xxxxxxxxxxxxxxxxxx");           // 18 keys: the buffer holds 15
  TypeAt(keys, 6.5, "<Esc>");                        // cuts the theme short
  TypeAt(keys, 12.0, "h");                           // help: three pages
  TypeAt(keys, 12.5, "<Space>xxxxxxxxxxxxxx");       // a wait takes none: the buffer is full
  TypeAt(keys, 12.6, "<Shift>");                     // ends the second wait
  TypeAt(keys, 13.0, "<Space>");                     // lost, and ends the third
  TypeAt(keys, 14.0, "r");                           // Russian Roulette, seeded from the clock
  TypeAt(keys, 14.5, "<Shift>Ann<Enter>Bob<Enter>");  // typed ahead of the prompts
  TypeAt(keys, 16.0, "<Space>");
  TypeAt(keys, 17.5, "3<Enter>");
  TypeAt(keys, 18.213, "<Space>");                   // stops the spin at some poll
  TypeAt(keys, 19.5, "4<Enter>");
  TypeAt(keys, 20.377, "<Esc>");                     // leaves the game in the spin
  TypeAt(keys, 22.0, "g");                           // Zaroz Avova: the room from the clock
  TypeAt(keys, 22.5, "Cy<Enter>");
  TypeAt(keys, 22.7, "Di<Enter>");
  TypeAt(keys, 23.0, "<Space>");
  for (int guess = 0; guess < 7; ++guess) TypeAt(keys, 25.0 + 3.0 * guess, "101<Enter>");
  TypeAt(keys, 47.0, "77");                          // eaten by the sounds of the first death
  TypeAt(keys, 52.0, "101<Enter>");                  // the last try
  TypeAt(keys, 58.0, "<Space>h");                    // ends the wait; h is left for the menu
  for (double at : {58.1, 58.2, 58.3}) TypeAt(keys, at, "<Space>");  // the help pages once more
  TypeAt(keys, 59.0, "qz");                          // q ends the program before z is taken

  TempFolder folder;
  Visit visit = PlayAndRecord(keys, 21 * 3600 + 13 * 60 + 7.31, folder);
  const std::vector<std::string> played = Events(visit.trace);
  const std::vector<std::string> recording = Lines(visit.recording);

  // The visit went where it was meant to.
  ASSERT_FALSE(recording.empty());
  EXPECT_EQ(recording.front(), "@clock 21:13:07");
  EXPECT_FALSE(Matching(played, "help3.gf1").empty());
  EXPECT_FALSE(Matching(played, "Spin bar:").empty());
  EXPECT_FALSE(Matching(played, "The right room was").empty());
  EXPECT_FALSE(Matching(recording, "# lost to a full buffer: xxx").empty());
  EXPECT_FALSE(Matching(recording, "@wait~13.000 <Space>").empty());
  EXPECT_FALSE(Matching(recording, "@poll+").empty());
  EXPECT_FALSE(Matching(recording, "@time ").empty());
  EXPECT_EQ(Matching(played, "\"exit\"").size(), 1u);  // q ended it
  // z came after the last input point: written as typed, last.
  EXPECT_EQ(recording.back().substr(0, 2), "@~");
  EXPECT_EQ(recording.back().substr(recording.back().size() - 2), " z");
  // Line by line on the disk: only the keys no input point took came at the end.
  EXPECT_EQ(visit.recording.substr(0, visit.recordingBeforeTheEnd.size()), visit.recordingBeforeTheEnd);
  EXPECT_EQ(Lines(visit.recording).size() - Lines(visit.recordingBeforeTheEnd).size(), 2u);

  // Played again on the virtual clock, which runs quite differently from the typist's.
  Replay replay = ReplayHeadless(visit.recording, folder);
  EXPECT_EQ(replay.status, 0);
  EXPECT_TRUE(SameEvents(Events(replay.trace), played));
  EXPECT_EQ(replay.screen, visit.screen);
}

// `@poll+N` lets N empty polls go by: Escape at the poll before the fifth block of a
// sound is `@poll+4 <Esc>`.
TEST(Recording, PollsLetGoByAreCounted) {
  for (size_t passes : {0u, 1u, 4u}) {
    testing::CardSetup setup;
    setup.keys = {"@poll+" + std::to_string(passes) + " <Esc>"};
    testing::CardMachine m(setup);
    testing::WriteWave(m.folder.Path() / "s.dat", testing::Pattern(5 * 7053));
    PlayWave(m.program, "s.dat");
    EXPECT_EQ(m.BlockSizes().size(), passes);
    ASSERT_EQ(m.Events("poll").size(), 1u);
  }
  // A step that counts its polls is typed however long that takes.
  testing::GameRun run = testing::RunGloamwick({"@poll+70000 n", "<Shift>", "<Shift>", "q"});
  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(run.Events("poll").empty());
  EXPECT_GE(run.Events("poll").front()["t"].get<double>(), 70.0);
}

// Zaroz Avova played to the end, on the speaker: the room it shows at the end.
std::string RoomOf(const testing::GameRun& run) { return run.Row(13); }
std::vector<std::string> ZarozToTheEnd(const std::string& menuStep) {
  std::vector<std::string> steps = testing::Steps({testing::ToMenu(), {menuStep}, testing::Names("Cy", "Di")});
  for (int i = 0; i < 8; ++i) steps.push_back("101<Enter>");
  return steps;
}
std::vector<std::string> After(std::vector<std::string> first, const std::vector<std::string>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

TEST(Recording, TheScriptsClockLinesSetTheTimeOfDay) {
  const std::vector<std::string> game = ZarozToTheEnd("g");
  const std::string at13 = RoomOf(testing::RunGloamwick(game, {"--clock", "13:00:00"}));
  const std::string at14 = RoomOf(testing::RunGloamwick(game, {"--clock", "14:00:00"}));
  ASSERT_NE(at13.find("The right room was"), std::string::npos);
  ASSERT_NE(at13, at14);
  // `@clock` starts the clock; --clock overrides it.
  EXPECT_EQ(RoomOf(testing::RunGloamwick(After({"@clock 13:00:00"}, game))), at13);
  EXPECT_EQ(RoomOf(testing::RunGloamwick(After({"@clock 13:00:00"}, game), {"--clock", "14:00:00"})), at14);

  // A recording pins the reading that seeds the game: with it, another start of the
  // day and more polls before the game draw the same room.
  TempFolder folder;
  const fs::path recording = folder.Path() / "rec.txt";
  testing::RunGloamwick(game, {"--clock", "13:00:00", "--record", recording.string()});
  std::vector<std::string> lines = Lines(ReadFile(recording));
  auto g = std::find(lines.begin(), lines.end(), "@poll~0.000 g");
  ASSERT_TRUE(g != lines.end() && g + 1 != lines.end());
  const std::string pin = *(g + 1);
  ASSERT_EQ(pin.substr(0, 6), "@time ");
  const std::vector<std::string> later = ZarozToTheEnd("@poll+5000 g");
  std::vector<std::string> pinned = later;
  pinned.insert(pinned.begin() + 4, pin);
  EXPECT_NE(RoomOf(testing::RunGloamwick(later, {"--clock", "02:00:00"})), at13);
  EXPECT_EQ(RoomOf(testing::RunGloamwick(pinned, {"--clock", "02:00:00"})), at13);
  EXPECT_EQ(testing::RunGloamwick(game, {"--record", (folder.Path() / "no" / "such.txt").string()}).status, 4);
}

}  // namespace
}  // namespace gloam
