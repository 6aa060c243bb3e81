// The speaker's queue of tones that the window and the page share.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "backends/realtime/tone_queue.h"
#include "machine/pc_clock.h"

namespace gloam {
namespace {

// A caller that plays a sweep on a clock that jumps to each admission time.
struct Sweep {
  double returnedAt = 0;  // when the last request returned
  double heardUntil = 0;  // when the last tone ends
  int mostAhead = 0;      // the most tones queued beyond the sounding one
};

Sweep PlaySweep(ToneQueue& queue, double start, int tones, double seconds) {
  Sweep sweep;
  double now = start;
  std::vector<double> starts;
  for (int i = 0; i < tones; ++i) {
    now = queue.AdmitTime(now);
    starts.push_back(queue.Queue(now, seconds));
    int ahead = 0;
    for (double s : starts) ahead += s > now ? 1 : 0;
    sweep.mostAhead = std::max(sweep.mostAhead, ahead);
  }
  sweep.returnedAt = now;
  sweep.heardUntil = queue.End();
  // Back to back: every tone starts where the one before ended.
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_NEAR(starts[i] - starts[i - 1], seconds, 1e-9);
  return sweep;
}

TEST(ToneQueue, ASweepSoundsBackToBackWithTheCallerAToneOrTwoAhead) {
  ToneQueue queue;
  const double tone = 0.1 / kTicksPerSecond;  // about 5.5 ms
  Sweep sweep = PlaySweep(queue, 10.0, 41, tone);
  EXPECT_NEAR(sweep.heardUntil - 10.0, 41 * tone, 1e-9);  // about 0.23 s
  EXPECT_EQ(sweep.mostAhead, 2);
  // The last request returns while its tone and one more are still to come.
  EXPECT_NEAR(sweep.heardUntil - sweep.returnedAt, 2 * tone + ToneQueue::kMoment, 1e-9);
}

TEST(ToneQueue, RequestsWaitForTheSoundingToneToNearItsEnd) {
  ToneQueue queue;
  const double tone = 0.01;
  EXPECT_DOUBLE_EQ(queue.AdmitTime(1.0), 1.0);  // silence: at once
  queue.Queue(1.0, tone);
  double second = queue.AdmitTime(1.0);
  EXPECT_NEAR(second, 1.0 + tone - ToneQueue::kMoment, 1e-12);
  queue.Queue(second, tone);
  EXPECT_NEAR(queue.AdmitTime(second), second, 1e-12);  // one waits: a second may join
  queue.Queue(second, tone);
  EXPECT_NEAR(queue.AdmitTime(second), 1.0 + 2 * tone - ToneQueue::kMoment, 1e-12);
}

TEST(ToneQueue, AToneAfterSilenceStartsWhenAsked) {
  ToneQueue queue;
  queue.Queue(1.0, 0.25);
  EXPECT_TRUE(queue.SilentAt(1.3));
  EXPECT_DOUBLE_EQ(queue.AdmitTime(2.0), 2.0);
  EXPECT_DOUBLE_EQ(queue.Queue(2.0, 0.25), 2.0);
  EXPECT_DOUBLE_EQ(queue.End(), 2.25);
}

}  // namespace
}  // namespace gloam
