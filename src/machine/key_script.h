// Key scripts: one step a line, each a run of keys typed at an input point.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/key_names.h"

namespace gloam {

struct ScriptStep {
  // Where the step is typed: the next input point of any kind, the next one of one
  // kind, or the first one once the virtual clock has reached `atSeconds`.
  //
  // Two kinds of line type no keys. StartClock (`@clock HH:MM:SS`, before any step):
  // the time of day at which the clock starts, in `atSeconds`. ClockReading
  // (`@time HH:MM:SS.cc`): the next reading of the time of day after the step before
  // it shows `atSeconds` (seconds since midnight, in hundredths); with `tickPart`
  // (`@time HH:MM:SS.cc+0.pppppp`) it falls that many millionths into the tick.
  enum class Aim { Next, Poll, Wait, Line, AtTime, StartClock, ClockReading } aim = Aim::Next;
  double atSeconds = 0;
  std::optional<int> tickPart;
  // Wait and line steps only (`@wait@SECONDS`, `@line@SECONDS`): the virtual clock
  // shows at least this when the step is typed, moved on to it if it shows less.
  std::optional<double> clockAtLeast;
  // Poll steps only: how many keyboard polls that find the buffer empty go by
  // before the one the step is typed at (`@poll+N`).
  int passes = 0;
  // Where the clock is real (the window), the step is typed no sooner than this many
  // seconds after the start (`~SECONDS`). The virtual clock takes no notice of it.
  std::optional<double> pace;
  std::vector<ScriptKey> keys;

  bool TypesKeys() const { return aim != Aim::StartClock && aim != Aim::ClockReading; }
};

// The latest time a step may name (about 31 years). Up to here the clock, held in
// seconds as a double, still moves by each 10-microsecond read of the time of day to
// within a hundredth of it; far past it those reads stop moving it, and a busy wait on
// the clock would never end.
inline constexpr double kLatestStepSeconds = 1e9;
// The most polls a step lets go by (`@poll+N`): while it waits, the run does not
// stop for want of keys, so the wait is bounded here (about 17 minutes of polls on
// the virtual clock).
inline constexpr int kMostPollsLetGoBy = 1000000;

// Parses one step as written on a line (prefix included). nullopt for a blank or
// comment line; `error` says why when the line cannot be read.
std::optional<ScriptStep> ParseScriptLine(std::string_view line, std::string& error);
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

// The keys of a step as the trace names them.
std::vector<NamedKey> NamedKeys(const std::vector<ScriptKey>& keys);

// Whether a step is typed at an input point of this kind (not yet counting the
// polls it lets go by).
bool AimsAt(const ScriptStep& step, InputKind kind);

// The time of day at machine time 0 that makes a reading of the clock at machine time
// `now` show `shown` (seconds since midnight, in hundredths): the PC clock's tick
// that shows it, or the first one after it when no tick shows it exactly.
double StartOfDayForReading(double shown, double now);

// The time of day at machine time 0 that makes the reading at `now` what the
// `@time` line `pin` says, given that it is `startOfDay` now. The exact form
// (`+0.pppppp`) leaves `startOfDay` as it is when the reading already falls there;
// the older form always puts the reading in the middle of the tick.
double StartOfDayForPin(const ScriptStep& pin, double startOfDay, double now);

// The `@time` line that pins a reading of the clock at `secondsOfDay` (the start of
// the day plus the machine time) exactly: the tick it fell in, as the program shows
// it, and how far into the tick.
std::string ClockReadingLine(double secondsOfDay);

// A `@wait@SECONDS` or `@line@SECONDS` time, written so that it reads back as the
// same number.
std::string ExactSeconds(double seconds);

}  // namespace gloam
