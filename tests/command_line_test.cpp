// What the command line says of itself: --version, --help, and what it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "host/run.h"

namespace gloam {
namespace {

struct Said {
  int status = -1;
  std::string out;
  std::string errors;
};

Said RunWith(std::vector<const char*> args) {
  args.insert(args.begin(), "gloamwick");
  Said said;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  said.status = GloamwickMain(static_cast<int>(args.size()), args.data());
  said.out = ::testing::internal::GetCapturedStdout();
  said.errors = ::testing::internal::GetCapturedStderr();
  return said;
}

std::set<std::string> Flags(const std::string& text, const std::regex& flag) {
  std::set<std::string> flags;
  for (std::sregex_iterator it(text.begin(), text.end(), flag), end; it != end; ++it) flags.insert((*it)[1]);
  return flags;
}

TEST(CommandLine, VersionNamesTheProjectAndItsVersion) {
  Said said = RunWith({"--version"});
  EXPECT_EQ(said.status, 0);
  EXPECT_EQ(said.out, GLOAM_VERSION "\n");
  EXPECT_EQ(said.out, "Gloamwick 1.0\n") << "the manual pages name this version too";
}

TEST(CommandLine, HelpNamesEveryValueAndTellsKeysEnvironmentStatusesAndDataFolder) {
  Said said = RunWith({"--help"});
  EXPECT_EQ(said.status, 0);
  const std::string& help = said.out;
  for (const char* option : {"--data DIR", "--keys FILE", "--type STEP", "--trace FILE", "--screenshot-dir DIR",
                             "--screenshot FILE.png", "--dump-text FILE", "--audio-out FILE.wav",
                             "--clock HH:MM:SS", "--sb-port HEX", "--sb-dma N "}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(help.find("TEXT"), std::string::npos);
  EXPECT_EQ(help.find(":INT"), std::string::npos);
  for (const char* part : {"Alt+Enter, F11", "BLASTER", "GLOAMWICK_DATA", "Exit status:",
                           "1  it ended through the error trap", "\nData folder now: "}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
}

TEST(CommandLine, TheManualPageListsEveryFlagOfHelp) {
  std::set<std::string> helped = Flags(RunWith({"--help"}).out, std::regex(R"(\n  (?:-h,)?--([a-z-]+))"));
  ASSERT_GE(helped.size(), 14u);
  std::ifstream in(GLOAM_SOURCE_DIR "/dist/man/gloamwick.6");
  std::stringstream page;
  page << in.rdbuf();
  std::set<std::string> listed = Flags(page.str(), std::regex(R"(\n\.TP\n\.B[IR]? [^\n]*?\\-\\-([a-z\\-]+))"));
  for (const std::string& flag : helped) {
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
    ASSERT_FALSE(said.errors.empty());
    EXPECT_EQ(said.errors.find('\n'), said.errors.size() - 1) << said.errors;
    EXPECT_EQ(said.errors.rfind("gloamwick: ", 0), 0u) << said.errors;
  }
}

}  // namespace
}  // namespace gloam
