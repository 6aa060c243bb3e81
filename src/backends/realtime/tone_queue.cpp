/*
 * Lays tones end to end on one timeline: AdmitTime finds when a request may join, and Queue then
 * appends it.
 */
#include "backends/realtime/tone_queue.h"

#include <algorithm>
#include <vector>

namespace gloam {

void ToneQueue::Forget(double now) {
  while (!tones_.empty() && tones_.front().end <= now) tones_.pop_front();
}

double ToneQueue::AdmitTime(double now) {
  Forget(now);
  // The condition can only come true at `now` or as some tone nears its end.
  std::vector<double> candidates{now};
  for (const Tone& tone : tones_) candidates.push_back(std::max(now, tone.end - moment_));
  std::sort(candidates.begin(), candidates.end());
  // With tones 0 to 0.1 and 0.1 to 0.2 and a moment of 0.001, a request at 0 gets 0.099.
  for (double t : candidates) {
    int waiting = 0;
    bool soundingNearEnd = true;
    for (const Tone& tone : tones_) {
      if (tone.start > t) {
        // The 1e-12 absorbs rounding, so a candidate taken from this tone's end still passes.
        ++waiting;
      } else if (tone.end > t && tone.end - t > moment_ + 1e-12) {
        soundingNearEnd = false;
      }
    }
    if (waiting <= 1 && soundingNearEnd) return t;
  }
  return std::max(now, end_);
}

double ToneQueue::Queue(double now, double seconds) {
  Forget(now);
  double start = std::max(now, end_);
  // A negative length counts as zero.
  end_ = start + std::max(0.0, seconds);
  tones_.push_back(Tone{start, end_});
  return start;
}

}  // namespace gloam
