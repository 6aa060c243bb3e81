// Band files: what loads and draws, and every limit that refuses a band before a
// byte reaches the picture buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <fstream>
#include <functional>

#include "console/pictures.h"
#include "machine_fixture.h"
#include "test_pictures.h"

namespace gloam {
namespace {

using testing::HeadlessConsole;
using testing::TempFolder;

std::vector<uint8_t> Band(int width, int height, uint8_t colour) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, colour);
  return EncodeBandFile(pixels.data(), width, height);
}

void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

struct BandRig {
  TempFolder folder;
  HeadlessConsole h{{}, Options()};
  PictureBuffer buffer;
  MachineOptions Options() {
    MachineOptions o;
    o.dataFolder = folder.Path();
    return o;
  }
  BandRig() { h.console->SelectScreen(ScreenMode::Graphics); }
  void Load(const std::vector<uint8_t>& bytes, int16_t y = 0) {
    Write(folder.Path() / "band.gf1", bytes);
    LoadBand(*h.console, "band.gf1", buffer);
    DrawBlockImage(*h.console, 0, y, buffer);
  }
};

TEST(BandFile, EncodedPlanesDecodeToTheSamePixels) {
  std::vector<uint8_t> pixels(13 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 % 16);
  auto file = EncodeBandFile(pixels.data(), 13, 3);
  ASSERT_EQ(file.size(), 7 + 4 + 3 * 4 * 2u);
  EXPECT_EQ(file[0], 0xFD);
  std::vector<uint8_t> screen(640 * 480, 0xEE);
  DrawPlanarImage(file.data() + 7, 600, 470, screen.data());
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 13; ++i) EXPECT_EQ(screen[(470 + r) * 640 + 600 + i], pixels[r * 13 + i]);
  EXPECT_EQ(screen[470 * 640 + 613], 0xEE);  // bits past the width are not drawn
}

TEST(BandFile, HeaderFieldsAndTrailingBytesAreIgnored) {
  BandRig rig;
  auto bytes = Band(640, 10, 6);
  bytes[0] = 0x12;
  bytes[1] = 0x34;
  bytes[3] = 0x56;
  bytes.push_back(0xAB);
  bytes.push_back(0xCD);
  rig.Load(bytes, 100);
  EXPECT_EQ(rig.h.machine->screen().Pixels()[105 * 640 + 320], 6);
}

TEST(BandFile, RedrawingTheSamePictureShowsNothingNew) {
  BandRig rig;
  rig.Load(Band(640, 161, 6));
  uint64_t drawn = rig.h.machine->screen().Revision();
  rig.Load(Band(640, 161, 6));
  EXPECT_EQ(rig.h.machine->screen().Revision(), drawn);
  rig.Load(Band(640, 161, 7));
  EXPECT_NE(rig.h.machine->screen().Revision(), drawn);
}

