// Printing at the row's edge, prompts, and the key buffer rules of the console.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "backends/headless/headless_backend.h"
#include "backends/headless/headless_machine.h"
#include "machine/machine.h"
#include "machine_fixture.h"

namespace gloam {
namespace {

using testing::HeadlessConsole;

// The number brings its own blanks on both sides, so the text needs no separator.
TEST(Printing, NumberThenTextStaysOnTheLine) {
  HeadlessConsole h;
  h.console->PrintNumber(4.0f, Ending::Stay);
  h.console->PrintText("left", Ending::EndLine);
  EXPECT_EQ(h.Row(1).substr(0, 7), " 4 left");
  EXPECT_EQ(h.console->CursorRow(), 2);
}

// The label takes 15 columns and the name 70, which makes 85 for a row of 80. The name therefore
// moves down whole instead of being split at the edge.
TEST(Printing, ItemThatDoesNotFitStartsTheNextRow) {
  HeadlessConsole h;
  std::string name(70, 'n');
  h.console->PrintText("Current Player:", Ending::Stay);
  h.console->PrintText(name, Ending::EndLine);
  EXPECT_EQ(h.Row(1).substr(0, 16), "Current Player: ");
  EXPECT_EQ(h.Row(2).substr(0, 70), name);
  EXPECT_EQ(h.console->CursorRow(), 3);
}

// Column 81 means the row is full but not yet left. If the wrap came with the 80th character, the
// line end would move down a second row.
TEST(Printing, EightyBlanksAndALineEndAdvanceOneRow) {
  HeadlessConsole h;
  h.console->PrintText(std::string(80, ' '), Ending::Stay);
  EXPECT_EQ(h.console->CursorRow(), 1);
  EXPECT_EQ(h.console->CursorCol(), 81);
  h.console->EndLine();
  EXPECT_EQ(h.console->CursorRow(), 2);
  EXPECT_EQ(h.console->CursorCol(), 1);
}

TEST(Printing, LongItemRunsOnAndColumn81WrapsOnTheNextCharacter) {
  HeadlessConsole h;
  h.console->MoveCursor(1, 75);
  // From column 75 only 6 columns are left. Row 2 takes 80 of the characters and row 3 the other
  // 10.
  h.console->PrintText(std::string(90, 'x'), Ending::Stay);
  // Too long for any row: it starts in column 1 of the next row and runs on.
  EXPECT_EQ(h.Row(1), std::string(80, ' '));
  EXPECT_EQ(h.Row(2), std::string(80, 'x'));
  EXPECT_EQ(h.Row(3).substr(0, 11), std::string(10, 'x') + " ");
}

// The line end on row 24 moves the text up to row 23, and the cursor stays on row 24 instead of
// going below it.
TEST(Printing, LineEndOnTheLastRowsScrolls) {
  HeadlessConsole h;
  h.console->MoveCursor(24, 1);
  h.console->PrintText("bottom", Ending::EndLine);
  EXPECT_EQ(h.console->CursorRow(), 24);
  EXPECT_EQ(h.Row(23).substr(0, 6), "bottom");
}

// Even a blank paints its full cell of 8 by 16 pixels in colour 0 over what was there. The pixel
// at x = 8 belongs to the next cell and keeps its 5.
TEST(Printing, GraphicsCellsArePaintedWhole) {
  HeadlessConsole h;
  h.console->SelectScreen(ScreenMode::Graphics);
  uint8_t* pixels = h.machine->screen().Pixels();
  std::fill(pixels, pixels + 640 * 16, 5);
  h.console->SetForeground(11);
  h.console->PrintText(" ", Ending::Stay);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(pixels[y * 640 + x], 0);
  EXPECT_EQ(pixels[8], 5);
}

// The row limit depends on the screen showing: row 26 is refused before the switch to graphics,
// and row 30 is accepted after it.
TEST(Printing, OutOfRangeCursorOrColourIsARunTimeFailure) {
  HeadlessConsole h;
  EXPECT_THROW(h.console->MoveCursor(26, 1), RunTimeFailure);
  EXPECT_THROW(h.console->MoveCursor(1, 81), RunTimeFailure);
  EXPECT_THROW(h.console->SetForeground(16), RunTimeFailure);
  h.console->SelectScreen(ScreenMode::Graphics);
  EXPECT_NO_THROW(h.console->MoveCursor(30, 80));
}

// Choosing the mode already showing changes nothing: palette, pixels, colour and cursor stay. Only
// a real change of mode resets them, with foreground 7 for text and 15 for graphics.
TEST(SelectScreen, TheShowingScreenIsLeftAlone) {
  HeadlessConsole h;
  h.console->SelectScreen(ScreenMode::Graphics);
  EXPECT_EQ(h.console->Foreground(), 15);
  h.machine->screen().SetPaletteEntry(3, {1, 2, 3});
  h.machine->screen().SetPixel(5, 5, 9);
  h.console->SetForeground(4);
  h.console->MoveCursor(7, 7);
  h.console->SelectScreen(ScreenMode::Graphics);
  EXPECT_EQ(h.machine->screen().PaletteEntry(3), (Rgb6{1, 2, 3}));
  EXPECT_EQ(h.machine->screen().Pixels()[5 * 640 + 5], 9);
  EXPECT_EQ(h.console->Foreground(), 4);
  EXPECT_EQ(h.console->CursorRow(), 7);
  // A real switch and back: standard palette, blank screen.
  h.console->SelectScreen(ScreenMode::Text);
  EXPECT_EQ(h.console->Foreground(), 7);
  h.console->SelectScreen(ScreenMode::Graphics);
  EXPECT_EQ(h.machine->screen().PaletteEntry(3), Screen::StandardPalette()[3]);
  EXPECT_EQ(h.machine->screen().Pixels()[5 * 640 + 5], 0);
}

// Each refused answer leaves a blank row, then its message, then the prompt again. The first
// prompt is on row 1, the second on row 4 and, because an overflow prints one row more, the third
// on row 8.
TEST(Prompts, QuestionMarkAndRedoFromStart) {
  HeadlessConsole h({"abc<Enter>", "1E99<Enter>", " 7 <Enter>"});
  EXPECT_EQ(h.console->PromptNumber("Which room do you choose"), 7.0f);
  EXPECT_EQ(h.Row(1).substr(0, 29), "Which room do you choose? abc");
  EXPECT_EQ(h.Row(2), std::string(80, ' '));
  EXPECT_EQ(h.Row(3).substr(0, 16), "Redo from start ");
  EXPECT_EQ(h.Row(4).substr(0, 30), "Which room do you choose? 1E99");
  EXPECT_EQ(h.Row(6).substr(0, 9), "Overflow ");
  EXPECT_EQ(h.Row(7).substr(0, 16), "Redo from start ");
  EXPECT_EQ(h.Row(8).substr(0, 29), "Which room do you choose?  7 ");
}

// An empty prompt still shows its question mark. The bare comma makes the first answer two fields,
// so it is asked again; the quotes of the second are not part of the result.
TEST(Prompts, EmptyPromptAndTextAnswers) {
  HeadlessConsole h({"Smith, John<Enter>", "\"Smith, John\"<Enter>"});
  EXPECT_EQ(h.console->PromptText(""), "Smith, John");
  EXPECT_EQ(h.Row(1).substr(0, 14), "? Smith, John ");
  EXPECT_EQ(h.Row(3).substr(0, 15), "Redo from start");
  EXPECT_EQ(h.Row(4).substr(0, 2), "? ");
}

// Unlike the prompts, ReadLine adds no question mark and does not parse: blanks, comma and quotes
// come back as typed.
TEST(Prompts, ReadLineKeepsTheLineAsTyped) {
  HeadlessConsole h({"  a1, \"x\" <Enter>"});
  EXPECT_EQ(h.console->ReadLine("Enter field:"), "  a1, \"x\" ");
  EXPECT_EQ(h.Row(1).substr(0, 22), "Enter field:  a1, \"x\" ");
  EXPECT_EQ(h.console->CursorRow(), 2);
}

// Two backspaces leave "a", and z makes it "az"; the blank in column 3 shows that the c was wiped
// from the screen too. Of the 260 keys the last 5 are dropped, and Enter still ends the line.
TEST(LineEntry, BackspaceAndTheLimitOf255) {
  HeadlessConsole h({"abc<Backspace><Backspace>z<Enter>", std::string(260, 'k') + "<Enter>"});
  EXPECT_EQ(h.console->ReadLine(""), "az");
  EXPECT_EQ(h.Row(1).substr(0, 3), "az ");
  EXPECT_EQ(h.console->ReadLine(""), std::string(255, 'k'));
}

// What the screen tells a window about the input point, each time a line entry
// waits for a key.
class CursorWatch final : public HeadlessBackend {
 public:
  explicit CursorWatch(const std::vector<std::string>& steps) : HeadlessBackend(Typing(steps)) {}
  // Keeps the screen's address for InputPoint, which would go through a null pointer if it were
  // called before this.
  void Attach(const MachineLink& link) override {
    screen_ = &link.screen;
    HeadlessBackend::Attach(link);
  }
  // Notes the cursor before passing the call on, so that seen holds the place as it was when the
  // wait began. Other kinds of input point are not recorded.
  void InputPoint(InputKind kind) override {
    if (kind == InputKind::Line) seen.push_back(screen_->InputCursorAt());
    HeadlessBackend::InputPoint(kind);
  }
  std::vector<std::optional<Screen::InputCursor>> seen;

