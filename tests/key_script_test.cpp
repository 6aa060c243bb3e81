// Key scripts: how a line becomes keys.
#include <gtest/gtest.h>

#include "machine/backends/headless/key_script.h"

namespace gloam {
namespace {

std::vector<std::string> Names(const ScriptStep& step) {
  std::vector<std::string> names;
  for (const auto& key : step.keys) names.push_back(key.name);
  return names;
}

TEST(KeyScript, StepsPrefixesAndNamedKeys) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ParseKeyScript("# names\n\nab c<Enter>\r\n@1.5 <Esc>\n@line a1<Enter>\n@poll <Shift><lt>\n"
                             "@wait <F11><Up>é\n",
                             steps, error))
      << error;
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(Names(steps[0]), (std::vector<std::string>{"a", "b", "<Space>", "c", "<Enter>"}));
  EXPECT_EQ(steps[1].aim, ScriptStep::Aim::AtTime);
  EXPECT_DOUBLE_EQ(steps[1].atSeconds, 1.5);
  EXPECT_EQ(steps[1].keys[0].key, (Key{27, 0}));
  EXPECT_EQ(steps[2].aim, ScriptStep::Aim::Line);
  EXPECT_EQ(steps[3].aim, ScriptStep::Aim::Poll);
  EXPECT_FALSE(steps[3].keys[0].key.has_value());  // Shift adds nothing
  EXPECT_EQ(steps[3].keys[1].key, (Key{'<', 0}));
  EXPECT_EQ(steps[4].aim, ScriptStep::Aim::Wait);
  EXPECT_EQ(steps[4].keys[0].key, (Key{0, 133}));
  EXPECT_EQ(steps[4].keys[1].key, (Key{0, 72}));
  EXPECT_EQ(steps[4].keys[2].key, (Key{130, 0}));  // é in code page 437
}

TEST(KeyScript, UnreadableLinesNameTheirLine) {
  for (const char* bad : {"ok\n<Nope>\n", "ok\nab<Enter\n", "ok\n€\n", "ok\n@soon x\n", "ok\n\xff\n"}) {
    std::vector<ScriptStep> steps;
    std::string error;
    EXPECT_FALSE(ParseKeyScript(bad, steps, error)) << bad;
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace gloam
