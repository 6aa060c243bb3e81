// Key scripts: one step a line, each a run of keys typed at an input point.
#pragma once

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

// The keys of a step as the trace names them.
std::vector<NamedKey> NamedKeys(const std::vector<ScriptKey>& keys);

// Whether a step is typed at an input point of this kind (not yet counting the
// polls it lets go by).
bool AimsAt(const ScriptStep& step, InputKind kind);

}  // namespace gloam
