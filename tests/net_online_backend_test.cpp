// What a follower compares of its own lines with the host's: everything but the times
// that are each copy's own clock's.
#include <gtest/gtest.h>

#include <string>

#include "net/online_backend.h"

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

}  // namespace
}  // namespace gloam::net
