// Every wave file the game ships: a plain 8-bit RIFF/WAVE that the wave player
// can take as it is, of the intended shape, length and loudness.
#include <gtest/gtest.h>

#include <filesystem>

#include "machine/files.h"
#include "machine/trace.h"
#include "sound/wave_header.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The limits in seconds are inclusive and apply to playing time, whatever the number of channels.
struct ShippedSound {
  const char* fileName;
  int channels;
  int sampleRate;
  double minSeconds;
  double maxSeconds;
};

const ShippedSound shippedSounds[] = {
    {"hah.dat", 1, 11025, 1.0, 2.0},    {"theme.dat", 2, 22050, 8.0, 15.0},
    {"wind.dat", 1, 22050, 2.0, 4.0},   {"rumble.dat", 1, 11025, 0.2, 1.5},
    {"worse.dat", 1, 11025, 1.0, 2.0},  {"scream.dat", 1, 22050, 0.2, 1.5},
    {"butch.dat", 1, 11025, 0.1, 1.0},  {"empty.dat", 1, 11025, 0.05, 0.5},
    {"bang.dat", 1, 11025, 0.7, 1.3},
};

// GoogleTest finds this by argument lookup and prints the file name instead of the raw bytes of
// the struct. It has to stay in the same namespace as the type.
void PrintTo(const ShippedSound& sound, std::ostream* out) { *out << sound.fileName; }

// A file that cannot be opened gives an empty vector, which the size checks in the tests catch.
// Binary mode keeps the bytes from being translated on platforms that do so.
std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Goes from the highest byte down: 11 2B 00 00 becomes 0, 0, 0x2B and then 0x2B11, which is 11025.
// `count` may be at most 4, and the caller must know that the bytes exist.
std::uint32_t Le(const std::vector<unsigned char>& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

std::string Tag(const std::vector<unsigned char>& bytes, std::size_t at) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4)};
}

class ShippedSoundTest : public testing::TestWithParam<ShippedSound> {};

TEST_P(ShippedSoundTest, HasThePlainHeaderAndNothingElse) {
  const ShippedSound& sound = GetParam();
  const auto bytes = ReadFile(std::string(GLOAM_SOURCE_DIR "/assets/") + sound.fileName);
  // More than 44 bytes means a full header and at least one sound byte. The fixed offsets below
  // depend on this, and so does the subtraction of 44, which would wrap around on a shorter file.
  ASSERT_GT(bytes.size(), 44U) << sound.fileName << " is missing or empty";
  EXPECT_EQ(Tag(bytes, 0), "RIFF");
  // The RIFF size leaves out the tag and the size field itself, 8 bytes together.
  EXPECT_EQ(Le(bytes, 4, 4), bytes.size() - 8);
  EXPECT_EQ(Tag(bytes, 8), "WAVE");
  EXPECT_EQ(Tag(bytes, 12), "fmt ");
  // A format chunk of 16 bytes starting at 20 ends at 36, which is why the data tag is expected
  // there.
  EXPECT_EQ(Le(bytes, 16, 4), 16U);
  EXPECT_EQ(Le(bytes, 20, 2), 1U);
  EXPECT_EQ(Le(bytes, 22, 2), static_cast<std::uint32_t>(sound.channels));
  EXPECT_EQ(Le(bytes, 24, 4), static_cast<std::uint32_t>(sound.sampleRate));
  // A sample is one byte, so bytes per second are rate times channels: 22050 x 2 = 44100 for
  // theme.dat.
  EXPECT_EQ(Le(bytes, 28, 4), static_cast<std::uint32_t>(sound.sampleRate * sound.channels));
  EXPECT_EQ(Le(bytes, 32, 2), static_cast<std::uint32_t>(sound.channels));
  EXPECT_EQ(Le(bytes, 34, 2), 8U);
  EXPECT_EQ(Tag(bytes, 36), "data");
  EXPECT_EQ(Le(bytes, 40, 4), bytes.size() - 44) << "the data chunk must run to the end of the file";
  EXPECT_EQ((bytes.size() - 44) % static_cast<std::size_t>(sound.channels), 0U);
}

TEST_P(ShippedSoundTest, LastsAsLongAsItsPlaceAllowsAndIsNeitherClippedNorQuiet) {
  const ShippedSound& sound = GetParam();
  const auto bytes = ReadFile(std::string(GLOAM_SOURCE_DIR "/assets/") + sound.fileName);
  ASSERT_GT(bytes.size(), 44U);
  const std::size_t samples = bytes.size() - 44;
  // Both channels are in the byte count, so both are in the divisor: at 44,100 bytes a second, the
  // 8 second minimum of theme.dat is 352,800 bytes.
  const double seconds = static_cast<double>(samples) / (sound.sampleRate * sound.channels);
  EXPECT_GE(seconds, sound.minSeconds);
  EXPECT_LE(seconds, sound.maxSeconds);
  int peak = 0;
  double sum = 0;
  for (std::size_t i = 44; i < bytes.size(); ++i) {
    // Unsigned 8-bit sound rests at 128, so levels run from -128 to 127.
    const int level = bytes[i] - 128;
    peak = std::max(peak, std::abs(level));
    sum += static_cast<double>(level) * level;
  }
  const double rms = std::sqrt(sum / static_cast<double>(samples)) / 128.0;
  // Peaks near 90% of full scale, never at the rails; loudness alike across sounds.
  EXPECT_GE(peak, 100) << "too quiet";
  EXPECT_LE(peak, 122) << "clips or nearly so";
  EXPECT_GE(rms, 0.14);
  EXPECT_LE(rms, 0.28);
}

// The game's own reader takes every shipped file, with the rates the card needs.
TEST_P(ShippedSoundTest, TheGamesHeaderReaderTakesIt) {
  const ShippedSound& sound = GetParam();
  // The file service needs a trace, and the trace a clock; one that stands at zero is enough here.
  gloam::Trace trace([] { return 0.0; });
  gloam::FileService files(GLOAM_SOURCE_DIR "/assets", trace);
  ASSERT_TRUE(std::filesystem::exists(files.Resolve(sound.fileName)));
  gloam::WaveHeader header = gloam::ReadWaveHeader(files, sound.fileName);
  // Success is reported as -1, not 1.
  EXPECT_EQ(header.headerValid, -1);
  EXPECT_EQ(header.headerLength, 44);
  EXPECT_EQ(header.channelCount, sound.channels);
  EXPECT_EQ(header.sampleRate, sound.sampleRate);
  EXPECT_EQ(header.byteRate, sound.sampleRate * sound.channels);
  EXPECT_GT(header.dataLength, 0);
}

INSTANTIATE_TEST_SUITE_P(Assets, ShippedSoundTest, testing::ValuesIn(shippedSounds),
                         [](const testing::TestParamInfo<ShippedSound>& info) {
                           // Test names may not contain a dot, so hah.dat runs as hah.
                           std::string name = info.param.fileName;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
