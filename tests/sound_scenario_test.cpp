// The whole program, headless, with the sound card: the intro's sounds after "y",
// keys and Escape during them, and every way a sound ends the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "game_scenario.h"
#include "host/run.h"
#include "blaster_variable.h"
#include "sound_card_fixture.h"
#include "test_pictures.h"

namespace gloam {
namespace {

namespace fs = std::filesystem;
using gloam::testing::InOrder;
using nlohmann::json;

struct SoundRun : gloam::testing::GameRun {
  std::vector<int> blocks;  // bytes of each block, in order
  std::vector<std::string> polls;
  fs::path data;
  std::vector<int16_t> audio;  // --audio-out, when asked for
};

struct Sounds {
  std::map<std::string, std::vector<uint8_t>> files;  // name -> sound bytes
  std::optional<std::string> blaster;                 // nullopt: not set at all
  std::vector<std::string> args;
  bool audio = false;
};

SoundRun RunWithSounds(const std::vector<std::string>& keys, const Sounds& sounds) {
  gloam::testing::TempFolder folder;
  SoundRun run;
  run.data = folder.Path() / "data";
  fs::create_directories(run.data);
  gloam::testing::WriteAllPlainPictureSets(run.data);
  for (const auto& [name, bytes] : sounds.files) gloam::testing::WriteWave(run.data / name, bytes);
  const fs::path keyFile = folder.Path() / "keys.txt";
  const fs::path traceFile = folder.Path() / "trace.jsonl";
  const fs::path audioFile = folder.Path() / "audio.wav";
  {
    std::ofstream out(keyFile);
    for (const std::string& step : keys) out << step << "\n";
  }
  std::vector<std::string> args = {"gloamwick", "--headless", "--data", run.data.string(),
                                   "--keys", keyFile.string(), "--trace", traceFile.string()};
  if (sounds.audio) {
    args.push_back("--audio-out");
    args.push_back(audioFile.string());
  }
  args.insert(args.end(), sounds.args.begin(), sounds.args.end());
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  {
    gloam::testing::BlasterVariable blaster(sounds.blaster);
    run.status = GloamwickMain(static_cast<int>(args.size()), argv.data());
  }
  std::ifstream traceIn(traceFile);
  for (std::string line; std::getline(traceIn, line);) {
    if (line.empty()) continue;
    json event = json::parse(line);
    if (event["ev"] == "block") run.blocks.push_back(event["bytes"].get<int>());
    if (event["ev"] == "poll") run.polls.push_back(event["key"].get<std::string>());
    run.trace.push_back(std::move(event));
  }
  if (sounds.audio) {
    std::ifstream in(audioFile, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
      run.audio.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                               (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    }
  }
  // The data folder goes with the temporary folder; keep what the tests look at.
  run.data.clear();
  return run;
}

// The three intro sounds: hah.dat in three blocks, theme.dat and wind.dat in one.
Sounds IntroSounds() {
  Sounds s;
  s.files["hah.dat"] = gloam::testing::Pattern(15000);
  s.files["theme.dat"] = gloam::testing::Pattern(1000);
  s.files["wind.dat"] = gloam::testing::Pattern(1000);
  return s;
}

TEST(SoundScenario, IntroPlaysItsSoundsAndKeysAreTakenOnePerBlock) {
  // abc arrive at hah.dat's first poll and go one per block; d goes to theme.dat;
  // of "eq" at wind.dat's only poll, e is taken and q is left for the menu.
  SoundRun run = RunWithSounds({"y", "abc", "d", "eq"}, IntroSounds());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.blocks, (std::vector<int>{7053, 7053, 894, 1000, 1000}));
  EXPECT_EQ(run.polls, (std::vector<std::string>{"y", "a", "b", "c", "d", "e", "q"}));
  EXPECT_TRUE(InOrder(run.Story(), {"open hah.dat", "open hah.dat", "open theme.dat", "open theme.dat",
                                    "open wind.dat", "open wind.dat", "load menu.gf1", "poll q", "exit 0"}));
  EXPECT_TRUE(run.StoryOf("sweep").empty());
}

TEST(SoundScenario, EscapeCutsAnIntroSoundShortAndTheIntroGoesOn) {
  Sounds sounds = IntroSounds();
  sounds.files["theme.dat"] = gloam::testing::Pattern(20000);
  // Escape at hah.dat's first poll: nothing of it plays. At theme.dat, x goes
  // before its first block and Escape before its second.
  SoundRun run = RunWithSounds({"y", "<Esc>", "x<Esc>", "eq"}, sounds);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.blocks, (std::vector<int>{7053, 1000}));
  EXPECT_EQ(run.polls, (std::vector<std::string>{"y", "<Esc>", "x", "<Esc>", "e", "q"}));
}

TEST(SoundScenario, CardOnAnotherPortAndChannel) {
  Sounds sounds = IntroSounds();
  sounds.args = {"--sb-port", "240", "--sb-dma", "5"};  // the default BLASTER follows
  SoundRun run = RunWithSounds({"y", "abc", "d", "eq"}, sounds);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.blocks, (std::vector<int>{7053, 7053, 894, 1000, 1000}));
  EXPECT_TRUE(InOrder(run.StoryOf("exit"), {"exit 0"}));
  int channelFiveMasks = 0;
  for (const json& e : run.Events("out")) {
    if (e["port"] == 0xD4 && e["value"] == 5) ++channelFiveMasks;
    EXPECT_NE(e["port"], 0x22C);
  }
  EXPECT_EQ(channelFiveMasks, 5);
}

