// The headless run's audio capture, streamed to its file with every sound at its time.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "backends/headless/headless_backend.h"
#include "machine/sound_renderer.h"
#include "test_pictures.h"

namespace gloam {
namespace {

std::vector<int16_t> Samples(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2)
    samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
  return samples;
}

TEST(AudioCapture, EverySoundLandsAtItsTimeAcrossTheWritesOfAStream) {
  testing::TempFolder folder;
  const auto file = folder.Path() / "a.wav";
  HeadlessBackend backend({});
  std::string error;
  ASSERT_TRUE(backend.CaptureAudio(file.string(), error)) << error;
  // A tone of half a second, five seconds of nothing (far more than is gathered
  // before a write), then a card block of 441 frames at 4,410 a second: 0.1 s.
  backend.PlayTone(441, 0.5);
  backend.DeviceBusy(5.5);
  std::vector<uint8_t> block(441, 128 + 64);
  backend.PlayCardBlock(block, 4410, 1, 1.0);
  backend.DeviceBusy(7.0);
  ASSERT_TRUE(backend.FinishAudio(error)) << error;

  std::vector<int16_t> s = Samples(file);
  ASSERT_EQ(s.size(), 7u * 44100);
  const int16_t toneLevel = static_cast<int16_t>(std::lround(kSpeakerLevel * 32767));
  // Out of silence the tone fades in over its first 64 samples...
  EXPECT_GT(s[0], 0);
  for (int i = 1; i < 50; ++i) EXPECT_GT(s[i], s[i - 1]) << i;
  // ...then 441 Hz: 100 samples a period, the first half of each high.
  EXPECT_EQ(s[100], toneLevel);
  EXPECT_EQ(s[125], toneLevel);
  EXPECT_EQ(s[175], -toneLevel);
  EXPECT_EQ(s[22025], toneLevel);
  EXPECT_EQ(s[21975], -toneLevel);
  // At its end it fades out over as many.
  EXPECT_LT(s[22050], 0);
  EXPECT_GT(s[22050], -toneLevel);
  EXPECT_EQ(s[22050 + 64], 0);
  EXPECT_EQ(s[5 * 44100], 0);
  const int16_t blockLevel = static_cast<int16_t>(std::lround(0.5 * 32767));
  EXPECT_EQ(s[5 * 44100 + 22050 - 1], 0);
  EXPECT_EQ(s[5 * 44100 + 22050], blockLevel);
  EXPECT_EQ(s[5 * 44100 + 22050 + 4409], blockLevel);
  EXPECT_EQ(s[5 * 44100 + 22050 + 4410], 0);
  EXPECT_EQ(s.back(), 0);
  EXPECT_FALSE(backend.AudioLimited());
}

TEST(AudioCapture, StopsWholeAtItsLimit) {
  testing::TempFolder folder;
  const auto file = folder.Path() / "a.wav";
  HeadlessOptions options;
  options.audioByteLimit = 100001;  // an odd limit holds whole samples only
  HeadlessBackend backend(options);
  std::string error;
  ASSERT_TRUE(backend.CaptureAudio(file.string(), error)) << error;
  backend.PlayTone(440, 0.25);
  backend.DeviceBusy(1e6);  // a jump that would be 88 GB of silence
  backend.PlayTone(440, 0.25);
  ASSERT_TRUE(backend.FinishAudio(error)) << error;
  EXPECT_TRUE(backend.AudioLimited());
  EXPECT_EQ(std::filesystem::file_size(file), 44u + 100000);
  EXPECT_EQ(Samples(file).size(), 50000u);
}

TEST(AudioCapture, AFileThatCannotBeMadeOrWrittenIsReported) {
  std::string error;
  HeadlessBackend nowhere({});
  EXPECT_FALSE(nowhere.CaptureAudio("/no/such/folder/a.wav", error));
  EXPECT_FALSE(error.empty());
  HeadlessBackend full({});
  ASSERT_TRUE(full.CaptureAudio("/dev/full", error));
  full.PlayTone(440, 2.0);
  error.clear();
  EXPECT_FALSE(full.FinishAudio(error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace gloam
