// What the window and the page have on show, and when a redraw is a new frame.
#include <gtest/gtest.h>

#include "backends/realtime/shown_frame.h"
#include "machine/screen.h"

namespace gloam {
namespace {

TEST(ShownFrame, OnlyARedrawThatChangesWhatShowsIsANewFrame) {
  Screen screen;
  screen.SwitchTo(ScreenMode::Graphics);
  ShownFrame shown;
  EXPECT_FALSE(shown.AnyShown());
  EXPECT_TRUE(shown.Take(screen));
  EXPECT_EQ(shown.Height(), Screen::kHeight);
  EXPECT_FALSE(shown.ShowsSomething());
  // The same pixels drawn again (the menu's picture on every pass): no frame.
  screen.SetPixel(10, 10, 0);
  EXPECT_FALSE(shown.Take(screen));
  // A pixel, or a palette entry of the colour on show, changes it.
  screen.SetPixel(10, 10, 4);
  EXPECT_TRUE(shown.Take(screen));
  EXPECT_TRUE(shown.ShowsSomething());
  EXPECT_FALSE(shown.Take(screen));
  screen.SetPaletteEntry(4, Rgb6{1, 2, 3});
  EXPECT_TRUE(shown.Take(screen));
  // What is on show was lost: the same screen is taken again.
  shown.Forget();
  EXPECT_TRUE(shown.Take(screen));
}

TEST(ShownFrame, TheTextScreenIsComparedAsItRendersAndIsShorter) {
  Screen screen;
  screen.SwitchTo(ScreenMode::Text);
  ShownFrame shown;
  EXPECT_TRUE(shown.Take(screen));
  EXPECT_EQ(shown.Height(), Screen::kTextRows * Screen::kCellHeight);
  EXPECT_FALSE(shown.Take(screen));
  screen.PutChar(1, 1, 'A', 7);
  EXPECT_TRUE(shown.Take(screen));
  EXPECT_TRUE(shown.ShowsSomething());
  // Back to graphics: another frame, whatever the pixels.
  screen.SwitchTo(ScreenMode::Graphics);
  EXPECT_TRUE(shown.Take(screen));
  EXPECT_EQ(shown.Height(), Screen::kHeight);
}

}  // namespace
}  // namespace gloam
