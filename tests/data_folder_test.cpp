// The search for the data folder, step by step, on folders made for the purpose.
#include <gtest/gtest.h>

#include <fstream>

#include "host/data_folder.h"
#include "host/run.h"
#include "test_pictures.h"

namespace gloam {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

void PutMenu(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream(folder / "menu.gf1") << "x";
}

// A place for every step of the search, each holding menu.gf1 to begin with.
class DataSearchTest : public ::testing::Test {
 protected:
  DataSearchTest() {
    const fs::path& root = temp_.Path();
    search_.currentFolder = root / "cwd";
    search_.programFolder = root / "prefix/bin";
    search_.dataFromProgram = "../share/gloamwick";
    search_.environment = {{"HOME", (root / "home").string()},
                           {"XDG_DATA_DIRS", (root / "xdg1").string() + ":" + (root / "xdg2").string()}};
    search_.installFolder = root / "configured/share/gloamwick";
    search_.sourceFolder = root / "source/assets";
    for (const fs::path& folder : Steps()) PutMenu(folder);
    fs::create_directories(search_.programFolder);
  }

  // The folders of the search after --data and GLOAMWICK_DATA, in their order.
  std::vector<fs::path> Steps() const {
    const fs::path& root = temp_.Path();
    return {search_.currentFolder,         root / "prefix/share/gloamwick", root / "home/.local/share/gloamwick",
            root / "xdg1/gloamwick",       root / "xdg2/gloamwick",         search_.installFolder,
            search_.sourceFolder};
  }

  TempFolder temp_;
  DataSearch search_;
};

TEST_F(DataSearchTest, EachStepIsTakenWhenAllBeforeItLackTheMenuPicture) {
  std::vector<fs::path> steps = Steps();
  const std::vector<std::string> hows = {"the current folder",  "beside the program", "an XDG data folder",
                                         "an XDG data folder",  "an XDG data folder", "the install prefix",
                                         "the source tree"};
  for (size_t step = 0; step < steps.size(); ++step) {
    SCOPED_TRACE(steps[step]);
    DataFolder data = SearchDataFolder(search_);
    EXPECT_TRUE(data.found);
    EXPECT_EQ(data.folder, steps[step]);
    EXPECT_EQ(data.how, hows[step]);
    EXPECT_EQ(data.problem, "");
    // A folder without menu.gf1 does not count, even with the other files in it.
    fs::remove(steps[step] / "menu.gf1");
    std::ofstream(steps[step] / "menu.gf2") << "x";
  }
  DataFolder none = SearchDataFolder(search_);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.folder, search_.currentFolder);
  EXPECT_NE(DescribeDataFolder(none).find("none holds menu.gf1"), std::string::npos);
}

TEST_F(DataSearchTest, DataFlagThenVariableComeFirstAndAreTakenAsTheyStand) {
  fs::path flagged = temp_.Path() / "flagged";
  fs::path named = temp_.Path() / "named";
  fs::create_directories(flagged);  // neither holds menu.gf1: the player's word is enough
  fs::create_directories(named);
  search_.environment["GLOAMWICK_DATA"] = named.string();

  search_.dataFlag = flagged.string();
  DataFolder data = SearchDataFolder(search_);
  EXPECT_EQ(data.folder, flagged);
  EXPECT_EQ(data.how, "--data");
  EXPECT_EQ(DescribeDataFolder(data), "Data folder now: " + flagged.string() + " (--data)");

  search_.dataFlag = "";
  data = SearchDataFolder(search_);
  EXPECT_EQ(data.folder, named);
  EXPECT_EQ(data.how, "GLOAMWICK_DATA");

  search_.environment["GLOAMWICK_DATA"] = "";  // empty is as good as unset
  EXPECT_EQ(SearchDataFolder(search_).folder, search_.currentFolder);
}

TEST_F(DataSearchTest, AFolderThatDoesNotExistIsAProblemNotASearch) {
  fs::path missing = temp_.Path() / "no/such/folder";
  search_.dataFlag = missing.string();
  EXPECT_EQ(SearchDataFolder(search_).problem, "--data names no folder: " + missing.string());
  search_.dataFlag = (temp_.Path() / "cwd/menu.gf1").string();  // a file is no folder either
  EXPECT_NE(SearchDataFolder(search_).problem, "");

  search_.dataFlag = "";
  search_.environment["GLOAMWICK_DATA"] = missing.string();
  EXPECT_EQ(SearchDataFolder(search_).problem, "GLOAMWICK_DATA names no folder: " + missing.string());
}

TEST_F(DataSearchTest, BesideTheProgramFollowsTheConfiguredLayoutThenBothUsualOnes) {
  fs::remove(search_.currentFolder / "menu.gf1");
  fs::remove(temp_.Path() / "prefix/share/gloamwick/menu.gf1");
  // Debian's games layout: /usr/games/gloamwick finds /usr/share/games/gloamwick.
  PutMenu(temp_.Path() / "prefix/share/games/gloamwick");
  EXPECT_EQ(SearchDataFolder(search_).folder, temp_.Path() / "prefix/share/games/gloamwick");
  // A layout of the packager's own, configured at build time, comes first.
  PutMenu(temp_.Path() / "prefix/lib/gloamwick/data");
  search_.dataFromProgram = "../lib/gloamwick/data";
  EXPECT_EQ(SearchDataFolder(search_).folder, temp_.Path() / "prefix/lib/gloamwick/data");
  // A program whose own place is unknown skips the step.
  search_.programFolder.clear();
  EXPECT_EQ(SearchDataFolder(search_).folder, temp_.Path() / "home/.local/share/gloamwick");
}

TEST_F(DataSearchTest, XdgVariablesFollowTheBaseDirectoryRules) {
  fs::remove(search_.currentFolder / "menu.gf1");
  fs::remove(temp_.Path() / "prefix/share/gloamwick/menu.gf1");
  // XDG_DATA_HOME in place of ~/.local/share.
  PutMenu(temp_.Path() / "datahome/gloamwick");
  search_.environment["XDG_DATA_HOME"] = (temp_.Path() / "datahome").string();
  EXPECT_EQ(SearchDataFolder(search_).folder, temp_.Path() / "datahome/gloamwick");
  // A relative XDG_DATA_HOME is ignored: back to ~/.local/share.
  search_.environment["XDG_DATA_HOME"] = "datahome";
  EXPECT_EQ(SearchDataFolder(search_).folder, temp_.Path() / "home/.local/share/gloamwick");
  // Without HOME there is no user data folder; empty and relative entries of
  // XDG_DATA_DIRS are passed over.
  search_.environment.erase("HOME");
  search_.environment["XDG_DATA_DIRS"] = "::xdg1:" + (temp_.Path() / "xdg2").string();
  EXPECT_EQ(SearchDataFolder(search_).folder, temp_.Path() / "xdg2/gloamwick");
}

// The command line's side: --data naming nothing is a bad command line, said in one line.
TEST(DataFolderFlag, AMissingFolderIsStatus2WithOneLine) {
  TempFolder temp;
  std::string missing = (temp.Path() / "gone").string();
  std::vector<const char*> argv = {"gloamwick", "--headless", "--data", missing.c_str(), "--type", "n"};
  ::testing::internal::CaptureStderr();
  int status = GloamwickMain(static_cast<int>(argv.size()), argv.data());
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_EQ(errors, "gloamwick: --data names no folder: " + missing + "\n");
}

}  // namespace
}  // namespace gloam
