// The wave player on a headless machine: blocks, keys, Escape, the messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "console/console.h"
#include "machine/devices/sound_card.h"
#include "sound/wave_player.h"
#include "sound_card_fixture.h"

namespace gloam {
namespace {

using testing::CardMachine;
using testing::CardSetup;
using testing::Pattern;
using testing::WriteWave;
using Outs = std::vector<std::pair<int, int>>;

int Count(const Outs& outs, std::pair<int, int> out) {
  return static_cast<int>(std::count(outs.begin(), outs.end(), out));
}
std::vector<std::string> Polls(CardMachine& m) {
  std::vector<std::string> keys;
  for (const auto& e : m.Events("poll")) keys.push_back(e["key"].get<std::string>());
  return keys;
}

TEST(PlayWave, DataIsCutIntoBlocksOfAtMost7053Bytes) {
  struct Case {
    int32_t length;
    std::vector<int> blocks;
  };
  const Case cases[] = {
      {7053, {7053}}, {7054, {7053, 1}}, {14106, {7053, 7053}}, {1, {1}}, {20000, {7053, 7053, 5894}},
  };
  for (const Case& c : cases) {
    CardMachine m;
    std::vector<uint8_t> data = Pattern(static_cast<size_t>(c.length));
    WriteWave(m.folder.Path() / "s.dat", data);
    PlayWave(m.program, "s.dat");
    EXPECT_EQ(m.BlockSizes(), c.blocks) << c.length;
    // The card was handed the file's bytes, in order.
    std::vector<uint8_t> heard;
    for (const auto& b : m.backend.blocks) heard.insert(heard.end(), b.samples.begin(), b.samples.end());
    EXPECT_EQ(heard, data) << c.length;
    EXPECT_EQ(m.program.basePort, 0x220);
  }
}

TEST(PlayWave, WholeSoundInOrder) {
  CardMachine m;
  WriteWave(m.folder.Path() / "s.dat", Pattern(8000), 2, 11025);
  PlayWave(m.program, "s.dat");
  Outs outs = m.Outs();
  // Reset pulse, speaker on, the blocks, end of interrupt, speaker off.
  ASSERT_GE(outs.size(), 4u);
  EXPECT_EQ(outs[0], std::make_pair(0x226, 1));
  EXPECT_EQ(outs[1], std::make_pair(0x226, 0));
  EXPECT_EQ(outs[2], std::make_pair(0x22C, 0xD1));
  EXPECT_EQ(outs[outs.size() - 2], std::make_pair(0x20, 0x20));
  EXPECT_EQ(outs.back(), std::make_pair(0x22C, 0xD3));
  EXPECT_EQ(Count(outs, {0x22C, 0x40}), 1);  // the rate only with the first block
  EXPECT_EQ(Count(outs, {0x224, 0x0E}), 1);  // stereo, once
  EXPECT_EQ(Count(outs, {0x22C, 0x91}), 2);  // 22,050 bytes a second: high speed
  EXPECT_EQ(m.Events("open").size(), 2u);    // the header, then the data
  ASSERT_EQ(m.backend.blocks.size(), 2u);
  EXPECT_EQ(m.backend.blocks[0].channels, 2);
  EXPECT_DOUBLE_EQ(m.backend.blocks[0].volume, 1.0);
  // The sound begins after the reset pulse and lasts as long as its frames.
  EXPECT_NEAR(m.backend.Now(), 0.1 + 4000.0 / SoundCard::FrameRate(211, 2), 0.08);
}

TEST(PlayWave, EscapeBeforeTheFirstBlockPlaysNothingButClosesEverything) {
  CardSetup setup;
  setup.keys = {"<Esc>"};
  CardMachine m(setup);
  WriteWave(m.folder.Path() / "s.dat", Pattern(20000));
  PlayWave(m.program, "s.dat");
  EXPECT_TRUE(m.BlockSizes().empty());
  Outs outs = m.Outs();
  EXPECT_EQ(Count(outs, {0x22C, 0xD1}), 1);
  EXPECT_EQ(Count(outs, {0x20, 0x20}), 1);
  EXPECT_EQ(outs.back(), std::make_pair(0x22C, 0xD3));
  EXPECT_EQ(m.Events("open").size(), 2u);
  EXPECT_EQ(Polls(m), std::vector<std::string>{"<Esc>"});
}

TEST(PlayWave, EscapeBetweenBlocksEndsTheSoundAfterThePlayingBlock) {
  CardSetup setup;
  setup.keys = {"x", "<Esc>"};  // the first poll eats x; the second finds Escape
  CardMachine m(setup);
  WriteWave(m.folder.Path() / "s.dat", Pattern(30000));
  PlayWave(m.program, "s.dat");
  EXPECT_EQ(m.BlockSizes(), std::vector<int>{7053});
  EXPECT_EQ(Polls(m), (std::vector<std::string>{"x", "<Esc>"}));
  Outs outs = m.Outs();
  EXPECT_EQ(outs[outs.size() - 2], std::make_pair(0x20, 0x20));
  EXPECT_EQ(outs.back(), std::make_pair(0x22C, 0xD3));
}

TEST(PlayWave, KeysTypedDuringASoundAreTakenOnePerBlock) {
  CardSetup setup;
  setup.keys = {"abc"};
  CardMachine m(setup);
  WriteWave(m.folder.Path() / "s.dat", Pattern(14106));
  PlayWave(m.program, "s.dat");
  EXPECT_EQ(m.BlockSizes(), (std::vector<int>{7053, 7053}));
  EXPECT_EQ(Polls(m), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m.machine.keyboard().Size(), 1u);  // c is left for whoever polls next
}

TEST(PlayWave, HeadersWithNothingToPlay) {
  struct Case {
    const char* what;
    int16_t channels;
    int32_t rate;
    int32_t dataLength;
  };
  const Case cases[] = {
      {"empty data", 1, 11025, 0},
      {"negative data length", 1, 11025, -5},
      {"no channels", 0, 11025, 100},
      {"no rate", 1, 0, 100},
  };
  for (const Case& c : cases) {
    CardMachine m;
    WriteWave(m.folder.Path() / "s.dat", Pattern(100), c.channels, c.rate, c.dataLength);
    PlayWave(m.program, "s.dat");
    EXPECT_TRUE(m.BlockSizes().empty()) << c.what;
    Outs outs = m.Outs();
    EXPECT_EQ(Count(outs, {0x20, 0x20}), 1) << c.what;
    EXPECT_EQ(outs.back(), std::make_pair(0x22C, 0xD3)) << c.what;
  }
}

TEST(PlayWave, BytesPromisedBeyondTheEndPlayAsSilenceOfZeros) {
  CardMachine m;
  WriteWave(m.folder.Path() / "s.dat", {200, 201, 202}, 1, 8000, 6);
  PlayWave(m.program, "s.dat");
  ASSERT_EQ(m.backend.blocks.size(), 1u);
  EXPECT_EQ(m.backend.blocks[0].samples, (std::vector<uint8_t>{200, 201, 202, 0, 0, 0}));
}

struct MessageCase {
  const char* what;
  CardSetup setup;
  bool writeFile;
  const char* message;
};

TEST(PlayWave, ProblemsEndTheProgramWithTheirMessage) {
  auto setup = [](std::string blaster, bool card = true, uint16_t port = 0x220) {
    CardSetup s;
    s.blaster = std::move(blaster);
    s.soundCard = card;
    s.port = port;
    s.keys = {"<Space>"};
    return s;
  };
  const MessageCase cases[] = {
      {"channel 8", setup("A220 D8"), true, "Bad DMA Channel specified!"},
      {"port CB", setup("ACB D1"), true, "No Port Base Address Given!"},
      {"empty BLASTER", setup(""), true, "No BLASTER Environment Variable Set!"},
      {"blank after A", setup("A 220 D1"), true, "No BLASTER Environment Variable Set!"},
      {"no card", setup("A220 D1", false), true, "SoundBlaster Card Would Not Reset!"},
      {"card elsewhere", setup("A220 D1", true, 0x240), true, "SoundBlaster Card Would Not Reset!"},
      {"missing file", setup("A220 D1"), false, "Bad Wave File Format"},
  };
  for (const MessageCase& c : cases) {
    CardMachine m(c.setup);
    if (c.writeFile) WriteWave(m.folder.Path() / "s.dat", Pattern(100));
    EXPECT_THROW(PlayWave(m.program, "s.dat"), ProgramEnd) << c.what;
    auto prints = m.Events("print");
    ASSERT_EQ(prints.size(), 1u) << c.what;
    EXPECT_EQ(prints[0]["text"], c.message) << c.what;
    EXPECT_EQ(m.machine.screen().Cell(1, 1).ch, static_cast<uint8_t>(c.message[0])) << c.what;
    EXPECT_EQ(Count(m.Outs(), {0x22C, 0xD1}), 0) << c.what;  // the speaker was never on
    EXPECT_EQ(m.Events("exit").size(), 1u) << c.what;
    EXPECT_TRUE(m.BlockSizes().empty()) << c.what;
  }
  CardMachine m(setup("A220 D1"));
  EXPECT_THROW(PlayWave(m.program, "gone.dat"), ProgramEnd);
  EXPECT_TRUE(std::filesystem::exists(m.folder.Path() / "gone.dat"));  // left behind, empty
}

// Counts the blocks the card hands over, and keeps none of them.
class CountingBackend : public HeadlessBackend {
 public:
  using HeadlessBackend::HeadlessBackend;
  double PlayCardBlock(std::span<const uint8_t> samples, double frameRate, int channels,
                       double volume) override {
    ++blocks;
    return HeadlessBackend::PlayCardBlock(samples, frameRate, channels, volume);
  }
  long blocks = 0;
};

TEST(PlayWave, TheBlockCounterOverflowsRatherThanWrapping) {
  // A header that promises 2 GB: the sound bytes beyond the file's end play as zeros,
  // 7,053 to a block. The 16-bit block counter holds 32,767 blocks; the next is an
  // overflow, a run-time failure, and never a second "first block" that would set
  // the rate and the mixer again.
  testing::TempFolder folder;
  WriteWave(folder.Path() / "long.dat", Pattern(100), 1, 22050, 0x7FFFFFFF);
  MachineOptions options;
  options.dataFolder = folder.Path();
  options.environment["BLASTER"] = "A220 I5 D1 T3";
  HeadlessOptions headless;
  headless.idleLimit = std::numeric_limits<double>::infinity();  // nobody types for hours
  HeadlessMachine m(std::make_unique<CountingBackend>(headless), options);
  auto& backend = static_cast<CountingBackend&>(*m.backend);
  Program program(m.machine);
  try {
    PlayWave(program, "long.dat");
    ADD_FAILURE() << "the sound ended by itself";
  } catch (const RunTimeFailure& failure) {
    EXPECT_STREQ(failure.what(), "Overflow");
  }
  EXPECT_EQ(backend.blocks, 32767);
}

}  // namespace
}  // namespace gloam
