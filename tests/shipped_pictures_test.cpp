// The ten shipped picture sets: each meets the loader's limits, fills the screen band
// for band, and keeps black every place where its game prints or draws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture_set.h"

namespace gloam::picture {
namespace {

// `set` is the name without an extension; the three band files of a picture share it.
struct Shipped {
  const char* set;
  GamePalette palette;
};

const Shipped kShipped[] = {
    {"vostrel", GamePalette::A}, {"gmwk", GamePalette::A},  {"menu", GamePalette::A},
    {"help1", GamePalette::A},   {"help2", GamePalette::A}, {"help3", GamePalette::A},
    {"crypt", GamePalette::A},   {"guess", GamePalette::A}, {"limb", GamePalette::B},
    {"roulette", GamePalette::B},
};

// The macro must expand to a string literal, as it is joined to "/assets/" by standing next to it.
// The result still lacks the extension, which is what the picture set functions are given here.
std::string AssetName(const char* set) { return std::string(GLOAM_SOURCE_DIR "/assets/") + set; }

class ShippedPicture : public testing::TestWithParam<Shipped> {};

TEST_P(ShippedPicture, MeetsEveryLimitAndFillsTheScreen) {
  const auto reports = CheckPictureSet(AssetName(GetParam().set));
  ASSERT_EQ(reports.size(), 3u);
  for (const BandReport& report : reports) {
    EXPECT_FALSE(report.problem) << report.file << ": " << report.problem.value_or("");
    // The message is built when the check fails, that is when there is at least one note, so
    // front() is not called on an empty list.
    EXPECT_TRUE(report.notes.empty()) << report.file << ": " << report.notes.front();
  }
  std::string error;
  // Passing the limits band by band is not enough: the set must also be shown as a whole with its
  // own palette.
  EXPECT_TRUE(ShowPictureSet(AssetName(GetParam().set), GetParam().palette, error)) << error;
}

INSTANTIATE_TEST_SUITE_P(AllTen, ShippedPicture, testing::ValuesIn(kShipped),
                         [](const testing::TestParamInfo<Shipped>& info) {
                           return std::string(info.param.set);
                         });

// Where the games print text (8 x 16 cells: row r is y 16(r-1) to 16r-1) and draw,
// in pixels, right and bottom edges excluded.
struct DarkPlace {
  const char* set;
  GamePalette palette;
  const char* what;
  int left, top, right, bottom;
};

// Rows a to b become top 16(a-1) and bottom 16b: rows 25-26 give 24 x 16 = 384 and 26 x 16 = 416.
// Columns are 8 pixels wide, so a right edge of 160 covers 20 characters. If a game's text moves,
// its rectangle has to move with it.
const DarkPlace kDarkPlaces[] = {
    {"crypt", GamePalette::A, "status line and draw question, rows 1-3", 0, 0, 640, 48},
    {"crypt", GamePalette::A, "labels, grid and discs", 64, 64, 424, 336},
    {"crypt", GamePalette::A, "field prompt and winner, rows 25-26", 0, 384, 640, 416},
    {"guess", GamePalette::A, "status line and tries left, rows 1-2", 0, 0, 640, 32},
    {"guess", GamePalette::A, "prompt, hint, win and death lines, rows 10-13", 0, 144, 640, 208},
    {"limb", GamePalette::B, "status line, row 1", 0, 0, 640, 16},
    {"limb", GamePalette::B, "selection lines, rows 9-12", 0, 128, 160, 192},
    {"limb", GamePalette::B, "win line and flesh left, rows 14-15", 0, 208, 640, 240},
    {"roulette", GamePalette::B, "status line and bullet question, rows 1-3", 0, 0, 640, 48},
    {"roulette", GamePalette::B, "spin bar and death line, rows 10-12", 0, 144, 640, 192},
};

class GameScene : public testing::TestWithParam<DarkPlace> {};

TEST_P(GameScene, KeepsBlackWhereTheGameWrites) {
  const DarkPlace& place = GetParam();
  std::string error;
  const auto shown = ShowPictureSet(AssetName(place.set), place.palette, error);
  // `shown` is dereferenced below, so a set that fails to load must stop the test here.
  ASSERT_TRUE(shown) << error;
  // Counting first gives one message with the size of the overlap instead of one for each pixel.
  int lit = 0;
  for (int y = place.top; y < place.bottom; ++y) {
    for (int x = place.left; x < place.right; ++x) {
      // Pixels lie row by row, so y = 2, x = 5 is at 2 * kPictureWidth + 5. The value is a colour
      // number, and 0 is the one that counts as black.
      if (shown->colours[y * kPictureWidth + x] != 0) ++lit;
    }
  }
  EXPECT_EQ(lit, 0) << place.set << ", " << place.what << ": pixels not in colour 0";
}

// A set occurs here more than once, so its name could not serve as a unique test name; the failure
// message names the place instead.
INSTANTIATE_TEST_SUITE_P(FourGames, GameScene, testing::ValuesIn(kDarkPlaces));

}  // namespace
}  // namespace gloam::picture
