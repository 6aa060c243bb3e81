// Any bytes as a key script: parsed or refused, never a crash; and what it parsed
// played on the headless machine, on the virtual clock, by a small program that
// polls, waits, enters lines, reads the clock and sounds tones in a pattern the
// script's own bytes choose. Every time a step names is one the clock can take, and
// the run ends within what its steps allow: a step that could hold it open for ever,
// or a time no clock can reach, stops the fuzzer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "backends/headless/headless_machine.h"
#include "machine/script_steps.h"

namespace {

// Polls the program may make with no step typed: the most a step lets go by, then the
// idle stop's worth (a poll moves the clock on by a millisecond at least), and room.
constexpr uint64_t kPollsWithoutAStep = gloam::kMostPollsLetGoBy + 60000 + 1000;
// Where a case is cut short, so that the fuzzer keeps its pace: a run this long has
// shown all it can.
constexpr uint64_t kCallsEachCase = 3000000;

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "key_script_fuzz: %s\n", what);
  std::abort();
}

bool Reachable(double seconds) { return std::isfinite(seconds) && seconds >= 0 && seconds <= gloam::kLatestStepSeconds; }

// The program's part: input points and readings of the clock in turn, at least one
// poll in every 29 calls, as every program that waits for a key polls.
void Play(gloam::HeadlessMachine& headless, uint32_t pattern) {
  gloam::Machine& machine = headless.machine;
  uint64_t pollsSinceStep = 0;
  uint64_t stepsBefore = 0;
  for (uint64_t turn = 0; turn < kCallsEachCase; ++turn) {
    const uint32_t what = turn % 29 == 0 ? 10 : (pattern >> (turn % 29)) % 11;
    switch (what) {
      case 0: machine.WaitForKeyDown(); break;
      case 1: {
        // A line entry of up to a few keys, ended by Enter as the program ends it.
        for (int i = 0; i < 4; ++i)
          if (machine.NextLineKey().code == 13) break;
        break;
      }
      case 2: machine.TimeOfDayTicks(); break;
      case 3: machine.PlayTone(440, 0.5f); break;
      default: machine.PollKey(); ++pollsSinceStep; break;
    }
    if (headless.backend->Steps().Typed() != stepsBefore) {
      stepsBefore = headless.backend->Steps().Typed();
      pollsSinceStep = 0;
    }
    Check(pollsSinceStep <= kPollsWithoutAStep, "the run polled on past what any step allows");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<gloam::ScriptStep> steps;
  std::string error;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!gloam::ParseKeyScript(text, steps, error)) return 0;
  for (const gloam::ScriptStep& step : steps) {
    Check(Reachable(step.atSeconds), "a step's time no clock can reach");
    Check(!step.pace || Reachable(*step.pace), "a pace no clock can reach");
    Check(!step.clockAtLeast || Reachable(*step.clockAtLeast), "a clock time no clock can reach");
    Check(step.passes >= 0 && step.passes <= gloam::kMostPollsLetGoBy, "more polls let go by than the bound");
  }
  uint32_t pattern = 2166136261u;
  for (unsigned char c : text) pattern = (pattern ^ c) * 16777619u;
  gloam::HeadlessOptions options;
  options.startTimeOfDay = gloam::TakeStartClock(steps).value_or(12 * 3600);
  options.steps = std::move(steps);
  gloam::HeadlessMachine headless({}, std::move(options));
  try {
    Play(headless, pattern | 1u);
  } catch (const gloam::MachineHalt&) {
    // Out of keys: the way every script ends here.
  }
  return 0;
}
