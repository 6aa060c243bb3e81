// The console and input services every screen and game talks through: two screens,
// the cursor and foreground colour, printing, prompts, the key poll and the wait for
// a key, the time of day and the random source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/answer_parse.h"
#include "console/failures.h"
#include "console/number_format.h"
#include "console/random_source.h"
#include "machine/machine.h"

namespace gloam {

enum class Ending { EndLine, Stay };

class Console {
 public:
  explicit Console(Machine& machine) : machine_(machine) {}

  Machine& machine() { return machine_; }

  void SelectScreen(ScreenMode mode);
  void ClearScreen();
  void MoveCursor(int16_t row, int16_t col);
  void SetForeground(int16_t colour);
  int Foreground() const { return foreground_; }
  int CursorRow() const { return row_; }
  int CursorCol() const { return col_; }

  void PrintText(std::string_view text, Ending ending);
  void PrintNumber(float value, Ending ending);
  void PrintNumber(int16_t value, Ending ending);
  // Ends the line: column 1 of the next row, scrolling on the last row.
  void EndLine();

  // The standard input prompt: prompt, "? ", one line, asked again until it parses.
  std::string PromptText(std::string_view prompt);
  float PromptNumber(std::string_view prompt);
  // Line input with a prompt: the line exactly as typed.
  std::string ReadLine(std::string_view prompt);

  // Never waits: empty, one character, or code 0 and a scan code.
  std::string PollKey();
  // Until a key goes down; the key stays in the buffer.
  void WaitForKey();

  // Seconds since midnight, in the steps of the PC clock.
  float TimeOfDay();
  void SeedRandom(float seed) { random_.Seed(seed); }
  float NextRandom() { return random_.Next(); }

  // Closes nothing of its own (files are owned where they are opened), returns the
  // display to the start-up mode and ends the program with status 0.
  [[noreturn]] void EndProgram();

  // For the picture services alone (console/pictures.cpp): what their last block
  // images left on this console's screen.
  struct DrawnImages;
  DrawnImages& drawnImages();
  // And the band files they read lately, kept while the files stay unchanged.
  struct KeptBands;
  KeptBands& keptBands();

 private:
  void PutChars(std::string_view text);
  std::string LineEntry();
  void Echo(uint8_t ch);

  Machine& machine_;
  int row_ = 1;
  int col_ = 1;
  int foreground_ = 7;
  RandomSource random_;
  // The last tick the time of day was worked out for.
  int64_t lastTicks_ = -1;
  float lastTime_ = 0;
  std::shared_ptr<DrawnImages> drawnImages_;
  std::shared_ptr<KeptBands> keptBands_;
};

}  // namespace gloam
