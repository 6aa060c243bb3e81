/*
 * Run-length storage for clock readings: equal neighbours merge into one run, so places are
 * counted in readings, never in runs, and a list taken in parts can join up again at the seams.
 */
#include "protocol/clock_runs.h"

#include <algorithm>

namespace gloam::net {

namespace {
void AddTo(std::vector<ReadingRun>& runs, int64_t value, uint64_t count) {
  if (!runs.empty() && runs.back().value == value) {
    runs.back().count += count;
  } else {
    runs.push_back({value, count});
  }
}
}  // namespace

void ReadingRuns::Add(int64_t value) {
  AddTo(runs_, value, 1);
  ++size_;
}

bool ReadingRuns::Take(uint64_t from, const std::vector<ReadingRun>& runs) {
  if (from > size_) return false;
  // Overlap to drop: with 10 readings held and runs that begin at reading 7, skip is 3, so a first
  // run of 5 adds just its last 2.
  uint64_t skip = size_ - from;
  for (const ReadingRun& run : runs) {
    uint64_t count = run.count;
    if (skip >= count) {
      skip -= count;
      continue;
    }
    count -= skip;
    skip = 0;
    AddTo(runs_, run.value, count);
    size_ += count;
  }
  return true;
}

std::optional<int64_t> RunsCursor::Next(const ReadingRuns& runs) {
  const auto& all = runs.Runs();
  // The last run may still grow (more of the same readings come), so the place stays
  // in it until a run after it has come.
  while (run_ + 1 < all.size() && used_ >= all[run_].count) {
    ++run_;
    used_ = 0;
  }
  if (run_ >= all.size() || used_ >= all[run_].count) return std::nullopt;
  ++used_;
  ++read_;
  return all[run_].value;
}

void PendingReadings::Add(int64_t value) { AddTo(runs_, value, 1); }

std::vector<ReadingRun> PendingReadings::Take() {
  size_t n = std::min(runs_.size(), kMaxRunsPerMessage);
  std::vector<ReadingRun> taken(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(n));
  runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(n));
  // Moves on by readings, not runs, to stay in step with the `from` that ReadingRuns::Take
  // measures against its size.
  for (const ReadingRun& run : taken) from_ += run.count;
  return taken;
}

}  // namespace gloam::net
