// Key scripts: how a line becomes keys.
#include <gtest/gtest.h>

#include "machine/clock_pins.h"
#include "machine/script_steps.h"

namespace gloam {
namespace {

// Reduces a step to its key names in typing order, so one comparison checks the spelling, the
// count and the order of its keys.
std::vector<std::string> Names(const ScriptStep& step) {
  std::vector<std::string> names;
  for (const auto& key : step.keys) names.push_back(key.Name());
  return names;
}

TEST(KeyScript, StepsPrefixesAndNamedKeys) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ParseKeyScript("# names\n\nab c<Enter>\r\n@1.5 <Esc>\n@line a1<Enter>\n@poll <Shift><lt>\n"
                             "@wait <F11><Up>é\n",
                             steps, error))
      << error;
  // Seven lines make five steps, since the comment line and the blank one give none. The size is
  // asserted because the indexing below relies on it.
  ASSERT_EQ(steps.size(), 5u);
  // The space inside the line is typed as a key, while the carriage return before the newline adds
  // none.
  EXPECT_EQ(Names(steps[0]), (std::vector<std::string>{"a", "b", "<Space>", "c", "<Enter>"}));
  EXPECT_EQ(steps[1].aim, ScriptStep::Aim::AtTime);
  EXPECT_DOUBLE_EQ(steps[1].atSeconds, 1.5);
  EXPECT_EQ(steps[1].keys[0].key, (Key{27, 0}));
  EXPECT_EQ(steps[2].aim, ScriptStep::Aim::Line);
  EXPECT_EQ(steps[3].aim, ScriptStep::Aim::Poll);
  EXPECT_FALSE(steps[3].keys[0].key.has_value());  // Shift adds nothing
  EXPECT_EQ(steps[3].keys[1].key, (Key{'<', 0}));
  EXPECT_EQ(steps[4].aim, ScriptStep::Aim::Wait);
  // F11 and Up have no character, so the first field is zero and the second tells them apart.
  EXPECT_EQ(steps[4].keys[0].key, (Key{0, 133}));
  EXPECT_EQ(steps[4].keys[1].key, (Key{0, 72}));
  EXPECT_EQ(steps[4].keys[2].key, (Key{130, 0}));  // é in code page 437
}

