// What the command line says of itself: --version, --help, and what it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "host/command_line.h"
#include "host/run.h"

namespace gloam {
namespace {

// What one run leaves for a test to look at. RunWith fills it in, and the status starts at -1,
// which is none of the statuses expected here.
struct Said {
  int status = -1;
  std::string out;
  std::string errors;
};

// Calls the program's entry point inside the test process. Callers give only the options: the
// program name goes in front here, because argument 0 is not read as an option.
Said RunWith(std::vector<const char*> args) {
  args.insert(args.begin(), "gloamwick");
  Said said;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  said.status = GloamwickMain(static_cast<int>(args.size()), args.data());
  // Fetching the text also ends the capture. Both streams must be fetched before the next RunWith,
  // since gtest allows only one capture of a stream at a time.
  said.out = ::testing::internal::GetCapturedStdout();
  said.errors = ::testing::internal::GetCapturedStderr();
  return said;
}

// Gathers the first capture group of every match, so the expression passed in must have one. Being
// a set, the result ignores order and repeats.
std::set<std::string> Flags(const std::string& text, const std::regex& flag) {
  std::set<std::string> flags;
  for (std::sregex_iterator it(text.begin(), text.end(), flag), end; it != end; ++it) flags.insert((*it)[1]);
  return flags;
}

TEST(CommandLine, VersionNamesTheProjectAndItsVersion) {
  Said said = RunWith({"--version"});
  EXPECT_EQ(said.status, 0);
  // The newline is joined on as an adjacent literal, so GLOAM_VERSION has to be a string literal
  // macro.
  EXPECT_EQ(said.out, GLOAM_VERSION "\n");
  EXPECT_EQ(said.out, "Gloamwick 1.0\n") << "the manual pages name this version too";
}

TEST(CommandLine, HelpNamesEveryValueAndTellsKeysEnvironmentStatusesAndDataFolder) {
  Said said = RunWith({"--help"});
  EXPECT_EQ(said.status, 0);
  const std::string& help = said.out;
  // The blank after "--sb-dma N" is part of the search: a longer value name such as NUM would not
  // match.
  for (const char* option : {"--data DIR", "--keys FILE", "--type STEP", "--trace FILE", "--screenshot-dir DIR",
                             "--screenshot FILE.png", "--dump-text FILE", "--audio-out FILE.wav",
                             "--clock HH:MM:SS", "--sb-port HEX", "--sb-dma N "}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  // These two searches cover the whole help text, so a new sentence with TEXT in capitals would
  // fail here too.
  EXPECT_EQ(help.find("TEXT"), std::string::npos);
  EXPECT_EQ(help.find(":INT"), std::string::npos);
  for (const char* part : {"Alt+Enter, F11", "BLASTER", "GLOAMWICK_DATA", "Exit status:",
                           "1  it ended through the error trap", "\nData folder now: "}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
}

TEST(CommandLine, TheManualPageListsEveryFlagOfHelp) {
  // Only a flag that opens a line after two blanks counts, with or without "-h," before it; flags
  // named in running text are passed over. "\n  -h,--help" gives "help".
  std::set<std::string> helped = Flags(RunWith({"--help"}).out, std::regex(R"(\n  (?:-h,)?--([a-z-]+))"));
  // Without this floor, a change in the help's layout could leave the set empty, and the loop
  // below would pass having compared nothing.
  ASSERT_GE(helped.size(), 14u);
  std::ifstream in(GLOAM_SOURCE_DIR "/dist/man/gloamwick.6");
  std::stringstream page;
  page << in.rdbuf();
  // An entry is a .TP line followed by a .B, .BI or .BR line, and the first long flag on that line
  // is taken. The name keeps its roff escapes.
  std::set<std::string> listed = Flags(page.str(), std::regex(R"(\n\.TP\n\.B[IR]? [^\n]*?\\-\\-([a-z\\-]+))"));
  for (const std::string& flag : helped) {
    // Brings the help's spelling to the page's: "sb-port" becomes "sb\-port", as the expression
    // above captured it.
    std::string escaped = std::regex_replace(flag, std::regex("-"), "\\-");
    EXPECT_TRUE(listed.count(escaped)) << "gloamwick.6 has no entry for --" << flag;
  }
}

TEST(CommandLine, ABadLineIsStatus2WithOneLineOnStandardError) {
  // Each --type takes exactly one step: a stray word after it is no step.
  for (const std::vector<const char*>& args : std::vector<std::vector<const char*>>{
           {"--headless", "--type", "n", "stray", "--type", "x"},
           {"--no-such-flag"},
           {"--sb-dma", "8"},
           {"--clock", "24:00:00"},
           {"--sb-port", "xyz"}}) {
    SCOPED_TRACE(args[0]);
    Said said = RunWith(args);
    EXPECT_EQ(said.status, 2);
    EXPECT_EQ(said.out, "");
    // The next check needs this one: for empty text, find gives npos and size() - 1 wraps round to
    // the same value, so silence would pass as one line.
    ASSERT_FALSE(said.errors.empty());
    EXPECT_EQ(said.errors.find('\n'), said.errors.size() - 1) << said.errors;
    EXPECT_EQ(said.errors.rfind("gloamwick: ", 0), 0u) << said.errors;
  }
}

// Values read as strictly as a key script reads its own: the clock as an @clock line,
// the port as the three hexadecimal digits the BLASTER text can carry, and no value
// empty. Each bad one is refused before anything runs.
TEST(CommandLine, ValuesAreReadStrictlyAndABadOneIsStatus2) {
  struct Value {
    std::vector<const char*> args;
    const char* said;  // what the one line names
  };
  // 4294967308 is 2^32 + 12 and 4294967296 is 2^32, so a reader that let 32 bits wrap would take
  // them for 12 and 0. "0CB" has three digits and is still refused, so counting digits is not
  // enough.
  for (const Value& value : std::vector<Value>{
           {{"--clock", "4294967308:00:00"}, "--clock"},
           {{"--clock", "12:4294967296:00"}, "--clock"},
           {{"--clock", "+1:+2:+3"}, "--clock"},
           {{"--clock", "12:00:00 "}, "--clock"},
           {{"--clock", "12:00:00.50"}, "--clock"},
           {{"--clock", "12:00"}, "--clock"},
           {{"--sb-port", "0x220"}, "--sb-port"},
           {{"--sb-port", "+220"}, "--sb-port"},
           {{"--sb-port", "1220"}, "--sb-port"},
           {{"--sb-port", "FF"}, "--sb-port"},
           {{"--sb-port", "CB"}, "--sb-port"},
           {{"--sb-port", "0CB"}, "--sb-port"},
           {{"--sb-port", "-220"}, "--sb-port"},
           {{"--sb-dma", "+1x"}, "--sb-dma"},
           {{"--trace", ""}, "--trace"},
           {{"--keys", ""}, "--keys"},
           {{"--type", ""}, "--type"},
           {{"--data", ""}, "--data"},
           {{"--record", ""}, "--record"},
           {{"--screenshot-dir", ""}, "--screenshot-dir"},
           {{"--screenshot", ""}, "--screenshot"},
           {{"--dump-text", ""}, "--dump-text"},
           {{"--audio-out", ""}, "--audio-out"},
           {{"--clock", ""}, "--clock"},
           {{"--sb-port", ""}, "--sb-port"}}) {
    // The line is good up to here, so a refusal has to come from the pair added next.
    std::vector<const char*> args = {"--headless", "--type", "q"};
    args.insert(args.end(), value.args.begin(), value.args.end());
    SCOPED_TRACE(std::string(value.args[0]) + " '" + value.args[1] + "'");
    Said said = RunWith(args);
    EXPECT_EQ(said.status, 2);
    EXPECT_EQ(said.errors.find('\n'), said.errors.size() - 1) << said.errors;
    // This also catches an empty message, which the newline check above would let through.
    EXPECT_NE(said.errors.find(value.said), std::string::npos) << said.errors;
  }
}

TEST(CommandLine, GoodValuesAreReadAsMeant) {
  double seconds = 0;
  // Hours may have one digit: 7:05:09 is 25200 + 300 + 9 = 25509 seconds. 86399 is the last second
  // of the day.
  for (auto [text, expected] : std::vector<std::pair<const char*, double>>{
           {"00:00:00", 0}, {"23:59:59", 86399}, {"7:05:09", 7 * 3600 + 5 * 60 + 9}, {"12:00:00", 43200}}) {
    EXPECT_TRUE(ParseClockValue(text, seconds)) << text;
    EXPECT_EQ(seconds, expected) << text;
  }
  uint16_t port = 0;
  // An expected 0 marks text that must be refused; "0220" has one digit too many, though its value
  // is that of "220".
  for (auto [text, expected] : std::vector<std::pair<const char*, uint16_t>>{
           {"220", 0x220}, {"240", 0x240}, {"100", 0x100}, {"fff", 0xFFF}, {"2a0", 0x2A0}, {"0220", 0}}) {
    EXPECT_EQ(ParseCardPort(text, port), expected != 0) << text;
    if (expected != 0) {
      EXPECT_EQ(port, expected) << text;
    }
  }
}

}  // namespace
}  // namespace gloam