TEST(SoundScenario, EachProblemEndsTheProgramWithItsMessage) {
  struct Case {
    const char* what;
    std::optional<std::string> blaster;
    std::vector<std::string> args;
    bool withFiles;
    const char* message;
  };
  const Case cases[] = {
      {"channel 9", "A220 I5 D9", {}, true, "Bad DMA Channel specified!"},
      {"port CB", "ACB I5 D1", {}, true, "No Port Base Address Given!"},
      {"empty BLASTER", "", {}, true, "No BLASTER Environment Variable Set!"},
      {"no card", std::nullopt, {"--no-sound-card"}, true, "SoundBlaster Card Would Not Reset!"},
      {"missing sound file", std::nullopt, {}, false, "Bad Wave File Format"},
  };
  for (const Case& c : cases) {
    Sounds sounds = c.withFiles ? IntroSounds() : Sounds{};
    sounds.blaster = c.blaster;
    sounds.args = c.args;
    SoundRun run = RunWithSounds({"y", "<Space>"}, sounds);
    EXPECT_EQ(run.status, 0) << c.what;
    std::vector<std::string> prints = run.StoryOf("print");
    ASSERT_FALSE(prints.empty()) << c.what;
    EXPECT_NE(prints.back().find(c.message), std::string::npos) << c.what << ": " << prints.back();
    EXPECT_TRUE(InOrder(run.Story(), {"keys wait <Space>", "exit 0"})) << c.what;
    EXPECT_TRUE(run.blocks.empty()) << c.what;
  }
}

TEST(SoundScenario, ChannelThatDoesNotMatchTheCardReachesTheErrorTrap) {
  Sounds sounds = IntroSounds();
  sounds.blaster = "A220 I5 D3";  // the card is on channel 1
  SoundRun run = RunWithSounds({"y"}, sounds);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(InOrder(run.StoryOf("print"),
                      {"print 1,1,7 Error initializing Gloamwick. Please read HELPME for more information"}));
  ASSERT_EQ(run.Events("error").size(), 1u);
  EXPECT_EQ(run.Events("error")[0]["message"], "no end of transfer on DMA channel 3");
}

// Needs the headless capture to queue card blocks behind each other (asked for).
TEST(SoundScenario, CapturedSoundHasNoSilenceAtTheBlockJoins) {
  // Four blocks of a steady level well above the middle: any silence that the joins
  // put in shows as samples near zero inside the sound.
  Sounds sounds;
  sounds.files["hah.dat"] = std::vector<uint8_t>(4 * 7053 + 100, 200);
  sounds.files["theme.dat"] = {};
  sounds.files["wind.dat"] = {};
  sounds.audio = true;
  // No key comes during the sound: every poll finds the buffer empty.
  SoundRun run = RunWithSounds({"y", "@4 q"}, sounds);
  ASSERT_EQ(run.blocks.size(), 5u);
  const json* first = nullptr;
  for (const json& e : run.trace) {
    if (e["ev"] == "block") {
      first = &e;
      break;
    }
  }
  ASSERT_NE(first, nullptr);
  double seconds = (4 * 7053 + 100) * 91e-6;
  auto begin = static_cast<size_t>((*first)["t"].get<double>() * 44100) + 10;
  auto end = begin + static_cast<size_t>(seconds * 44100) - 20;
  ASSERT_LE(end, run.audio.size());
  size_t quiet = 0;
  for (size_t i = begin; i < end; ++i) quiet += std::abs(run.audio[i]) < 1000;
  EXPECT_EQ(quiet, 0u);
}

}  // namespace
}  // namespace gloam
