// gloamwick-picture: packing and unpacking picture sets, and the checks of the loader's
// limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "picture_set.h"

namespace gloam::picture {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test.
// A folder of this process's own, as other runs of the tests may share the temporary
// folder at the same time; it goes when the process ends.
struct OwnFolder {
  // This only builds the path; nothing exists on disk until TestFolder creates its own folder
  // below it. The process id is what keeps two runs at the same time out of each other's files.
  fs::path root = fs::path(testing::TempDir()) / ("gloamwick_picture-" + std::to_string(getpid()));
  // The overload that takes an error code is used because an exception leaving a destructor would
  // end the process. A root that was never created counts as nothing to remove, not as an error.
  ~OwnFolder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};
// The static is built at the first call and destroyed at normal process exit, so all tests of one
// process share the root and their files stay readable until the last one has run.
const OwnFolder& ProcessFolder() {
  static const OwnFolder folder;
  return folder;
}

// Call this only from inside a running test, as current_test_info() is null elsewhere. The suite
// and test name together give each test its own folder, so tests cannot see each other's files.
fs::path TestFolder() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    // Names of parameterised tests contain slashes, as in "PalettesAndDithers/RoundTrip", which
    // would otherwise turn into nested folders.
    if (c == '/') c = '_';
  }
  const fs::path folder = ProcessFolder().root / name;
  // A repeated run in the same process comes back to the same name, so what the earlier pass left
  // is cleared first. Tests that check that no file was written rely on this.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// A file that cannot be opened gives an empty vector and no error, so callers check the size or
// content of what they get.
std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncating matters when a band file is written back shorter than it was: no old tail may remain
// behind the new bytes.
void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every colour number in stripes, blocks and odd steps, so that plane bits, byte
// boundaries and band boundaries all matter.
std::vector<uint8_t> AllColours() {
  std::vector<uint8_t> colours(kPictureWidth * kPictureHeight);
  for (int y = 0; y < kPictureHeight; ++y) {
    for (int x = 0; x < kPictureWidth; ++x) {
      // At x = 10, y = 8 this gives 3 + 1 + 80 % 5 = 4. In row 0 only the first term counts, so
      // its first 48 pixels already run through all sixteen numbers, three pixels each.
      colours[y * kPictureWidth + x] = static_cast<uint8_t>((x / 3 + y / 7 + (x * y) % 5) % 16);
    }
  }
  return colours;
}