// A picture drawn again from the same bytes onto a screen nothing has touched since
// costs no decoding; anything else that happened to the screen in between, and any
// byte of the file that changed, shows as if every pass decoded afresh.
TEST(BandFile, DrawnAgainTheScreenEndsAsAFreshDecodingLeavesIt) {
  std::vector<uint8_t> pixels(640 * 161);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7 + i / 640) % 16);
  const auto picture = EncodeBandFile(pixels.data(), 640, 161);
  auto oneDifferent = picture;
  oneDifferent[7 + 4 + 40 * 4 * 80 + 3 * 80 + 10] ^= 0x10;  // one bit of the fourth plane, row 40
  const struct {
    const char* what;
    std::function<void(BandRig&)> between;
    const std::vector<uint8_t>* redrawn;
  } cases[] = {
      {"nothing", [](BandRig&) {}, &picture},
      {"a line over it", [](BandRig& r) { DrawLine(*r.h.console, 0, 0, 639, 160); }, &picture},
      {"a pixel outside it", [](BandRig& r) { r.h.machine->screen().SetPixel(5, 300, 9); }, &picture},
      {"text printed over it", [](BandRig& r) {
         r.h.console->MoveCursor(3, 5);
         r.h.console->PrintText("over", Ending::Stay);
       }, &picture},
      {"a palette entry set", [](BandRig& r) { SetPaletteEntry(*r.h.console, 3, 63); }, &picture},
      {"the screen cleared", [](BandRig& r) { r.h.console->ClearScreen(); }, &picture},
      {"the text screen and back", [](BandRig& r) {
         r.h.console->SelectScreen(ScreenMode::Text);
         r.h.console->SelectScreen(ScreenMode::Graphics);
       }, &picture},
      {"another picture over it", [](BandRig& r) {
         Write(r.folder.Path() / "other.gf1", Band(640, 100, 4));
         LoadBand(*r.h.console, "other.gf1", r.buffer);
         DrawBlockImage(*r.h.console, 0, 50, r.buffer);
       }, &picture},
      {"nothing, with one bit of the file changed", [](BandRig&) {}, &oneDifferent},
  };
  for (const auto& c : cases) {
    BandRig rig;
    rig.Load(picture);
    rig.Load(picture);
    c.between(rig);
    rig.Load(*c.redrawn);
    // What a fresh decoding of the same bytes over the same screen leaves.
    BandRig fresh;
    fresh.Load(picture);
    c.between(fresh);
    std::vector<uint8_t> expected(fresh.h.machine->screen().Pixels(),
                                  fresh.h.machine->screen().Pixels() + 640 * 480);
    DrawPlanarImage(c.redrawn->data() + 7, 0, 0, expected.data());
    EXPECT_EQ(std::memcmp(rig.h.machine->screen().Pixels(), expected.data(), expected.size()), 0) << c.what;
    // And the same again: drawn over what it left, nothing changes.
    const uint64_t revision = rig.h.machine->screen().Revision();
    rig.Load(*c.redrawn);
    EXPECT_EQ(rig.h.machine->screen().Revision(), revision) << c.what;
    EXPECT_EQ(std::memcmp(rig.h.machine->screen().Pixels(), expected.data(), expected.size()), 0) << c.what;
  }
}

// A band file read again and again is taken from memory while it stays as it was read;
// whatever happens to it on disk shows at the next load as a fresh read shows it.
TEST(BandFile, ChangedOnDiskShowsAtTheNextLoad) {
  namespace fs = std::filesystem;
  const auto first = Band(640, 161, 6);
  const auto same = Band(640, 161, 9);  // as long as the first
  const auto shorter = Band(640, 40, 3);
  const struct {
    const char* what;
    double settle;  // seconds; < 0: as the program has it
    std::function<void(const fs::path&)> change;
    const std::vector<uint8_t>* shows;  // nullptr: the load fails
  } cases[] = {
      {"nothing", 0, [](const fs::path&) {}, &first},
      {"rewritten in place at once, as long as before", -1, [&](const fs::path& f) { Write(f, same); }, &same},
      {"rewritten in place, shorter", 0, [&](const fs::path& f) { Write(f, shorter); }, &shorter},
      {"replaced by another file", 0, [&](const fs::path& f) {
         Write(f.string() + ".new", same);
         fs::rename(f.string() + ".new", f);
       }, &same},
      {"removed", 0, [](const fs::path& f) { fs::remove(f); }, nullptr},
      {"replaced by a folder", 0, [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       }, nullptr},
      {"cut short inside its image", 0, [](const fs::path& f) { fs::resize_file(f, 2000); }, nullptr},
  };
  for (const auto& c : cases) {
    BandRig rig;
    if (c.settle >= 0) SetBandSettleTime(*rig.h.console, c.settle);
    const fs::path file = rig.folder.Path() / "band.gf1";
    Write(file, first);
    for (int i = 0; i < 3; ++i) {
      LoadBand(*rig.h.console, "band.gf1", rig.buffer);
      DrawBlockImage(*rig.h.console, 0, 0, rig.buffer);
    }
    c.change(file);
    if (!c.shows) {
      EXPECT_THROW(LoadBand(*rig.h.console, "band.gf1", rig.buffer), RunTimeFailure) << c.what;
      continue;
    }
    LoadBand(*rig.h.console, "band.gf1", rig.buffer);
    DrawBlockImage(*rig.h.console, 0, 0, rig.buffer);
    EXPECT_EQ(std::memcmp(rig.buffer.Bytes(), c.shows->data() + 7, c.shows->size() - 7), 0) << c.what;
    std::vector<uint8_t> expected(640 * 480, 0);
    DrawPlanarImage(first.data() + 7, 0, 0, expected.data());
    DrawPlanarImage(c.shows->data() + 7, 0, 0, expected.data());
    EXPECT_EQ(std::memcmp(rig.h.machine->screen().Pixels(), expected.data(), expected.size()), 0) << c.what;
  }
}