TEST(KeyScript, UnreadableLinesNameTheirLine) {
  // In each text the first line is readable and the second is at fault: an unknown name, an
  // unclosed bracket, a character outside code page 437, a prefix that is neither word nor number,
  // a byte that is not UTF-8.
  for (const char* bad : {"ok\n<Nope>\n", "ok\nab<Enter\n", "ok\n€\n", "ok\n@soon x\n", "ok\n\xff\n"}) {
    std::vector<ScriptStep> steps;
    std::string error;
    EXPECT_FALSE(ParseKeyScript(bad, steps, error)) << bad;
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace gloam

namespace gloam {
namespace {

// The additions recordings use: polls let go by, a pace, the clock's readings.
TEST(KeyScript, RecordingPrefixes) {
  struct Case {
    const char* line;
    ScriptStep::Aim aim;
    // Zero both for a prefix without a count and for an explicit `+0`.
    int passes;
    // Empty when the line has no `~` part, which keeps a missing pace apart from a pace of zero.
    std::optional<double> pace;
    // For a clock line, seconds since midnight: 13:14:15.16 is 13 * 3600 + 14 * 60 + 15.16 =
    // 47655.16.
    double seconds;
    std::vector<std::string> keys;
  };
  using A = ScriptStep::Aim;
  const Case cases[] = {
      {"@poll+4 <Esc>", A::Poll, 4, std::nullopt, 0, {"<Esc>"}},
      {"@poll+0~1.25 x", A::Poll, 0, 1.25, 0, {"x"}},
      {"@wait~7.020 <Space>", A::Wait, 0, 7.02, 0, {"<Space>"}},
      {"@line~9 a", A::Line, 0, 9.0, 0, {"a"}},
      {"@~12 ab", A::Next, 0, 12.0, 0, {"a", "b"}},
      {"@1.5~2 x", A::AtTime, 0, 2.0, 1.5, {"x"}},
      // What was readable before means what it meant.
      {"@1e+1 x", A::AtTime, 0, std::nullopt, 10, {"x"}},
      {"@poll 5", A::Poll, 0, std::nullopt, 0, {"5"}},
      {"@time 13:14:15.16", A::ClockReading, 0, std::nullopt, 47655.16, {}},
      {"@time 13:14:15", A::ClockReading, 0, std::nullopt, 47655, {}},
      {"@time 13:14:15.5", A::ClockReading, 0, std::nullopt, 47655.5, {}},
      {"@clock 07:08:09", A::StartClock, 0, std::nullopt, 25689, {}},
  };
  for (const Case& c : cases) {
    std::string error;
    auto step = ParseScriptLine(c.line, error);
    // Asserted because the checks below dereference the step.
    ASSERT_TRUE(step) << c.line << ": " << error;
    EXPECT_EQ(step->aim, c.aim) << c.line;
    EXPECT_EQ(step->passes, c.passes) << c.line;
    EXPECT_EQ(step->pace, c.pace) << c.line;
    EXPECT_NEAR(step->atSeconds, c.seconds, 1e-9) << c.line;
    EXPECT_EQ(Names(*step), c.keys) << c.line;
  }
  // A count belongs to `@poll` alone and must be plain digits, `~` needs a number after it, and a
  // reading stays below 24:00:00. `@clock` needs its seconds and takes neither a fraction nor
  // keys.
  for (const char* bad : {"@wait+1 x", "@line+2 x", "@poll+ x", "@poll+x y", "@poll+-1 x", "@~ x", "@poll~ x",
                          "@poll~abc x", "@time 24:00:00.00", "@time 12:60:00", "@time", "@clock 12:00",
                          "@clock 12:00:00.50", "@clock 12:00:00 x"}) {
    std::string error;
    EXPECT_FALSE(ParseScriptLine(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(KeyScript, ClockLineComesFirst) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(ParseKeyScript("# a recording\n\n@clock 10:00:00\n@time 10:00:01.00\na\n", steps, error)) << error;
  // Taking the start clock also removes its step: three steps become two, 10:00:00 comes back as
  // 36000, and a second call finds nothing to take.
  EXPECT_EQ(TakeStartClock(steps), std::optional<double>(36000));
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].aim, ScriptStep::Aim::ClockReading);
  EXPECT_EQ(TakeStartClock(steps), std::nullopt);
  // Comments and blank lines may precede `@clock`, as above, but no other step may, not even
  // another `@clock`.
  for (const char* bad : {"a\n@clock 12:00:00\n", "@time 01:00:00\n@clock 12:00:00\n",
                          "@clock 12:00:00\n@clock 13:00:00\n"}) {
    // The list still holds steps from the parse above, so each bad text starts from an empty one.
    steps.clear();
    EXPECT_FALSE(ParseKeyScript(bad, steps, error)) << bad;
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace gloam

namespace gloam {
namespace {

// The forms that make a recording of a headless run exact, and their bounds.
TEST(KeyScript, ExactRecordingForms) {
  std::string error;
  auto pin = ParseScriptLine("@time 12:00:00.10+0.000578", error);
  ASSERT_TRUE(pin) << error;
  EXPECT_EQ(pin->aim, ScriptStep::Aim::ClockReading);
  EXPECT_NEAR(pin->atSeconds, 43200.10, 1e-9);
  // The part after `+` is kept in whole millionths: 0.000578 becomes 578 and 0.5 becomes 500000.
  // Without it the field stays empty, which differs from zero.
  EXPECT_EQ(pin->tickPart, std::optional<int>(578));
  EXPECT_EQ(ParseScriptLine("@time 12:00:00.10+0.5", error)->tickPart, std::optional<int>(500000));
  EXPECT_EQ(ParseScriptLine("@time 12:00:00.10", error)->tickPart, std::nullopt);

  auto wait = ParseScriptLine("@wait@30.25~30.250 <Shift>", error);
  ASSERT_TRUE(wait) << error;
  EXPECT_EQ(wait->aim, ScriptStep::Aim::Wait);
  // The number after the second `@` is the clock bound and the one after `~` the pace.
  EXPECT_EQ(wait->clockAtLeast, std::optional<double>(30.25));
  EXPECT_EQ(wait->pace, std::optional<double>(30.25));
  auto line = ParseScriptLine("@line@0.30000000000000004 a", error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->aim, ScriptStep::Aim::Line);
  // Written so that it reads back as the same number.
  EXPECT_EQ(ExactSeconds(0.1 + 0.2), "0.30000000000000004");
  // Compared exactly: in doubles 0.1 + 0.2 is not 0.3, so a shorter spelling would read back as a
  // different number.
  EXPECT_EQ(line->clockAtLeast, std::optional<double>(0.1 + 0.2));
  EXPECT_EQ(ExactSeconds(30), "30");
  // The largest count accepted; 1000001 is among the refused lines below.
  EXPECT_EQ(ParseScriptLine("@poll+1000000 x", error)->passes, 1000000);

  // The tick part takes one to six decimals after `0.` and goes with `@time`, not `@clock`. A
  // clock bound goes with `@wait` and `@line`, not with `@poll` or a bare `@`, and must be finite
  // and not negative. Oversized bounds, counts and paces are refused too.
  for (const char* bad :
       {"@time 12:00:00.10+0.1234567", "@time 12:00:00.10+1.0", "@time 12:00:00.10+0.", "@time 12:00:00.10+.5",
        "@time 12:00:00.10+0.5x", "@clock 12:00:00+0.5", "@poll@3 x", "@poll+2@3 x", "@@3 x", "@wait@ x",
        "@wait@inf x", "@wait@nan x", "@line@-1 x", "@wait@1e10 x", "@poll+1000001 x", "@poll+999999999 q",
        "@~1e300 n", "@wait~1e10 n", "@poll~inf x"}) {
    EXPECT_FALSE(ParseScriptLine(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace
}  // namespace gloam
