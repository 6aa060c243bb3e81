// The host's clock, as its program read it, for the copies that follow it. Each copy
// of the program runs on a clock of its own (the virtual one headless, the real one
// in a window or a page), and a wait on the clock ends after as many readings as that
// clock takes: where the program polls the keyboard meanwhile, or draws a spin at each
// poll, the copies would part. So the host keeps what each reading gave its program,
// the tick of the time of day and, at a look at the DMA controller, whether the
// transfer had ended, in the order they were made, and sends them on as runs of equal
// values; a follower's program reads those instead of its own clock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/messages.h"

namespace gloam::net {

// Readings of one kind as runs, from the first of the run on.
class ReadingRuns {
 public:
  // One more reading.
  void Add(int64_t value);
  // Takes in runs whose first reading is reading `from`: what is held already is
  // skipped. False, and nothing taken, when they begin past the end (readings are
  // missing between).
  bool Take(uint64_t from, const std::vector<ReadingRun>& runs);
  uint64_t Size() const { return size_; }
  const std::vector<ReadingRun>& Runs() const { return runs_; }

 private:
  std::vector<ReadingRun> runs_;
  uint64_t size_ = 0;
};

// A reader's place in a ReadingRuns.
class RunsCursor {
 public:
  // The next reading, or nullopt while it has not come.
  std::optional<int64_t> Next(const ReadingRuns& runs);
  uint64_t Read() const { return read_; }

 private:
  size_t run_ = 0;
  uint64_t used_ = 0;
  uint64_t read_ = 0;
};

// The readings a host has not sent yet, for its next clock message.
class PendingReadings {
 public:
  void Add(int64_t value);
  bool Empty() const { return runs_.empty(); }
  // The first reading not sent yet (counted from the run's first).
  uint64_t From() const { return from_; }
  // Runs for a message (at most kMaxRunsPerMessage), from reading From() on; taken off.
  std::vector<ReadingRun> Take();

 private:
  std::vector<ReadingRun> runs_;
  uint64_t from_ = 0;
};

}  // namespace gloam::net