// The same reading drawn again where nothing touched the screen is not drawn; bytes
// written into the buffer after the load are.
TEST(BandFile, BufferWrittenAfterAKeptLoadIsDrawnAsWritten) {
  BandRig rig;
  SetBandSettleTime(*rig.h.console, 0);
  Write(rig.folder.Path() / "band.gf1", Band(640, 161, 6));
  LoadBand(*rig.h.console, "band.gf1", rig.buffer);
  DrawBlockImage(*rig.h.console, 0, 0, rig.buffer);
  const uint64_t drawn = rig.h.machine->screen().Revision();
  LoadBand(*rig.h.console, "band.gf1", rig.buffer);
  DrawBlockImage(*rig.h.console, 0, 0, rig.buffer);
  EXPECT_EQ(rig.h.machine->screen().Revision(), drawn);
  LoadBand(*rig.h.console, "band.gf1", rig.buffer);
  std::memset(rig.buffer.Bytes() + 4, 0, 80 * 4);  // the first row's four planes: colour 0
  DrawBlockImage(*rig.h.console, 0, 0, rig.buffer);
  EXPECT_EQ(rig.h.machine->screen().Pixels()[320], 0);
  EXPECT_EQ(rig.h.machine->screen().Pixels()[640 + 320], 6);
}

// Kept bands loaded one after another into one buffer leave it as copying each in
// turn would, the tails of longer earlier ones included, and each draws as loaded.
TEST(BandFile, KeptLoadsLeaveTheBufferAsCopiesWould) {
  BandRig rig;
  SetBandSettleTime(*rig.h.console, 0);
  std::vector<uint8_t> expected(kPictureBufferBytes, 0);
  // More files than are kept at once, so that some make room for others.
  const int rows[] = {100, 80, 60, 40, 20, 10, 5, 120, 30, 30, 2, 161, 7, 9, 11, 13, 15, 17, 19, 150};
  std::vector<std::vector<uint8_t>> files;
  // (Names made by appending: GCC 12's -Wrestrict at -O2 takes "b" + std::string for an overlap.)
  auto nameOf = [](size_t i) {
    std::string name = "b";
    name += std::to_string(i);
    name += ".gf1";
    return name;
  };
  auto load = [&](size_t i) {
    LoadBand(*rig.h.console, nameOf(i), rig.buffer);
    std::memcpy(expected.data(), files[i].data() + 7, files[i].size() - 7);
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    std::vector<uint8_t> pixels(640 * rows[i]);
    for (size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<uint8_t>((p * 3 + i) % 16);
    files.push_back(EncodeBandFile(pixels.data(), 640, rows[i]));
    Write(rig.folder.Path() / nameOf(i), files.back());
    load(i);  // read, and kept
    load(i);  // from memory
    if (i >= 5) load(i - 5);
    if (i % 3 == 0) {
      const PictureBuffer& buffer = rig.buffer;
      EXPECT_EQ(std::memcmp(buffer.Bytes(), expected.data(), expected.size()), 0) << i;
    }
    load(i);
    DrawBlockImage(*rig.h.console, 0, 0, rig.buffer);
    EXPECT_EQ(std::memcmp(rig.h.machine->screen().Pixels(), pixels.data(), pixels.size()), 0) << rows[i];
  }
  const PictureBuffer& buffer = rig.buffer;
  EXPECT_EQ(std::memcmp(buffer.Bytes(), expected.data(), expected.size()), 0);
}

TEST(BandFile, ColourZeroReplacesTextUnderIt) {
  BandRig rig;
  rig.h.console->MoveCursor(2, 1);
  rig.h.console->PrintText("words", Ending::Stay);
  rig.Load(Band(640, 161, 0));
  EXPECT_FALSE(rig.h.machine->screen().Cell(2, 1).printed);
  EXPECT_EQ(rig.h.machine->screen().Pixels()[16 * 640 + 1], 0);
}

TEST(BandFile, EveryLimitIsARunTimeFailureBeforeTheBuffer) {
  auto tooLong = Band(640, 163, 1);  // 52,164 bytes of image
  auto shortHeader = std::vector<uint8_t>{0xFD, 0, 0, 0, 0};
  auto shortImage = Band(640, 10, 1);
  shortImage.resize(shortImage.size() - 1);
  auto lyingLength = Band(640, 10, 1);
  lyingLength[5] = 100;  // L = 100 for 3,204 bytes of image
  lyingLength[6] = 0;
  auto tooWide = Band(648, 2, 1);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int16_t y;
  } cases[] = {
      {"longer than the buffer", tooLong, 0},
      {"ends inside its header", shortHeader, 0},
      {"ends before its image", shortImage, 0},
      {"image larger than L", lyingLength, 0},
      {"wider than 640", tooWide, 0},
      {"third band of 160 rows at 321", Band(640, 160, 1), 321},
  };
  for (const auto& c : cases) {
    BandRig rig;
    std::memset(rig.buffer.Bytes(), 0x5A, kPictureBufferBytes);
    EXPECT_THROW(rig.Load(c.bytes, c.y), RunTimeFailure) << c.what;
    if (std::string(c.what) != "third band of 160 rows at 321") {
      EXPECT_EQ(rig.buffer.Bytes()[10], 0x5A) << c.what << ": the buffer was written";
    }
    EXPECT_EQ(rig.h.machine->screen().Pixels()[400 * 640], 0) << c.what << ": something was drawn";
  }
}

