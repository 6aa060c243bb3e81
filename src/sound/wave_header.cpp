#include "sound/wave_header.h"

#include <array>
#include <vector>

#include "console/console.h"
#include "machine/files.h"

namespace gloam {

namespace {

using Tag = std::array<char, 4>;

constexpr Tag kRiffTag = {'R', 'I', 'F', 'F'};
constexpr Tag kWaveTag = {'W', 'A', 'V', 'E'};
constexpr Tag kFmtTag = {'F', 'M', 'T', ' '};
constexpr Tag kFactTag = {'F', 'A', 'C', 'T'};
constexpr Tag kDataTag = {'D', 'A', 'T', 'A'};
// The fmt chunk's fields up to the bits per sample.
constexpr int32_t kPlainFmtLength = 16;
constexpr int16_t kBitsPerSample = 8;

class HeaderReader {
 public:
  explicit HeaderReader(FileHandle& file) : file_(file) {}

  uint32_t Unsigned(size_t bytes) {
    std::array<uint8_t, 4> raw{};
    file_.Read(raw.data(), bytes);
    uint32_t value = 0;
    for (size_t i = bytes; i-- > 0;) value = (value << 8) | raw[i];
    return value;
  }
  int16_t Int16() { return static_cast<int16_t>(Unsigned(2)); }
  int32_t Int32() { return static_cast<int32_t>(Unsigned(4)); }
  // Tags are compared in capitals, so small letters pass as well.
  Tag ReadTag() {
    std::array<uint8_t, 4> raw{};
    file_.Read(raw.data(), raw.size());
    Tag tag{};
    for (size_t i = 0; i < tag.size(); ++i) {
      char ch = static_cast<char>(raw[i]);
      tag[i] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
    }
    return tag;
  }
  void Skip(size_t bytes) {
    std::vector<uint8_t> ignored(bytes);
    file_.Read(ignored.data(), bytes);
  }

 private:
  FileHandle& file_;
};

}  // namespace

WaveHeader ReadWaveHeader(FileService& files, const std::string& fileName) {
  std::unique_ptr<FileHandle> file = files.OpenReadWrite(fileName);
  if (!file) throw RunTimeFailure("cannot open or create " + fileName);
  HeaderReader read(*file);
  WaveHeader header;

  Tag riffTag = read.ReadTag();
  read.Int32();  // the RIFF chunk length
  Tag waveTag = read.ReadTag();
  Tag fmtTag = read.ReadTag();
  int32_t fmtLength = read.Int32();
  read.Int16();  // the format tag: any passes
  header.channelCount = read.Int16();
  header.sampleRate = read.Int32();
  header.byteRate = read.Int32();
  read.Int16();  // block alignment
  int16_t bitsPerSample = read.Int16();

  // The rest of the fmt chunk, counted as a 16-bit signed number: a length from
  // 32,784 to 65,552 wraps below zero and skips nothing; only the low 16 bits count,
  // so 65,553 skips one byte again.
  auto rest = static_cast<int16_t>(static_cast<uint32_t>(fmtLength) - kPlainFmtLength);
  if (rest > 0) read.Skip(static_cast<size_t>(rest));

  Tag tag = read.ReadTag();
  if (tag == kFactTag) {
    read.Int32();  // the fact chunk's length, whatever it says
    read.Int32();  // its content
    tag = read.ReadTag();
  }
  header.dataLength = read.Int32();
  header.headerLength = static_cast<int16_t>(file->Position() & 0xFFFF);

  bool valid = riffTag == kRiffTag && waveTag == kWaveTag && tag == kDataTag &&
               fmtTag == kFmtTag && bitsPerSample == kBitsPerSample;
  header.headerValid = valid ? -1 : 0;
  return header;
}

}  // namespace gloam
