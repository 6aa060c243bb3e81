// What a follower compares of its own lines with the host's: everything but the times
// that are each copy's own clock's.
#include <gtest/gtest.h>

#include <string>

#include "net/follower_backend.h"
#include "protocol/clock_runs.h"

namespace gloam::net {
namespace {

TEST(FollowerLines, ComparedWithoutTheTimesOfEachCopysOwnClock) {
  struct Case {
    const char* line;
    const char* compared;
  };
  const Case cases[] = {
      {"@poll+87~1.500 y", "@poll+87 y"},
      {"@poll~0.000 <Esc>", "@poll <Esc>"},
      {"@line~22.074 <Shift>A", "@line <Shift>A"},
      {"@wait@30~30.000 <Shift>", "@wait <Shift>"},
      {"@line@12.5 Ann<Enter>", "@line Ann<Enter>"},
      {"@~12.000 q", "@ q"},
      {"@poll+1000000~17.000", "@poll+1000000"},
      // What the state is pinned to stays: the clock's readings, the start, comments.
      {"@time 19:10:28.50+0.218233", "@time 19:10:28.50+0.218233"},
      {"@clock 19:10:27", "@clock 19:10:27"},
      {"# lost to a full buffer: x", "# lost to a full buffer: x"},
      // A key named ~ is a key, not a time.
      {"@poll+2~3.000 ~", "@poll+2 ~"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutTimes(c.line), c.compared) << c.line;
  // Two copies that differ in anything else still differ.
  EXPECT_NE(WithoutTimes("@poll+3~1.0 y"), WithoutTimes("@poll+4~1.0 y"));
  EXPECT_NE(WithoutTimes("@wait~1.0 <Space>"), WithoutTimes("@line~1.0 <Space>"));
}

// The host's readings of its clock reach a follower in messages of a few runs each,
// some twice (sent again after a dropped connection); the follower's program reads
// each one once and in order, also while the run it reads still grows.
TEST(HostReadings, ComeInPiecesAndAreReadOnceInOrder) {
  std::vector<int64_t> made;
  for (int64_t tick = 100; tick < 110; ++tick)
    for (int64_t k = 0; k <= tick % 4; ++k) made.push_back(tick);
  PendingReadings host;
  ReadingRuns follower;
  RunsCursor cursor;
  std::vector<int64_t> read;
  struct Sent {
    uint64_t from;
    std::vector<ReadingRun> runs;
  };
  std::vector<Sent> sent;
  for (size_t i = 0; i < made.size(); ++i) {
    host.Add(made[i]);
    // Sent every third reading: a run goes on over the messages' edges.
    if (i % 3 != 2 && i + 1 != made.size()) continue;
    uint64_t from = host.From();
    sent.push_back({from, host.Take()});
    ASSERT_TRUE(follower.Take(sent.back().from, sent.back().runs));
    if (sent.size() > 1) {
      ASSERT_TRUE(follower.Take(sent[sent.size() - 2].from, sent[sent.size() - 2].runs));
    }
    while (auto value = cursor.Next(follower)) read.push_back(*value);
  }
  EXPECT_EQ(read, made);
  EXPECT_EQ(follower.Size(), made.size());
  EXPECT_FALSE(cursor.Next(follower));
  // Readings that begin past the end would leave a gap: not taken.
  EXPECT_FALSE(follower.Take(made.size() + 1, {{7, 1}}));
  EXPECT_EQ(follower.Size(), made.size());
  // A second reader (a replay from the start) reads them all again.
  RunsCursor again;
  std::vector<int64_t> reread;
  while (auto value = again.Next(follower)) reread.push_back(*value);
  EXPECT_EQ(reread, made);
}

}  // namespace
}  // namespace gloam::net
