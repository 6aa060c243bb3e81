// The start-up, the intro and the menu loop, run whole on key scripts.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "host/run.h"
#include "test_pictures.h"

namespace gloam {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempFolder;

// Everything a test looks at is copied in here, so it can be checked after the folder that held
// the files has gone out of scope.
struct ShellRun {
  int status = -1;
  std::vector<json> trace;
  std::vector<std::string> text;  // the text dump, one row a line
  std::string errors;             // what the run wrote on standard error

  // Polled keys in order.
  std::vector<std::string> Polls() const {
    // Keys that do no more than end a wait are not among these: in the first start-up test the two
    // Shift steps end the intro waits, and the result is still x, n, q.
    std::vector<std::string> keys;
    for (const json& e : trace)
      if (e["ev"] == "poll") keys.push_back(e["key"]);
    return keys;
  }
  // With an empty `field` the kind of event alone decides. Otherwise the field is read from a
  // const object, where the JSON library requires the key to exist, so name a field that the
  // events of that kind carry. The value is compared as a string; a number in the trace does not
  // match its digits.
  int Count(const std::string& ev, const std::string& field = "", const std::string& value = "") const {
    int n = 0;
    for (const json& e : trace)
      if (e["ev"] == ev && (field.empty() || e[field] == value)) ++n;
    return n;
  }
};

// Runs the program on `steps` with plain pictures, less the files named in `missing`.
ShellRun RunShell(const std::vector<std::string>& steps, const std::vector<std::string>& missing = {},
             const std::vector<std::string>& extra = {}) {
  TempFolder folder;
  fs::path data = folder.Path() / "data";
  fs::create_directories(data);
  testing::WriteAllPlainPictureSets(data);
  // Removing comes after the full set is written. A name that matches no file is passed over
  // without an error, so a misspelled one leaves the pictures complete.
  for (const std::string& name : missing) fs::remove(data / name);
  fs::path keys = folder.Path() / "keys.txt";
  {
    // The inner scope closes the stream, so the script is on disk before the program opens it.
    std::ofstream out(keys);
    for (const std::string& step : steps) out << step << "\n";
  }
  fs::path trace = folder.Path() / "trace.jsonl";
  fs::path text = folder.Path() / "screen.txt";
  std::vector<std::string> args = {"gloamwick", "--headless",    "--data",   data.string(),   "--keys",
                                   keys.string(), "--trace", trace.string(), "--dump-text", text.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  // These pointers lead into the strings of `args`, so that vector must be complete, extras
  // included, before the loop and stay unchanged until the program returns. No null pointer closes
  // the list; the count marks its end.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  ShellRun run;
  ::testing::internal::CaptureStderr();
  run.status = GloamwickMain(static_cast<int>(argv.size()), argv.data());
  // This also ends the capture begun just before the call, so the text belongs to this run alone.
  run.errors = ::testing::internal::GetCapturedStderr();
  // A file that was not written gives no lines, and the trace stays empty while `status` still
  // tells how the run ended. A line that is not valid JSON throws and fails the test.
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) run.trace.push_back(json::parse(line));
  std::ifstream dump(text);
  for (std::string line; std::getline(dump, line);) run.text.push_back(line);
  return run;
}

TEST(StartUp, QuestionIgnoresOtherKeysAndNKeepsTheFlagAtZero) {
  // x is passed over by the question, n answers it, the two Shifts end the two intro waits, and q
  // leaves the menu.
  ShellRun run = RunShell({"x", "n", "<Shift>", "<Shift>", "q"});
  EXPECT_EQ(run.status, 0);
  // Stops here if the trace is too short, since the next checks index into it.
  ASSERT_GE(run.trace.size(), 3u);
  EXPECT_EQ(run.trace[1]["ev"], "print");
  EXPECT_EQ(run.trace[1]["row"], 10);
  EXPECT_EQ(run.trace[1]["col"], 10);
  EXPECT_EQ(run.trace[1]["text"], "Do you have a soundcard? ");
  EXPECT_EQ(run.Polls(), (std::vector<std::string>{"x", "n", "q"}));
  // Both intro pictures, each followed by a wait, then the menu once.
  EXPECT_EQ(run.Count("load", "file", "vostrel.gf1"), 1);
  EXPECT_EQ(run.Count("load", "file", "gmwk.gf3"), 1);
  EXPECT_EQ(run.Count("load", "file", "menu.gf1"), 1);
  EXPECT_EQ(run.Count("keys", "at", "wait"), 2);
  EXPECT_EQ(run.Count("tone"), 0);
  EXPECT_EQ(run.trace.back()["ev"], "exit");
  EXPECT_EQ(run.trace.back()["status"], 0) ;
}

TEST(StartUp, KeysThatEndTheIntroWaitsAreTheFirstMenuKeys) {
  // x is nothing at the menu; q on the second pass ends the program.
  ShellRun run = RunShell({"N", "x", "q"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.Polls(), (std::vector<std::string>{"N", "x", "q"}));
  EXPECT_EQ(run.Count("load", "file", "menu.gf1"), 2);
  EXPECT_EQ(run.Count("keys", "at", "poll"), 1);
}

TEST(StartUp, MenuKeepsPollingAndRedrawsUntilQ) {
  // Shift ends the waits without leaving a key for the menu. With Q due at one second and a
  // millisecond a pass, about 1,000 redraws are expected, and the limit of 900 leaves some room.
  ShellRun run = RunShell({"n", "<Shift>", "<Shift>", "@0.5 z", "@1 Q"});
  EXPECT_EQ(run.status, 0);
  // One redraw a pass; each empty poll is a millisecond of the virtual clock.
  EXPECT_GT(run.Count("load", "file", "menu.gf1"), 900);
  // The program ends on the text screen it started on.
  EXPECT_EQ(run.trace[run.trace.size() - 2]["ev"], "screen");
  EXPECT_EQ(run.trace[run.trace.size() - 2]["mode"], "text");
}

TEST(StartUp, RunningOutOfKeysStopsWithStatus3) {
  // n and one Shift cover the question and the first wait; the second wait finds the script empty.
  ShellRun run = RunShell({"n", "<Shift>"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.trace.back()["ev"], "stopped");
  EXPECT_EQ(run.trace.back()["why"], "input exhausted");
}

TEST(ErrorTrap, MissingPicturesEndWithTheStartUpMessage) {
  const std::string message = "Error initializing Gloamwick. Please read HELPME for more information";
  {
    SCOPED_TRACE("menu.gf1 missing: the intro runs, then the message");
    ShellRun run = RunShell({"n", "<Shift>", "<Shift>"}, {"menu.gf1"});
    EXPECT_EQ(run.Count("load", "file", "gmwk.gf3"), 1);
    EXPECT_EQ(run.Count("error"), 1);
    // The first row is read next, which needs a dump that is not empty.
    ASSERT_FALSE(run.text.empty());
    // Compares the beginning of the row, because a dumped row may go on with blanks after the
    // message.
    EXPECT_EQ(run.text[0].substr(0, message.size()), message);
    EXPECT_EQ(run.text.size(), 25u);
  }
  {
    SCOPED_TRACE("menu.gf2 missing: the first band is drawn, then the message");
    ShellRun run = RunShell({"n", "<Shift>", "<Shift>"}, {"menu.gf2"});
    EXPECT_EQ(run.Count("load", "file", "menu.gf1"), 1);
    // Two intro pictures of three bands each, plus menu.gf1, make 7 draws before the missing band
    // is met.
    EXPECT_EQ(run.Count("draw"), 2 * 3 + 1);
    EXPECT_EQ(run.text[0].substr(0, message.size()), message);
  }
}

TEST(ErrorTrap, TheEndThroughTheTrapIsStatus1WithTheFailureOnStandardError) {
  // The screen holds the game's message alone; the host adds one line outside it.
  struct Case {
    std::vector<std::string> steps;
    std::string missing;
    std::string line;
  };
  // The failure is placed at three depths: in the first intro picture, in the last band of the
  // menu, and in a game started with c after two names are typed. The outcome must be the same for
  // all.
  const Case cases[] = {
      {{"n"}, "vostrel.gf1", "gloamwick: cannot open band file vostrel.gf1 (see HELPME)\n"},
      {{"n", "<Shift>", "<Shift>"}, "menu.gf3", "gloamwick: cannot open band file menu.gf3 (see HELPME)\n"},
      {{"n", "<Shift>", "<Shift>", "c", "Ann<Enter>", "Bo<Enter>", "<Shift>"}, "crypt.gf1",
       "gloamwick: cannot open band file crypt.gf1 (see HELPME)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    ShellRun run = RunShell(c.steps, {c.missing});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, c.line);
    ASSERT_EQ(run.text.size(), 25u);
    // For a row of blanks the search returns npos, and adding 1 wraps it to 0, so the whole row is
    // erased and compares equal to the empty string.
    auto trimmed = [](std::string row) { return row.erase(row.find_last_not_of(' ') + 1); };
    EXPECT_EQ(trimmed(run.text[0]), "Error initializing Gloamwick. Please read HELPME for more information");
    for (size_t row = 1; row < run.text.size(); ++row) EXPECT_EQ(trimmed(run.text[row]), "") << "row " << row + 1;
    // The trace tells the same: the failure, then the program's own end.
    ASSERT_GE(run.trace.size(), 2u);
    EXPECT_EQ(run.Count("error"), 1);
    EXPECT_EQ(run.trace.back()["ev"], "exit");
  }
  {
    SCOPED_TRACE("a run that ends itself says nothing on standard error");
    ShellRun run = RunShell({"n", "<Shift>", "<Shift>", "q"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
  }
}

TEST(CommandLine, BadFlagsAndScriptsExitWith2) {
  // The extra flags come after valid ones, so the bad value alone causes the refusal. Status 2
  // keeps this apart from 1 for the error trap and 3 for a script that runs out.
  EXPECT_EQ(RunShell({"n"}, {}, {"--clock", "25:00:00"}).status, 2);
  EXPECT_EQ(RunShell({"n"}, {}, {"--sb-dma", "9"}).status, 2);
  EXPECT_EQ(RunShell({"<Bogus>"}).status, 2);
}

}  // namespace
}  // namespace gloam
