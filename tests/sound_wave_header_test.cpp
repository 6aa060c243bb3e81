// Wave headers as the player reads them: the plain layout, the fact-chunk variant,
// and the ways a header fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "machine/files.h"
#include "machine/trace.h"
#include "sound/wave_header.h"
#include "test_pictures.h"

namespace gloam {
namespace {

namespace fs = std::filesystem;

// Builds wave headers byte by byte, writes them to a temporary file and checks what ReadWaveHeader
// makes of them. The defaults here describe a header that passes, so a test changes just the parts
// it is about. Header turns the parts into bytes, with Put, PutTag and Fact as its helpers, and
// the fixture's Read stores those bytes and hands them to the reader. No sound bytes follow the
// header, so the data length is only a claim that the reader reports.
struct HeaderParts {
  std::string riff = "RIFF", wave = "WAVE", fmt = "fmt ", data = "data";
  int32_t fmtLength = 16;
  int16_t formatTag = 1, channels = 1, bits = 8;
  int32_t rate = 11025, byteRate = 11025;
  std::vector<uint8_t> fmtExtra;  // bytes after the bits per sample
  std::vector<uint8_t> between;   // chunks between fmt and data
  int32_t dataLength = 4;
};

// Writes the low byte first, as wave files store numbers: 11025 (0x2B11) in four bytes becomes 11
// 2B 00 00.
void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutTag(std::vector<uint8_t>& out, const std::string& tag) { out.insert(out.end(), tag.begin(), tag.end()); }

// With nothing in fmtExtra or between, the result is 44 bytes: 12 for the RIFF part, 24 for fmt
// and 8 for the data tag and length. The lengths are written as given and never derived from the
// bytes added, so a header can contradict itself.
std::vector<uint8_t> Header(const HeaderParts& p) {
  std::vector<uint8_t> out;
  PutTag(out, p.riff);
  Put(out, 36 + static_cast<uint32_t>(p.dataLength), 4);
  PutTag(out, p.wave);
  PutTag(out, p.fmt);
  Put(out, static_cast<uint32_t>(p.fmtLength), 4);
  Put(out, static_cast<uint16_t>(p.formatTag), 2);
  Put(out, static_cast<uint16_t>(p.channels), 2);
  Put(out, static_cast<uint32_t>(p.rate), 4);
  Put(out, static_cast<uint32_t>(p.byteRate), 4);
  // Bytes per frame, which equals the channel count when a sample is one byte.
  Put(out, static_cast<uint16_t>(p.channels), 2);
  Put(out, static_cast<uint16_t>(p.bits), 2);
  out.insert(out.end(), p.fmtExtra.begin(), p.fmtExtra.end());
  out.insert(out.end(), p.between.begin(), p.between.end());
  PutTag(out, p.data);
  Put(out, static_cast<uint32_t>(p.dataLength), 4);
  return out;
}

// Twelve bytes in all. Only four bytes of content are written whatever length says.
std::vector<uint8_t> Fact(uint32_t length, uint32_t content) {
  std::vector<uint8_t> out;
  PutTag(out, "fact");
  Put(out, length, 4);
  Put(out, content, 4);
  return out;
}

class WaveHeaderTest : public ::testing::Test {
 protected:
  WaveHeader Read(const std::vector<uint8_t>& bytes) {
    // The stream is a temporary, so the file is closed and complete before the reader opens it.
    // Opening also empties the file, so a short header keeps no tail from the case before.
    std::ofstream(folder.Path() / "sound.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return ReadWaveHeader(files, "sound.dat");
  }

  // The order of these members matters: files is built from folder and trace, so both must be
  // declared before it.
  gloam::testing::TempFolder folder;
  Trace trace{[] { return 0.0; }};
  FileService files{folder.Path(), trace};
};

TEST_F(WaveHeaderTest, PlainHeaderGivesItsFields) {
  HeaderParts p;
  p.channels = 2;
  p.rate = 22050;
  p.byteRate = 44100;
  p.dataLength = 123456;
  WaveHeader h = Read(Header(p));
  EXPECT_EQ(h.headerValid, -1);
  EXPECT_EQ(h.headerLength, 44);
  EXPECT_EQ(h.dataLength, 123456);
  EXPECT_EQ(h.channelCount, 2);
  EXPECT_EQ(h.sampleRate, 22050);
  EXPECT_EQ(h.byteRate, 44100);
}

TEST_F(WaveHeaderTest, WhereTheSoundBegins) {
  struct Case {
    const char* what;
    int32_t fmtLength;
    size_t extra;
    bool fact;
    int16_t headerLength;
  };
  // The skip is the fmt length less 16, held in 16 bits: 32,784 - 16 = 32,768 becomes -32,768, and
  // 65,553 - 16 = 65,537 becomes 1. Only a positive result moves the start of the sound.
  const Case cases[] = {
      {"plain", 16, 0, false, 44},
      {"two extra fmt bytes", 18, 2, false, 46},
      {"fact chunk", 16, 0, true, 56},
      {"fmt length below 16 skips nothing", 14, 0, false, 44},
      {"fmt length 32,784 wraps to -32,768 and skips nothing", 32784, 0, false, 44},
      {"fmt length 65,553 wraps to 1 and skips one byte", 65553, 1, false, 45},
  };
  for (const Case& c : cases) {
    HeaderParts p;
    p.fmtLength = c.fmtLength;
    p.fmtExtra.assign(c.extra, 0x55);
    if (c.fact) p.between = Fact(4, 1000);
    WaveHeader h = Read(Header(p));
    EXPECT_EQ(h.headerValid, -1) << c.what;
    EXPECT_EQ(h.headerLength, c.headerLength) << c.what;
    EXPECT_EQ(h.dataLength, 4) << c.what;
  }
}

TEST_F(WaveHeaderTest, TagsPassInSmallLettersAndCapitals) {
  HeaderParts p;
  p.riff = "riff";
  p.wave = "wave";
  p.fmt = "FMT ";
  p.data = "DATA";
  p.between = Fact(4, 0);
  p.between[0] = 'F';
  p.formatTag = 3;  // the format tag is not tested
  EXPECT_EQ(Read(Header(p)).headerValid, -1);
}

TEST_F(WaveHeaderTest, FailingHeaders) {
  // Each case starts from fresh defaults, so its one change is the sole reason for the failure.
  auto with = [](auto change) {
    HeaderParts p;
    change(p);
    return Header(p);
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"16 bits per sample", with([](HeaderParts& p) { p.bits = 16; })},
      {"RIFX", with([](HeaderParts& p) { p.riff = "RIFX"; })},
      {"AVI form", with([](HeaderParts& p) { p.wave = "AVI "; })},
      {"fmt without its blank", with([](HeaderParts& p) { p.fmt = "fmt_"; })},
      {"a list chunk before data", with([](HeaderParts& p) { p.between = Fact(4, 0); p.between[0] = 'L'; })},
      // Eight bytes are read after the fact tag whatever its length says, so the
      // data tag is looked for in the wrong place.
      {"fact of length 8", with([](HeaderParts& p) {
         p.between = Fact(8, 0);
         // Completes the eight bytes of content. The reader stops four bytes early and meets these
         // zeros where it expects the data tag.
         p.between.insert(p.between.end(), 4, 0);
       })},
      {"cut short", std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.bytes).headerValid, 0) << c.what;
}

TEST_F(WaveHeaderTest, MissingFileIsCreatedEmptyAndFails) {
  WaveHeader h = ReadWaveHeader(files, "nothing.dat");
  EXPECT_EQ(h.headerValid, 0);
  EXPECT_EQ(h.dataLength, 0);
  EXPECT_EQ(h.headerLength, 44);  // every field read as zero, past the end
  ASSERT_TRUE(fs::exists(folder.Path() / "nothing.dat"));
  EXPECT_EQ(fs::file_size(folder.Path() / "nothing.dat"), 0u);
}

// Here the folder is missing, so the file cannot be created either, and the reader throws instead
// of returning an invalid header.
TEST_F(WaveHeaderTest, FileThatCannotBeOpenedIsARunTimeFailure) {
  EXPECT_THROW(ReadWaveHeader(files, "no-such-folder/sound.dat"), RunTimeFailure);
}

}  // namespace
}  // namespace gloam
