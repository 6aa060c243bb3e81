// Runs the whole program headless on a key script in a folder of plain pictures and
// hands back what it did: exit status, trace and the text grid at the end.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace gloam::testing {

// Keys that take the program to its first menu poll without a sound card: "n" at the
// sound question and a Shift for each of the two intro pictures.
std::vector<std::string> ToMenu();

// Name entry of a game: the two names and a Shift for the wait after the verse lines.
std::vector<std::string> Names(const std::string& name1, const std::string& name2);

struct GameRun {
  int status = -1;
  std::vector<nlohmann::json> trace;
  // Rows of the screen that shows at the end, trailing blanks removed.
  std::vector<std::string> screen;

  std::vector<nlohmann::json> Events(std::string_view ev) const;
  // The trace in short, one line an event, a run of tones in a row as one line:
  //   "sweep 300..340 x41", "print 1,1,11 Current Player:", "input a1",
  //   "poll a", "wait", "screen graphics", "clear", "load crypt.gf1", "palette 1",
  //   "circle 160,110,30,11", "line 100,150,400,150,15", "open worse.dat", "exit 0",
//   "stopped".
  std::vector<std::string> Story() const;
  // The story lines that start with `prefix`.
  std::vector<std::string> StoryOf(std::string_view prefix) const;
  // The sweeps of the run, in order, each as "start..end xcount".
  std::vector<std::string> Sweeps() const;
  // The screen row (1-based) at the end, "" past the last.
  std::string Row(int row) const;
};

// Runs `gloamwick --headless` on the key script `keys` (one step a line).
GameRun RunGloamwick(const std::vector<std::string>& keys, const std::vector<std::string>& extraArgs = {});

// The same in a data folder that lacks the files named in `missing`.
GameRun RunGloamwickWithout(const std::vector<std::string>& missing, const std::vector<std::string>& keys);

// The same with a short wave file (one block of sound) for each of the program's
// sounds in the data folder, for runs with a sound card.
GameRun RunGloamwickWithSounds(const std::vector<std::string>& keys);

// Joins step lists.
std::vector<std::string> Steps(std::initializer_list<std::vector<std::string>> parts);

// Whether `needles` occur in `haystack` in this order (not necessarily next to each
// other); on failure, says which one was missing.
::testing::AssertionResult InOrder(const std::vector<std::string>& haystack,
                                   const std::vector<std::string>& needles);

}  // namespace gloam::testing