 private:
  // Static because the constructor calls it to make the base class's argument, before the object
  // exists.
  static HeadlessOptions Typing(const std::vector<std::string>& steps) {
    HeadlessOptions options;
    options.steps = ParseSteps(steps);
    return options;
  }
  const Screen* screen_ = nullptr;
};

TEST(LineEntry, TheScreenKnowsWhereTheNextCharacterGoes) {
  using At = std::optional<Screen::InputCursor>;
  // The backend is declared first so that it outlives the machine, and the machine the console, as
  // each is handed to the next.
  CursorWatch backend({"a", "b", "<Backspace>", "<Enter>", "x", "y", "<Enter>", "z", "<Enter>"});
  Machine machine(backend, {});
  Console console(machine);
  console.SetForeground(3);
  console.MoveCursor(5, 1);
  uint64_t revision = machine.screen().Revision();
  console.PromptText("Name");
  // "Name? " fills six columns, so the first wait is at column 7. Typing a and b moves it to 8 and
  // 9, and the backspace returns it to 8, where Enter is awaited. The third number is the
  // foreground colour.
  EXPECT_EQ(backend.seen, (std::vector<At>{At{{5, 7, 3}}, At{{5, 8, 3}}, At{{5, 9, 3}}, At{{5, 8, 3}}}));
  EXPECT_EQ(machine.screen().InputCursorAt(), std::nullopt);
  EXPECT_NE(machine.screen().Revision(), revision);  // the prompt and the echo, nothing else

  // Past column 80 the next character starts the next row.
  backend.seen.clear();
  console.MoveCursor(7, 79);
  console.ReadLine("");
  EXPECT_EQ(backend.seen, (std::vector<At>{At{{7, 79, 3}}, At{{7, 80, 3}}, At{{8, 1, 3}}}));

  // On the bottom row that next row is the last of the scrolling area.
  backend.seen.clear();
  // The switch of screen also sets the foreground to 15, hence the 15 in place of 3 in the
  // positions below.
  console.SelectScreen(ScreenMode::Graphics);
  console.MoveCursor(30, 80);
  console.ReadLine("");
  EXPECT_EQ(backend.seen, (std::vector<At>{At{{30, 80, 15}}, At{{29, 1, 15}}}));
  EXPECT_EQ(machine.screen().InputCursorAt(), std::nullopt);
}

// Two waits leave two keys in the buffer, and polls take them in the order typed. The arrow key is
// a string of two characters, zero and then 72; it is built from a list because a plain literal
// would end at the zero.
TEST(Keyboard, WaitLeavesItsKeyForTheNextPoll) {
  HeadlessConsole h({"a", "b", "<Up>"});
  h.console->WaitForKey();
  h.console->WaitForKey();
  EXPECT_EQ(h.console->PollKey(), "a");
  EXPECT_EQ(h.console->PollKey(), "b");
  EXPECT_EQ(h.console->PollKey(), std::string({'\0', char(72)}));
  EXPECT_EQ(h.console->PollKey(), "");
}

TEST(Keyboard, KeysAlreadyWaitingDoNotEndAWait) {
  HeadlessConsole h({"x", "<Shift>"});
  // The first step lands in the buffer at a poll that takes nothing yet.
  h.machine->keyboard().KeyDown(Key{'x', 0});
  h.console->WaitForKey();  // ended by the script's x
  // One x was put in beforehand and one came from the script. Had the waiting key ended the wait,
  // there would be only one.
  EXPECT_EQ(h.machine->keyboard().Size(), 2u);
  h.console->WaitForKey();  // Shift ends it and adds nothing
  EXPECT_EQ(h.machine->keyboard().Size(), 2u);
}

// A poll that finds nothing still moves the headless clock, so a loop that only polls makes time
// pass.
TEST(Keyboard, EmptyPollReturnsAtOnceAndMovesTheClockAMillisecond) {
  HeadlessConsole h({"@1 q"});
  double before = h.backend->Now();
  EXPECT_EQ(h.console->PollKey(), "");
  EXPECT_NEAR(h.backend->Now() - before, 0.001, 1e-9);
}

TEST(TimeOfDay, StepsOfTheClockAndWrapAtMidnight) {
  HeadlessOptions options;
  // One second before midnight, so that the wrap comes soon.
  options.startTimeOfDay = 23 * 3600 + 59 * 60 + 59;
  HeadlessMachine headless({}, options);
  Console console(headless.machine);
  float first = console.TimeOfDay();
  EXPECT_NEAR(first, 86399, 0.06);
  float last = first;
  // Nothing in the loop but TimeOfDay itself can move the clock on. The limit on passes ends the
  // test if the time never falls back, and the check below then fails.
  for (int i = 0; i < 200000 && last >= first; ++i) last = console.TimeOfDay();
  EXPECT_LT(last, 1.0f);  // went back to 0 at midnight
}

TEST(Random, MultiplesOf2To24AndRestartFromTheSeed) {
  RandomSource a, b;
  a.Seed(43200.5f);
  b.Seed(43200.5f);
  RandomSource c;
  // Close to the other seed but a different float: near 43200 floats are 1/256 apart.
  c.Seed(43200.55f);
  bool differs = false;
  for (int i = 0; i < 1000; ++i) {
    float v = a.Next();
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
    // Multiplying a float by a power of two is exact here, so any fraction left means v was not a
    // multiple of 2 to the -24.
    EXPECT_EQ(v * 16777216.0f, std::floor(v * 16777216.0f));
    EXPECT_EQ(v, b.Next());
    // The |= evaluates its right side on every pass, which keeps c in step with a; a
    // short-circuiting || would stop drawing from c after the first difference.
    differs |= v != c.Next();
  }
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace gloam
