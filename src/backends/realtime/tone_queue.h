// The speaker's queue of tones, on a timeline of its own that runs with the real
// clock. A tone request waits until the tone that is sounding is within a moment of
// its end and at most one other tone is waiting; then it joins the queue. So a
// sweep of short tones is heard back to back, and the caller runs no more than a
// tone or two ahead of the speaker. The window and the web page both keep one.
#pragma once

#include <cstdint>
#include <deque>

namespace gloam {

class ToneQueue {
 public:
  // How close to its end the sounding tone must be before the next request joins,
  // for a backend that wakes within a millisecond of when it asked.
  static constexpr double kMoment = 0.001;

  // A backend whose sleeps may end a few milliseconds late asks for a longer moment.
  explicit ToneQueue(double moment = kMoment) : moment_(moment) {}

  // The earliest time, not before `now`, at which a request made at `now` may join.
  double AdmitTime(double now);
  // Queues a tone at `now` (at or after AdmitTime): it starts where the queue ends,
  // or at `now` when the speaker has fallen silent. Returns its start time.
  double Queue(double now, double seconds);
  // When the last queued tone ends (`now` or earlier when the speaker is silent).
  double End() const { return end_; }
  bool SilentAt(double now) const { return end_ <= now; }

 private:
  struct Tone {
    double start, end;
  };
  void Forget(double now);
  double moment_;
  std::deque<Tone> tones_;
  double end_ = 0;
};

}  // namespace gloam