TEST(BandFile, MissingFileIsARunTimeFailure) {
  BandRig rig;
  EXPECT_THROW(LoadBand(*rig.h.console, "nowhere.gf1", rig.buffer), RunTimeFailure);
}

TEST(Palette, GamePalettesAndOutOfRangeValues) {
  HeadlessConsole h;
  h.console->SelectScreen(ScreenMode::Graphics);
  SetGamePalette(*h.console, GamePalette::B);
  EXPECT_EQ(h.machine->screen().PaletteEntry(13), (Rgb6{47, 31, 31}));
  EXPECT_EQ(h.machine->screen().PaletteEntry(1), (Rgb6{32, 0, 0}));
  EXPECT_EQ(h.machine->screen().PaletteEntry(0), (Rgb6{0, 0, 0}));
  SetGamePalette(*h.console, GamePalette::A);
  EXPECT_EQ(h.machine->screen().PaletteEntry(4), (Rgb6{0, 1, 31}));
  EXPECT_THROW(SetPaletteEntry(*h.console, 16, 0), RunTimeFailure);
  EXPECT_THROW(SetPaletteEntry(*h.console, 1, 64), RunTimeFailure);
  EXPECT_THROW(SetPaletteEntry(*h.console, 1, 63 * 65536 + 64 * 256), RunTimeFailure);
  // Switching away and back brings the standard palette until a game palette is set.
  h.console->SelectScreen(ScreenMode::Text);
  h.console->SelectScreen(ScreenMode::Graphics);
  EXPECT_EQ(h.machine->screen().PaletteEntry(13), Screen::StandardPalette()[13]);
}

TEST(Drawing, LinesAndCirclesInTheForegroundColour) {
  HeadlessConsole h;
  h.console->SelectScreen(ScreenMode::Graphics);
  const uint8_t* px = h.machine->screen().Pixels();
  DrawLine(*h.console, 100, 150, 400, 150);
  EXPECT_EQ(px[150 * 640 + 100], 15);
  EXPECT_EQ(px[150 * 640 + 400], 15);
  EXPECT_EQ(px[150 * 640 + 401], 0);
  h.console->SetForeground(4);
  DrawLine(*h.console, 200, 300, 200, 100);
  EXPECT_EQ(px[100 * 640 + 200], 4);
  EXPECT_EQ(px[300 * 640 + 200], 4);
  DrawCircle(*h.console, 250, 200, 29.5f);  // rounds to 30, ties to even
  EXPECT_EQ(px[200 * 640 + 280], 4);
  EXPECT_EQ(px[170 * 640 + 250], 4);
  EXPECT_EQ(px[200 * 640 + 250], 0);
}

}  // namespace
}  // namespace gloam
