// Bad key scripts and recordings, the part of the bad-input table that belongs to the
// key script's reader and the recorder: steps that would wait for ever, numbers past
// their bounds, invisible and control characters, other line ends, recordings that
// cannot be written. Each case runs the whole program as `gloamwick --headless` does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/run.h"
#include "machine/script_steps.h"
#include "test_pictures.h"

namespace gloam {
namespace {

namespace fs = std::filesystem;

struct ScriptCase {
  const char* what;
  std::string script;  // the bytes of the key script, as they are
  std::vector<std::string> args = {};
  int status = 0;
  std::string err = "";  // a text standard error holds; empty: nothing on it
};
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.what; }

class KeyScriptBadInput : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(KeyScriptBadInput, EndsAsTheContractSays) {
  const ScriptCase& c = GetParam();
  testing::TempFolder folder;
  const fs::path keys = folder.Path() / "keys.txt";
  std::ofstream(keys, std::ios::binary) << c.script;
  std::vector<std::string> args = {"gloamwick", "--headless", "--data", (fs::path(GLOAM_SOURCE_DIR) / "assets").string(),
                                   "--keys", keys.string()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  ::testing::internal::CaptureStderr();
  const int status = GloamwickMain(static_cast<int>(argv.size()), argv.data());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, c.status) << err;
  if (c.err.empty()) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    // One line, not a line a failed write.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

const std::string kToMenuAndOut = "n\n<Shift>\n<Shift>\nq\n";

INSTANTIATE_TEST_SUITE_P(
    Table, KeyScriptBadInput,
    ::testing::Values(
        // Polls let go by hold the idle stop off, so their count is bounded.
        ScriptCase{"PollsLetGoByPastTheBound", "n\n<Shift>\n<Shift>\n@poll+999999999 q\n", {}, 2,
                   "line 4: @poll+ wants a count of polls from 0 to 1000000, not 999999999"},
        ScriptCase{"PaceOutOfRange", "@~1e300 n\n", {}, 2, "a pace wants seconds from 0 to 1000000000"},
        ScriptCase{"PaceWithinRangeIsOnlyAPace", "@~3000000 n\n<Shift>\n<Shift>\nq\n"},
        ScriptCase{"ClockMovedOnPastTheBound", "n\n@wait@1e10 <Shift>\n", {}, 2,
                   "@wait@ wants seconds from 0 to 1000000000"},
        ScriptCase{"ExactPinPastSixDigits", "@time 12:00:00.10+0.1234567\n", {}, 2, "up to six digits"},
        // What an editor may leave: a byte order mark, CR LF, old Mac line ends.
        ScriptCase{"ByteOrderMarkAtTheStart", "\xEF\xBB\xBF" + kToMenuAndOut},
        ScriptCase{"LinesEndingInCrLf", "n\r\n<Shift>\r\n<Shift>\r\nq\r\n"},
        ScriptCase{"LinesEndingInCrAlone", "n\r<Shift>\r<Shift>\rq"},
        ScriptCase{"ByteOrderMarkLaterIsNamed", "n\n\xEF\xBB\xBFq\n", {}, 2, "(U+FEFF) has no key in code page 437"},
        ScriptCase{"NulIsNamed", std::string("n\nq\0x\n", 6), {}, 2, "line 2: the character '\\0' (U+0000)"},
        ScriptCase{"ControlBytesInAKeyName", "n\n<a\tb\x01>\n", {}, 2, "unknown key <a\\tb\\x01>"},
        // A recording that cannot be written says so at its first line; one on a
        // device that takes everything is no failure for want of a sync.
        ScriptCase{"RecordingOnAFullDevice", kToMenuAndOut, {"--record", "/dev/full"}, 4,
                   "cannot write the recording to /dev/full: No space left on device"},
        ScriptCase{"RecordingOnTheNullDevice", kToMenuAndOut, {"--record", "/dev/null"}}));

// The steps of a script file are read as the run takes them: what the file says when
// a step is taken is what is typed, and a line that no longer reads ends the steps.
TEST(KeyScriptFile, StepsAreReadAsTheRunTakesThem) {
  testing::TempFolder folder;
  const fs::path path = folder.Path() / "keys.txt";
  // More than the reader takes at once lies between the first step and the second.
  std::string filler;
  for (int i = 0; i < 700; ++i) filler += "#" + std::string(98, '-') + "\n";
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF@clock 10:00:00\r\na\r" << filler << "b\n# c\n\nd\n";
  ScriptSteps steps;
  std::string error;
  ASSERT_TRUE(ReadKeyScriptFile(path.string(), steps, error)) << error;
  steps.push_back(*ParseScriptLine("z", error));
  EXPECT_EQ(TakeStartClock(steps), std::optional<double>(36000));
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front().keys.at(0).Name(), "a");
  steps.pop_front();
  // The rest of the file changes under the run: the next line no longer reads.
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(3 + 17 + 2 + static_cast<std::streamoff>(filler.size()));
    file << "<";
  }
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(steps.empty());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("changed while it was played: line 703"), std::string::npos) << err;
  // The steps in memory still follow.
  EXPECT_EQ(steps.front().keys.at(0).Name(), "z");
  steps.pop_front();
  EXPECT_TRUE(steps.empty());
}

TEST(KeyScriptFile, UnreadableFilesAreRefusedWithTheirLine) {
  testing::TempFolder folder;
  const fs::path path = folder.Path() / "keys.txt";
  std::ofstream(path, std::ios::binary) << "a\r\nb\rc\n<Nope>\n";
  ScriptSteps steps;
  std::string error;
  EXPECT_FALSE(ReadKeyScriptFile(path.string(), steps, error));
  EXPECT_NE(error.find("line 4: unknown key <Nope>"), std::string::npos) << error;
  EXPECT_FALSE(ReadKeyScriptFile((folder.Path() / "none").string(), steps, error));
  EXPECT_NE(error.find("cannot read the key script"), std::string::npos) << error;
}

}  // namespace
}  // namespace gloam

namespace gloam {
namespace {

// A live script is asked for a step only when the run needs the next one, and the
// headless run plays it as it would play the same steps from a file.
TEST(KeyScriptFile, ALiveScriptIsAskedForEachStepWhenItIsNeeded) {
  const std::vector<std::string> lines = {"n", "@wait <Shift>", "@wait <Shift>", "@poll+3 q"};
  size_t asked = 0;
  ScriptSteps live = ScriptSteps::Live([&]() -> std::optional<ScriptStep> {
    if (asked == lines.size()) return std::nullopt;
    std::string error;
    return ParseScriptLine(lines[asked++], error);
  });
  EXPECT_EQ(asked, 0u);
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(asked, 1u);
  EXPECT_EQ(live.front().keys.at(0).Name(), "n");
  EXPECT_EQ(asked, 1u);
  live.pop_front();
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(asked, 2u);
  EXPECT_EQ(live.front().aim, ScriptStep::Aim::Wait);
  EXPECT_THROW(ScriptSteps{live}, std::logic_error);
}

}  // namespace
}  // namespace gloam
