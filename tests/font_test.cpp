// The screen font draws every code page 437 character but the blank ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "machine/font_8x16.h"

namespace gloam {
namespace {

TEST(Font, EveryCharacterButTheBlankOnesHasALitPixel) {
  const std::set<int> blank = {0, 32, 255};  // NUL, space, no-break space
  for (int code = 0; code < 256; ++code) {
    const uint8_t* rows = kFont8x16[code];
    const bool lit = std::any_of(rows, rows + 16, [](uint8_t row) { return row != 0; });
    EXPECT_EQ(lit, blank.count(code) == 0) << "character " << code;
  }
}

}  // namespace
}  // namespace gloam