struct RoundTripCase {
  GamePalette palette;
  Dither dither;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Colour numbers become RGB, go through a PNG, are packed into band files and are shown again.
// Getting the same numbers back needs sixteen distinct palette colours, and a dither that leaves a
// pixel alone when it already matches one.
TEST_P(RoundTrip, AnImageInThePaletteComesBackExactly) {
  const fs::path folder = TestFolder();
  const Palette8 palette = ShownPalette(GetParam().palette);
  const std::vector<uint8_t> colours = AllColours();
  const RgbImage original = ColourImage(colours, kPictureWidth, kPictureHeight, palette);
  std::string error;
  ASSERT_TRUE(WritePng((folder / "in.png").string(), original, error)) << error;

  const auto image = ReadPng((folder / "in.png").string(), error);
  ASSERT_TRUE(image) << error;
  const std::string name = (folder / "pic").string();
  ASSERT_EQ(PackPicture(*image, name, GetParam().palette, GetParam().dither), std::nullopt);

  // The palette has to be given again here, because the band files hold only a header, a size and
  // pixel data.
  const auto shown = ShowPictureSet(name, GetParam().palette, error);
  ASSERT_TRUE(shown) << error;
  EXPECT_EQ(shown->colours, colours);
  EXPECT_EQ(shown->palette, palette);
  ASSERT_TRUE(WritePng((folder / "out.png").string(),
                       ColourImage(shown->colours, kPictureWidth, kPictureHeight, shown->palette),
                       error))
      << error;
  const auto unpacked = ReadPng((folder / "out.png").string(), error);
  ASSERT_TRUE(unpacked) << error;
  EXPECT_EQ(unpacked->rgb, original.rgb);
}

INSTANTIATE_TEST_SUITE_P(PalettesAndDithers, RoundTrip,
                         testing::Values(RoundTripCase{GamePalette::A, Dither::None},
                                         RoundTripCase{GamePalette::A, Dither::Ordered},
                                         RoundTripCase{GamePalette::A, Dither::Diffusion},
                                         RoundTripCase{GamePalette::B, Dither::None},
                                         RoundTripCase{GamePalette::B, Dither::Ordered}));

// Checks the file layout byte by byte: a 7-byte header, 4 bytes of width and height, then the
// rows. At 640 pixels of 4 bits each, a row takes 320 bytes.
TEST(PackPicture, WritesThreeBandsThatCoverTheScreen) {
  const fs::path folder = TestFolder();
  const Palette8 palette = ShownPalette(GamePalette::A);
  const std::string name = (folder / "pic").string();
  ASSERT_EQ(PackPicture(ColourImage(AllColours(), kPictureWidth, kPictureHeight, palette), name,
                        GamePalette::A, Dither::None),
            std::nullopt);
  // The rows add up to 480. Band 1 therefore has 7 + 4 + 161 * 320 = 51531 bytes.
  const size_t rows[3] = {161, 160, 159};
  for (int band = 0; band < 3; ++band) {
    const std::vector<uint8_t> file = ReadAll(name + ".gf" + std::to_string(band + 1));
    ASSERT_EQ(file.size(), 7 + 4 + rows[band] * 320) << "band " << band + 1;
    EXPECT_EQ(file[0], 0xFD);
    EXPECT_EQ(file[1] | file[2] | file[3] | file[4], 0) << "segment and offset are 0";
    // The length is stored low byte first and counts what follows the header. For band 1 it is 4 +
    // 51520 = 51524, or 0xC944, so byte 5 is 0x44 and byte 6 is 0xC9.
    EXPECT_EQ(static_cast<size_t>(file[5] | (file[6] << 8)), 4 + rows[band] * 320);
    EXPECT_EQ(file[7] | (file[8] << 8), 640);
    EXPECT_EQ(static_cast<size_t>(file[9] | (file[10] << 8)), rows[band]);
  }
}

TEST(PackPicture, RefusesAnImageOfAnotherSizeAndWritesNothing) {
  const fs::path folder = TestFolder();
  const Palette8 palette = ShownPalette(GamePalette::A);
  // One column too few, one row too many, a much smaller screen size and an empty image, so that
  // neither a near miss nor zero pixels gets through.
  for (const auto& [w, h] : {std::pair{639, 480}, {640, 481}, {320, 200}, {0, 0}}) {
    const std::vector<uint8_t> colours(static_cast<size_t>(w) * h, 9);
    const std::string name = (folder / "pic").string();
    const auto refusal = PackPicture(ColourImage(colours, w, h, palette), name, GamePalette::A,
                                     Dither::None);
    ASSERT_TRUE(refusal) << w << " x " << h;
    EXPECT_NE(refusal->find("640 x 480"), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find("Nothing was written"), std::string::npos) << *refusal;
    // Every size uses the same name, so a band left behind by any pass so far would be found here.
    for (const char* ext : {".gf1", ".gf2", ".gf3"}) EXPECT_FALSE(fs::exists(name + ext));
  }
}

TEST(PackCommand, RefusesAWrongSizeWithAMessageAndNoFiles) {
  const fs::path folder = TestFolder();
  const Palette8 palette = ShownPalette(GamePalette::A);
  std::string error;
  ASSERT_TRUE(WritePng((folder / "small.png").string(),
                       ColourImage(std::vector<uint8_t>(100 * 50, 4), 100, 50, palette), error));
  // The built tool runs through the shell. The paths are quoted in case they contain spaces, and
  // the error stream goes to a file so that the test can read the message.
  const std::string command = std::string("\"") + GLOAM_BINARY_DIR +
                              "/tools/picture/gloamwick-picture\" pack \"" +
                              (folder / "small.png").string() + "\" \"" + (folder / "pic").string() +
                              "\" --palette A 2>\"" + (folder / "err.txt").string() + "\"";
  const int status = std::system(command.c_str());
  // The status is also non-zero when the shell cannot start the tool at all; the size in the
  // message below shows that the tool itself refused the image.
  EXPECT_NE(status, 0);
  const std::vector<uint8_t> message = ReadAll(folder / "err.txt");
  const std::string text(message.begin(), message.end());
  EXPECT_NE(text.find("100 x 50"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(folder / "pic.gf1"));
}

// A small PNG whose header claims 16000 x 16000: refused from the header, not after
// decoding three quarters of a gigabyte.
TEST(PackCommand, RefusesAHugeImageFromItsHeader) {
  const fs::path folder = TestFolder();
  std::string error;
  ASSERT_TRUE(WritePng((folder / "small.png").string(),
                       ColourImage(std::vector<uint8_t>(64 * 64, 4), 64, 64, ShownPalette(GamePalette::A)), error));
  std::vector<uint8_t> png = ReadAll(folder / "small.png");
  // The 8-byte signature, then IHDR's length and type of 4 bytes each, its 13 data bytes and its
  // 4-byte CRC make 33. The edits below stay inside these bytes; 16000 is 0x3E80.
  ASSERT_GE(png.size(), 33u);
  // IHDR's width and height (big-endian, from byte 16), then its CRC over type and data.
  for (int at : {16, 20}) png[at] = 0, png[at + 1] = 0, png[at + 2] = 0x3E, png[at + 3] = 0x80;
  // The CRC has to match the changed header, or a reader could reject the file for its checksum
  // before it looks at the size. Bytes 12 to 28 are the 4 of the type and the 13 of the data.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 12; i < 29; ++i) {
    crc ^= png[i];
    // The subtraction gives a mask of all ones when the lowest bit is set and zero otherwise, so
    // the polynomial is applied only for a set bit.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  WriteAll(folder / "huge.png", png);
  EXPECT_EQ(ReadPng((folder / "huge.png").string(), error, kPictureWidth, kPictureHeight), std::nullopt);
  // The pixel data is still that of a 64 x 64 image, so decoding could fail as well. Only the text
  // proves that the size was the reason.
  EXPECT_NE(error.find("16000 x 16000 pixels; a picture set is exactly 640 x 480"), std::string::npos) << error;
}

TEST(MapToPalette, PicksTheNearestColourAndOrderedDitheringMixesTwo) {
  const Palette8 palette = ShownPalette(GamePalette::A);
  // Nearly red, nearly yellow, nearly white.
  RgbImage near{3, 1, {250, 6, 3, 240, 250, 10, 245, 250, 240}};
  EXPECT_EQ(MapToPalette(near, palette, Dither::None), (std::vector<uint8_t>{9, 11, 15}));

  // A field halfway between black and dark red.
  RgbImage field{64, 64, {}};
  for (int i = 0; i < 64 * 64; ++i) field.rgb.insert(field.rgb.end(), {62, 0, 0});
  const auto flat = MapToPalette(field, palette, Dither::None);
  EXPECT_EQ(std::count(flat.begin(), flat.end(), flat[0]), 64 * 64) << "one colour without dither";
  for (Dither dither : {Dither::Ordered, Dither::Diffusion}) {
    const auto mixed = MapToPalette(field, palette, dither);
    const auto blacks = std::count(mixed.begin(), mixed.end(), 0);
    const auto reds = std::count(mixed.begin(), mixed.end(), 1);
    EXPECT_EQ(blacks + reds, 64 * 64);
    // Of 4096 pixels, between 1844 and 2252 must be dark red. The sum above already rules out any
    // third colour.
    EXPECT_NEAR(static_cast<double>(reds) / (64 * 64), 0.5, 0.05);
  }
}

// A pixel that matches no palette colour exactly may take only colours that other pixels of the
// picture match exactly. All sixteen are open to it only when no pixel matches.
TEST(MapToPalette, GivesSmoothedEdgesOnlyThePicturesOwnColours) {
  const Palette8 palette = ShownPalette(GamePalette::A);
  const Rgb8& white = palette[15];
  constexpr uint8_t kGrey = 60;  // a smoothed edge between white and black
  // Alone, with no pixel in the palette, the grey takes the nearest of all sixteen:
  // a colour that is neither black nor white.
  const uint8_t stray = MapToPalette(RgbImage{1, 1, {kGrey, kGrey, kGrey}}, palette, Dither::None)[0];
  // If the grey fell on black or white by itself, the lettering case below would pass even without
  // the rule, so the test stops here.
  ASSERT_NE(stray, 0);
  ASSERT_NE(stray, 15);
  const Rgb8& strayColour = palette[stray];

  // White lettering on black: the edge is black or white, never the stray colour.
  const RgbImage lettering{3, 1, {0, 0, 0, white[0], white[1], white[2], kGrey, kGrey, kGrey}};
  EXPECT_EQ(MapToPalette(lettering, palette, Dither::None), (std::vector<uint8_t>{0, 15, 0}));
  // A picture that holds the stray colour itself keeps it for the edge.
  const RgbImage withIt{3, 1, {0, 0, 0, strayColour[0], strayColour[1], strayColour[2], kGrey, kGrey, kGrey}};
  EXPECT_EQ(MapToPalette(withIt, palette, Dither::None), (std::vector<uint8_t>{0, stray, stray}));
}

// Check: every limit the loader sets, one band file broken at a time.
struct BrokenBand {
  // This also becomes the test's name once other characters are replaced by underscores, so
  // entries must still differ after that.
  const char* what;
  int band;  // 0..2
  // Turns a good band file into a broken one.
  void (*breakIt)(std::vector<uint8_t>& file);
  // A piece of the text expected in the report, which shows that the intended limit was the one
  // that caught the band.
  const char* saying;
};

// Changes only the length field, low byte first, and not the size of the file: 52005 is 0xCB25,
// stored as 0x25, 0xCB. The value must fit in 16 bits.
void SetLength(std::vector<uint8_t>& file, size_t length) {
  file[5] = static_cast<uint8_t>(length & 0xFF);
  file[6] = static_cast<uint8_t>(length >> 8);
}

const BrokenBand kBrokenBands[] = {
    {"missing", 1, [](std::vector<uint8_t>& f) { f.clear(); }, "missing"},
    {"ends inside the header", 0, [](std::vector<uint8_t>& f) { f.resize(5); }, "7-byte header"},
    {"longer than the buffer", 2,
     [](std::vector<uint8_t>& f) {
       // One byte past the limit. File and length field grow together, so the file does not also
       // count as cut short.
       f.resize(7 + 52005);
       SetLength(f, 52005);
     },
     "52,004"},
    {"ends before its image", 1, [](std::vector<uint8_t>& f) { f.resize(f.size() - 1); },
     "the file ends after"},
    {"too short for width and height", 0,
     [](std::vector<uint8_t>& f) {
       f.resize(7 + 3);
       SetLength(f, 3);
     },
     "width and height"},
    {"fewer bytes than its rows need", 0,
     [](std::vector<uint8_t>& f) {
       f.resize(f.size() - 320);
       // The length is taken after the resize and agrees with the file: 51204 bytes. The header
       // still claims 161 rows, which need 51524.
       SetLength(f, f.size() - 7);
     },
     "needs"},
    {"wider than the screen", 1,
     [](std::vector<uint8_t>& f) {
       // 641 is 0x0281. With only ten rows the image needs far fewer bytes than the file has, so
       // the width is the only limit broken.
       f[7] = 641 & 0xFF;
       f[8] = 641 >> 8;
       f[9] = 10;
       f[10] = 0;
     },
     "more than 640"},
    {"third band of 160 rows runs off the screen", 2,
     [](std::vector<uint8_t>& f) {
       // The length of 51204 is under 52004 and matches the rows, so only the position is wrong:
       // 159 rows end exactly at the bottom of the screen, and one more passes it.
       f.resize(7 + 4 + 160 * 320);
       SetLength(f, 4 + 160 * 320);
       f[9] = 160;
     },
     "does not lie wholly on the screen"},
};

class CheckRefuses : public testing::TestWithParam<BrokenBand> {};

// Packs a good set, breaks one band and expects the check to fault that band alone. The other two
// must still be reported as good, so the check may not stop at the first problem.
TEST_P(CheckRefuses, NamesTheBandAndTheLimit) {
  const fs::path folder = TestFolder();
  const std::string name = (folder / "pic").string();
  ASSERT_EQ(PackPicture(ColourImage(AllColours(), kPictureWidth, kPictureHeight,
                                    ShownPalette(GamePalette::A)),
                        name, GamePalette::A, Dither::None),
            std::nullopt);
  const BrokenBand& broken = GetParam();
  const fs::path file = name + ".gf" + std::to_string(broken.band + 1);
  std::vector<uint8_t> bytes = ReadAll(file);
  broken.breakIt(bytes);
  // An entry that empties the vector stands for a missing file, so the file is deleted instead of
  // being written with no bytes.
  if (bytes.empty()) {
    fs::remove(file);
  } else {
    WriteAll(file, bytes);
  }

  const auto reports = CheckPictureSet(name);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_FALSE(AllBandsOk(reports));
  for (int band = 0; band < 3; ++band) {
    if (band == broken.band) {
      ASSERT_TRUE(reports[band].problem) << broken.what;
      EXPECT_NE(reports[band].problem->find(broken.saying), std::string::npos)
          << broken.what << ": " << *reports[band].problem;
    } else {
      // The text after the macro is evaluated only when the expectation fails, which is when the
      // problem has a value to read.
      EXPECT_FALSE(reports[band].problem) << "band " << band + 1 << ": " << *reports[band].problem;
    }
  }
  // The game's loader stops on the same set.
  std::string error;
  EXPECT_FALSE(ShowPictureSet(name, GamePalette::A, error)) << broken.what;
  EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(EveryLimit, CheckRefuses, testing::ValuesIn(kBrokenBands),
                         [](const testing::TestParamInfo<BrokenBand>& info) {
                           std::string name;
                           for (const char* c = info.param.what; *c; ++c) {
                             // Test names may hold only letters, digits and underscores, so "ends
                             // inside the header" becomes "ends_inside_the_header". The cast is
                             // needed because isalnum is undefined for negative char values.
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

TEST(Check, PassesWhatTheLoaderIgnoresWithANote) {
  const fs::path folder = TestFolder();
  const std::string name = (folder / "pic").string();
  ASSERT_EQ(PackPicture(ColourImage(AllColours(), kPictureWidth, kPictureHeight,
                                    ShownPalette(GamePalette::A)),
                        name, GamePalette::A, Dither::None),
            std::nullopt);
  // A foreign marker, segment and offset on band 1, bytes after the image on band 2,
  // a band 3 that is narrower and shorter than its place.
  std::vector<uint8_t> first = ReadAll(name + ".gf1");
  first[0] = 0x00;
  first[1] = 0x34;
  first[4] = 0xA0;
  WriteAll(name + ".gf1", first);
  std::vector<uint8_t> second = ReadAll(name + ".gf2");
  // The length field stays as it was, so these 100 bytes lie beyond the image it describes.
  second.insert(second.end(), 100, 0xEE);
  WriteAll(name + ".gf2", second);
  const std::vector<uint8_t> small(8 * 2, 5);
  WriteAll(name + ".gf3", EncodeBandFile(small.data(), 8, 2));

  const auto reports = CheckPictureSet(name);
  EXPECT_TRUE(AllBandsOk(reports));
  for (const BandReport& report : reports) {
    EXPECT_FALSE(report.problem) << report.file;
    // Band 1 has a changed marker, segment and offset, yet all three must be gathered into a
    // single note.
    EXPECT_EQ(report.notes.size(), 1u) << report.file;
  }
  std::string error;
  EXPECT_TRUE(ShowPictureSet(name, GamePalette::A, error)) << error;
}

}  // namespace
}  // namespace gloam::picture
