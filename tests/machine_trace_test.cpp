// The trace, out at every key step and at the end.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "machine/trace.h"
#include "test_pictures.h"

namespace gloam {
namespace {

TEST(Trace, LinesAreOnDiskAtTheProgramsEndAndAFailedWriteIsNoticed) {
  testing::TempFolder folder;
  const auto file = folder.Path() / "t.jsonl";
  Trace trace([] { return 1.5; });
  ASSERT_TRUE(trace.WriteTo(file.string()));
  trace.Clear();
  trace.Exit(0);
  // Read while the trace is still open, as after a run that was killed here.
  std::ifstream in(file);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, R"({"t":1.5,"ev":"clear"})");
  EXPECT_EQ(second, R"({"t":1.5,"ev":"exit","status":0})");
  EXPECT_TRUE(trace.Close());

  Trace full([] { return 0.0; });
  ASSERT_TRUE(full.WriteTo("/dev/full"));
  full.Clear();
  full.Keys(InputKind::Wait, {});  // the first key step writes
  EXPECT_TRUE(full.Failed());
  EXPECT_FALSE(full.Enabled());  // no more lines are made for it
  EXPECT_FALSE(full.Close());
  EXPECT_FALSE(full.ErrorText().empty());
}

}  // namespace
}  // namespace gloam
