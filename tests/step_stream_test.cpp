// The stream of steps: which step is typed at which input point, whoever types it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machine/key_script.h"
#include "machine/step_stream.h"

namespace gloam {
namespace {

ScriptStep Step(const std::string& line) {
  std::string why;
  auto step = ParseScriptLine(line, why);
  EXPECT_TRUE(step) << line << ": " << why;
  return step.value_or(ScriptStep{});
}

// The name of the first key of the step typed at each input point in turn ("-": none).
std::string Typed(StepStream& steps, const std::vector<InputKind>& points) {
  std::string typed;
  for (InputKind kind : points) {
    const ScriptStep* due = steps.DueAt(kind);
    typed += due ? steps.Take().keys.front().Name() : "-";
  }
  return typed;
}

constexpr InputKind P = InputKind::Poll, W = InputKind::Wait, L = InputKind::Line;

TEST(StepStream, EachStepAtAnInputPointItAimsAtOnceItsPollsHaveGoneBy) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<InputKind> points;
    std::string typed;
  };
  const Case cases[] = {
      {{"a", "b", "c"}, {P, W, L}, "abc"},
      {{"@poll+2 a"}, {P, P, P}, "--a"},
      // A wait or a line entry lets no poll go by: the poll's step waits for polls.
      {{"@poll+1 a"}, {W, L, P, P}, "---a"},
      {{"@wait a", "@line b"}, {P, L, W, P, L}, "--a-b"},
      // `@time` lines are no steps to type.
      {{"@time 12:00:01.15", "a", "@time 12:00:02.15", "b"}, {P, P}, "ab"},
  };
  for (const Case& c : cases) {
    std::vector<ScriptStep> steps;
    for (const std::string& line : c.lines) steps.push_back(Step(line));
    StepStream stream{ScriptSteps(steps)};
    EXPECT_EQ(Typed(stream, c.points), c.typed) << c.lines.front();
    EXPECT_EQ(stream.Typed(), static_cast<uint64_t>(std::count_if(c.typed.begin(), c.typed.end(),
                                                                   [](char k) { return k != '-'; })));
  }
}

TEST(StepStream, PollsBeforeAStepThatComesLaterAreItsOwnButNotAFirstStepsBehindIt) {
  StepStream stream;
  // A stream that comes as the run goes: the polls that went by count for its step.
  EXPECT_EQ(Typed(stream, {P, P}), "--");
  stream.Add(Step("@poll+2 a"));
  EXPECT_EQ(Typed(stream, {P}), "a");
  // A step put first (a guest's key at a host) is typed at once; the step behind it
  // counts its polls afresh.
  stream.Add(Step("@poll+1 b"));
  EXPECT_EQ(Typed(stream, {P}), "-");
  stream.AddFirst(Step("k"));
  EXPECT_EQ(Typed(stream, {W, P, P}), "k-b");
  stream.Add(Step("c"));
  stream.Clear();
  EXPECT_TRUE(stream.Empty());
  EXPECT_EQ(stream.Next(), nullptr);
}

}  // namespace
}  // namespace gloam
