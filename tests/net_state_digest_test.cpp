// The digest of the machine's state that goes with every step of a host's stream: the
// same state gives the same digest however it came about, any difference another.
#include <gtest/gtest.h>

#include "machine/screen.h"
#include "net/state_digest.h"

namespace gloam::net {
namespace {

TEST(StateDigest, SameStateSameDigestAnyChangeAnother) {
  Screen screen;
  const SoundCount sound;
  auto fresh = [&] { return StateDigest().Of(screen, sound); };
  StateDigest kept;  // one digest taken at every change, as a host's or follower's is
  auto paint = [&](int x, int y, uint8_t colour) {
    screen.SetPixel(x, y, colour);
  };
  const uint64_t blank = kept.Of(screen, sound);
  EXPECT_EQ(blank, fresh());
  // Screens that come and go again, and one pixel of a screen seen before changed.
  const struct {
    int x, y;
    uint8_t colour;
  } strokes[] = {{10, 10, 4}, {10, 10, 0}, {639, 479, 7}, {639, 479, 0}, {0, 0, 1}, {10, 10, 4}, {10, 10, 0}};
  std::vector<uint64_t> digests;
  for (const auto& s : strokes) {
    paint(s.x, s.y, s.colour);
    digests.push_back(kept.Of(screen, sound));
    EXPECT_EQ(digests.back(), fresh()) << s.x << "," << s.y << " " << int(s.colour);
  }
  EXPECT_NE(digests[0], blank);
  EXPECT_EQ(digests[1], blank);
  EXPECT_NE(digests[2], blank);
  EXPECT_NE(digests[4], digests[0]);
  EXPECT_NE(digests[5], digests[0]);  // (0,0) is still painted
  // The text on the screen and the palette count, with the same pixels.
  screen.SetPaletteEntry(3, Rgb6{1, 2, 3});
  EXPECT_NE(kept.Of(screen, sound), digests.back());
  EXPECT_EQ(kept.Of(screen, sound), fresh());
}

}  // namespace
}  // namespace gloam::net
