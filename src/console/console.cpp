#include "console/console.h"

#include <cmath>

#include "machine/key_names.h"

namespace gloam {

namespace {
// Line ends on the last row of the scrolling area move the area up.
int LastScrollRow(const Screen& screen) { return screen.Rows() - 1; }
constexpr size_t kLineLimit = 255;
}  // namespace

void Console::SelectScreen(ScreenMode mode) {
  Screen& screen = machine_.screen();
  if (screen.Mode() == mode) return;
  screen.SwitchTo(mode);
  row_ = 1;
  col_ = 1;
  foreground_ = mode == ScreenMode::Text ? 7 : 15;
  machine_.trace().Screen(mode);
}

void Console::ClearScreen() {
  machine_.screen().Clear();
  row_ = 1;
  col_ = 1;
  machine_.trace().Clear();
}

void Console::MoveCursor(int16_t row, int16_t col) {
  if (row < 1 || row > machine_.screen().Rows() || col < 1 || col > Screen::kCols)
    throw RunTimeFailure("cursor position out of range: " + std::to_string(row) + ", " + std::to_string(col));
  row_ = row;
  col_ = col;
}

void Console::SetForeground(int16_t colour) {
  if (colour < 0 || colour > 15) throw RunTimeFailure("colour out of range: " + std::to_string(colour));
  foreground_ = colour;
}

void Console::EndLine() {
  Screen& screen = machine_.screen();
  int last = LastScrollRow(screen);
  if (row_ >= last) {
    // The scrolling area is all but the last row; a line end on either of the two
    // bottom rows moves the area up and leaves the cursor on its last row.
    screen.ScrollUp(last);
    row_ = last;
  } else {
    ++row_;
  }
  col_ = 1;
}

void Console::PutChars(std::string_view text) {
  Screen& screen = machine_.screen();
  Trace& trace = machine_.trace();
  std::string run;
  int runRow = row_;
  int runCol = col_;
  auto flush = [&] {
    if (!run.empty()) trace.Print(runRow, runCol, foreground_, run);
    run.clear();
  };
  for (char ch : text) {
    if (col_ > Screen::kCols) {
      flush();
      EndLine();
    }
    if (run.empty()) {
      runRow = row_;
      runCol = col_;
    }
    screen.PutChar(row_, col_, static_cast<uint8_t>(ch), static_cast<uint8_t>(foreground_));
    run += ch;
    ++col_;
  }
  flush();
}

void Console::PrintText(std::string_view text, Ending ending) {
  // An item that does not fit in the rest of the row starts on the next one.
  if (static_cast<int>(text.size()) > Screen::kCols - col_ + 1 && col_ != 1) EndLine();
  PutChars(text);
  if (ending == Ending::EndLine) EndLine();
}

void Console::PrintNumber(float value, Ending ending) { PrintText(FormatNumber(value), ending); }

void Console::PrintNumber(int16_t value, Ending ending) { PrintText(FormatNumber(value), ending); }

void Console::Echo(uint8_t ch) {
  if (col_ > Screen::kCols) EndLine();
  machine_.screen().PutChar(row_, col_, ch, static_cast<uint8_t>(foreground_));
  ++col_;
}

namespace {

// While a line is typed the screen knows where the next character goes, for a window
// to blink its cursor there; the picture itself never holds the cursor.
class CursorShown {
 public:
  explicit CursorShown(Screen& screen) : screen_(screen) {}
  ~CursorShown() { screen_.ClearInputCursor(); }
  CursorShown(const CursorShown&) = delete;
  CursorShown& operator=(const CursorShown&) = delete;
  void At(int row, int col, int fg) {
    if (col > Screen::kCols) {
      // Past the end of a row the next character starts the next one.
      col = 1;
      row = row >= LastScrollRow(screen_) ? LastScrollRow(screen_) : row + 1;
    }
    screen_.SetInputCursor(row, col, static_cast<uint8_t>(fg));
  }

 private:
  Screen& screen_;
};

}  // namespace

std::string Console::LineEntry() {
  std::string line;
  CursorShown cursor(machine_.screen());
  for (;;) {
    cursor.At(row_, col_, foreground_);
    Key key = machine_.NextLineKey();
    if (key.code == kEnter) break;
    if (key.code == kBackspace) {
      if (line.empty()) continue;
      line.pop_back();
      if (col_ > 1) {
        --col_;
      } else if (row_ > 1) {
        --row_;
        col_ = Screen::kCols;
      }
      machine_.screen().PutChar(row_, col_, ' ', static_cast<uint8_t>(foreground_));
      continue;
    }
    if (key.code == 0 || key.code == kEscape || key.code == kTab || key.code == '\n') continue;
    if (line.size() >= kLineLimit) {
      machine_.Beep();
      continue;
    }
    line += static_cast<char>(key.code);
    Echo(key.code);
  }
  EndLine();
  machine_.trace().Input(line);
  return line;
}

std::string Console::PromptText(std::string_view prompt) {
  for (;;) {
    PrintText(std::string(prompt) + "? ", Ending::Stay);
    std::string line = LineEntry();
    if (auto answer = ParseTextAnswer(line)) return *answer;
    EndLine();
    PrintText("Redo from start", Ending::EndLine);
  }
}

float Console::PromptNumber(std::string_view prompt) {
  for (;;) {
    PrintText(std::string(prompt) + "? ", Ending::Stay);
    std::string line = LineEntry();
    NumberAnswer answer = ParseNumberAnswer(line);
    if (answer.result == NumberAnswer::Result::Ok) return answer.value;
    EndLine();
    if (answer.result == NumberAnswer::Result::Overflow) PrintText("Overflow", Ending::EndLine);
    PrintText("Redo from start", Ending::EndLine);
  }
}

std::string Console::ReadLine(std::string_view prompt) {
  PrintText(prompt, Ending::Stay);
  return LineEntry();
}

std::string Console::PollKey() {
  std::optional<Key> key = machine_.PollKey();
  return key ? key->Text() : std::string();
}

void Console::WaitForKey() { machine_.WaitForKeyDown(); }

float Console::TimeOfDay() {
  int64_t ticks = machine_.TimeOfDayTicks();
  // Busy waits read the time thousands of times within one tick.
  if (ticks == lastTicks_) return lastTime_;
  // The clock gives hours, minutes, seconds and hundredths; the time of day is
  // their sum in seconds.
  double seconds = static_cast<double>(ticks) / kTicksPerSecond;
  lastTicks_ = ticks;
  lastTime_ = static_cast<float>(std::floor(seconds * 100.0) / 100.0);
  return lastTime_;
}

void Console::EndProgram() {
  // Back to the character screen the program was started on.
  if (machine_.screen().Mode() != ScreenMode::Text) {
    machine_.screen().SwitchTo(ScreenMode::Text);
    machine_.trace().Screen(ScreenMode::Text);
  }
  machine_.trace().Exit(0);
  machine_.Present();
  throw ProgramEnd{};
}

}  // namespace gloam
