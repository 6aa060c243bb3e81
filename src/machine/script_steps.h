// Whole key scripts: read from a file or a text, and the steps of a run held as it
// takes them.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/key_script.h"

namespace gloam {

// A whole script; false with `error` (naming the line) when it cannot be read.
bool ParseKeyScript(std::string_view text, std::vector<ScriptStep>& steps, std::string& error);

// A key script file larger than this is refused: no script a person writes or a run
// records comes near it, and a file without end (a device) must not be read for ever.
inline constexpr size_t kKeyScriptFileLimit = 16u << 20;

class ScriptFile;

// The steps of a run, in order, taken one at a time from the front. A script file's
// steps are read from the file as the run comes to them, after the whole file was
// read through once and found readable, so a script of any number of lines costs the
// memory of one step; steps added in memory (--type, tests) come after them. A step
// is held compactly, four bytes a key.
class ScriptSteps {
 public:
  ScriptSteps();
  ScriptSteps(std::vector<ScriptStep> steps);  // NOLINT: a list of steps is one
  ScriptSteps(ScriptSteps&&) noexcept;
  ScriptSteps& operator=(ScriptSteps&&) noexcept;
  // Steps in memory only: a script read from its file is played once, and its steps
  // are not copied (std::logic_error).
  ScriptSteps(const ScriptSteps& other);
  ScriptSteps& operator=(const ScriptSteps& other);
  ~ScriptSteps();

  // A live script: `next` gives each step as it comes, when the run needs it (it may
  // wait for it: the run cannot know whether a poll is one a step lets go by before
  // it knows the step), and nullopt once there are no more. Play together feeds the
  // other player's recorded steps in so.
  static ScriptSteps Live(std::function<std::optional<ScriptStep>()> next);

  // No step is left.
  bool empty();
  // The next step; only when not empty().
  ScriptStep& front();
  void pop_front();
  // One more step after all the others.
  void push_back(ScriptStep step);
  // One more step before all the others (a key that comes while the run goes).
  void push_front(ScriptStep step);

 private:
  friend bool ReadKeyScriptFile(const std::string& path, ScriptSteps& steps, std::string& error);
  // Makes sure the front step, if any, is in `ahead_`.
  void Fill();

  std::unique_ptr<ScriptFile> file_;
  std::function<std::optional<ScriptStep>()> live_;
  std::optional<ScriptStep> ahead_;  // read from the file, not yet taken
  std::deque<ScriptStep> after_;     // added in memory, after the file's
  std::deque<ScriptStep> before_;    // added in memory, before everything else
};

// Reads the key script in a file through and checks every line: false with `error`,
// one line naming the file and why, when it cannot be read or parsed. Its steps are
// then read again as the run takes them. A pipe or a FIFO is read as its writer
// writes (kept in a temporary file for the run); one that no program writes to within
// 2 seconds, or whose writer stays silent for 10, is refused rather than waited on for
// ever. A
// leading UTF-8 byte order mark is passed over; a line ends at LF, CR LF or CR.
bool ReadKeyScriptFile(const std::string& path, ScriptSteps& steps, std::string& error);

// The time of day a script's `@clock` line asks for, taken out of `steps`; nullopt
// when the script has none.
std::optional<double> TakeStartClock(std::vector<ScriptStep>& steps);
std::optional<double> TakeStartClock(ScriptSteps& steps);

}  // namespace gloam
