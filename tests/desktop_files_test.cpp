// What the window keeps on disk: its settings file, and where its screenshots go.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "backends/desktop/desktop_settings.h"
#include "backends/desktop/screenshots.h"

namespace gloam::desktop {
namespace {

namespace fs = std::filesystem;

// Exercises settings parsing, formatting, loading and saving, then the choice of screenshot folder
// and file name, against real files in a temporary folder of each test's own. The functions under
// test hand back a value and put the reason for a refusal in a string the caller passes, so most
// tests check both. Environment variables come through a lookup built from a map, which leaves the
// process's own environment out of it. Copies of that lookup share one map, and the pointers it
// returns stay good while a copy lives; an absent name gives null, as with getenv.
EnvLookup Env(std::map<std::string, std::string> vars) {
  auto held = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
  return [held](const char* name) -> const char* {
    auto it = held->find(name);
    return it == held->end() ? nullptr : it->second.c_str();
  };
}

// The process id and a counter make the name, so neither parallel test runs nor two of these in
// one run share a folder.
struct Scratch {
  Scratch() : path(fs::temp_directory_path() / ("gloam-files-" + std::to_string(getpid()) + "-" + std::to_string(++count))) {
    // A killed run with the same process id may have left its folder behind; the tests that count
    // directory entries need an empty one.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Scratch() { fs::remove_all(path); }
  // `file` must be relative, since joining an absolute path would drop the scratch folder. An
  // existing file is replaced, and the temporary stream closes at the end of its statement, so the
  // text can be read back on the next line.
  void Write(const fs::path& file, const std::string& text) const {
    fs::create_directories((path / file).parent_path());
    std::ofstream(path / file, std::ios::binary) << text;
  }
  fs::path path;
  static inline int count = 0;
};

TEST(WindowSettings, ReadsWhatItWritesAndWhatAPersonWrites) {
  std::string why;
  // A size of 0 by 0 means that no window size is set, and it has to survive the round trip as
  // well.
  for (const WindowSettings& s : {WindowSettings{}, WindowSettings{true, 1280, 960}, WindowSettings{false, 640, 480},
                                  WindowSettings{false, 0, 0, Scaling::Integer}}) {
    EXPECT_EQ(ParseSettings(FormatSettings(s), why), s) << FormatSettings(s);
  }
  EXPECT_EQ(ParseSettings("", why), WindowSettings{});
  // Line ends of either kind, comments, blank lines, stray spaces and capitals in the values are
  // all accepted.
  EXPECT_EQ(ParseSettings("# mine\r\n\r\n  fullscreen=YES \r\nwindow = 1024X768\r\n", why),
            (WindowSettings{true, 1024, 768}));
  EXPECT_EQ(ParseSettings("window=800x600", why), (WindowSettings{false, 800, 600}));
  EXPECT_EQ(ParseSettings("fullscreen = off\n", why), WindowSettings{});
  EXPECT_EQ(ParseSettings("scaling = Integer\n", why), (WindowSettings{false, 0, 0, Scaling::Integer}));
  // Sharp is the default, so naming it gives the same settings as an empty file.
  EXPECT_EQ(ParseSettings("scaling=sharp", why), WindowSettings{});
}

TEST(WindowSettings, BrokenTextIsRefusedNamingItsLine) {
  // `text` is a string_view so that a case can hold NUL bytes: the last one gives its length of 3,
  // where a plain C string would end at once and parse as an empty, valid file. `says` need only
  // be part of the message.
  struct Case {
    std::string_view text;
    const char* says;
  };
  const Case cases[] = {
      {"fullscreen\n", "line 1: no '='"},
      {"[window]\nfullscreen = yes\n", "line 1: no '='"},
      {"# ok\n\nfullscreen = maybe\n", "line 3: fullscreen wants yes or no"},
      {"fullscreen =\n", "line 1: fullscreen wants yes or no"},
      {"fullscreen = yes\nfullscreen = no\n", "line 2: fullscreen given twice"},
      {"window = 800\n", "line 1: window wants WIDTHxHEIGHT"},
      {"window = 800x\n", "window wants"},
      {"window = x600\n", "window wants"},
      {"window = 0x600\n", "window wants"},
      {"window = -800x600\n", "window wants"},
      {"window = 8 00x600\n", "window wants"},
      {"window = 800x600x2\n", "window wants"},
      {"window = 16385x600\n", "window wants"},
      {"window = 99999999999999999999x600\n", "window wants"},
      {"window = 800x600\nwindow = 900x700\n", "line 2: window given twice"},
      {"scaling = smooth\n", "line 1: scaling wants sharp or integer, not \"smooth\""},
      {"scaling = sharp\nscaling = integer\n", "line 2: scaling given twice"},
      {"= yes\n", "no setting named \"\""},
      {"colour = red\n", "line 1: no setting named \"colour\""},
      {"\x1b[31mred = 1\n", "no setting named \"?[31mred\""},
      {std::string_view("\x00\x01\x02", 3), "no '='"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so that a message from the case before cannot satisfy the check.
    std::string why;
    EXPECT_EQ(ParseSettings(c.text, why), std::nullopt) << c.text;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.text << " gave: " << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
}

TEST(WindowSettings, MissingIsSilentBrokenOrUnreadableIsOneComplaint) {
  Scratch dir;
  const fs::path path = dir.path / "gloamwick" / "settings";
  std::string complaint;
  EXPECT_EQ(LoadSettings(path, complaint), WindowSettings{});
  EXPECT_EQ(complaint, "");

  dir.Write("gloamwick/settings", "fullscreen = yes\nwindow = 800x600\n");
  EXPECT_EQ(LoadSettings(path, complaint), (WindowSettings{true, 800, 600}));
  EXPECT_EQ(complaint, "");

  dir.Write("gloamwick/settings", "fullscreen = yes\nwindow = big\n");
  // One bad line discards the whole file: the good `fullscreen = yes` above it is not kept.
  EXPECT_EQ(LoadSettings(path, complaint), WindowSettings{});
  EXPECT_EQ(complaint, "ignoring the settings file " + path.string() +
                           ": line 2: window wants WIDTHxHEIGHT up to 16384, not \"big\"");

  // As text this is one long comment and would parse, so only the size limit can explain the
  // complaint.
  dir.Write("gloamwick/settings", std::string(100 * 1024, '#'));
  EXPECT_EQ(LoadSettings(path, complaint), WindowSettings{});
  EXPECT_NE(complaint.find("too large"), std::string::npos) << complaint;

  // The file goes first, as a folder cannot be made under a name still in use.
  fs::remove(path);
  fs::create_directories(path);  // a folder where the file should be
  EXPECT_EQ(LoadSettings(path, complaint), WindowSettings{});
  EXPECT_NE(complaint.find("not a regular file"), std::string::npos) << complaint;
}

TEST(WindowSettings, SavedWholeIntoAFolderItMakes) {
  Scratch dir;
  const fs::path path = dir.path / "config" / "gloamwick" / "settings";
  std::string why;
  ASSERT_TRUE(SaveSettings(path, WindowSettings{true, 1920, 1440}, why)) << why;
  // Saves over an existing file; the load below must show nothing of the first save.
  ASSERT_TRUE(SaveSettings(path, WindowSettings{false, 700, 500}, why)) << why;
  std::string complaint;
  EXPECT_EQ(LoadSettings(path, complaint), (WindowSettings{false, 700, 500}));
  // Only the settings file itself may remain, with no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
  // A file in the way of the folder: the reason, no throw.
  dir.Write("blocked", "");
  EXPECT_FALSE(SaveSettings(dir.path / "blocked" / "gloamwick" / "settings", WindowSettings{}, why));
  EXPECT_NE(why.find("cannot make"), std::string::npos) << why;
}

TEST(WindowSettings, ASaveWritesThroughASymlinkClearsWhatKilledSavesLeftAndSaysWhyItFailed) {
  Scratch dir;
  dir.Write("dotfiles/gloamwick", "fullscreen = no\n");
  fs::create_directories(dir.path / "config");
  const fs::path path = dir.path / "config" / "settings";
  // A relative target is resolved from the folder that holds the link, here config, not from the
  // current folder.
  fs::create_symlink("../dotfiles/gloamwick", path);
  // Left by a save killed before its rename, and by one still running (process 1).
  dir.Write("dotfiles/gloamwick.new-999999999", "half");
  // The suffix is the number of the saving process. Process 1 is always running, so its file must
  // stay, while 999999999 is above any number Linux gives out.
  dir.Write("dotfiles/gloamwick.new-1", "busy");
  std::string why;
  ASSERT_TRUE(SaveSettings(path, WindowSettings{true, 800, 600}, why)) << why;
  // Renaming onto the link itself would have put a plain file in its place and left the linked one
  // stale.
  EXPECT_TRUE(fs::is_symlink(path));
  std::string complaint;
  // Loads the target by its own name, to show that the new text arrived there.
  EXPECT_EQ(LoadSettings(dir.path / "dotfiles" / "gloamwick", complaint), (WindowSettings{true, 800, 600}));
  EXPECT_FALSE(fs::exists(dir.path / "dotfiles" / "gloamwick.new-999999999"));
  EXPECT_TRUE(fs::exists(dir.path / "dotfiles" / "gloamwick.new-1"));
  EXPECT_FALSE(fs::exists(dir.path / "dotfiles" / ("gloamwick.new-" + std::to_string(getpid()))));

  // A folder where the file should be: the system's reason, and nothing left behind.
  fs::create_directories(dir.path / "taken" / "settings");
  EXPECT_FALSE(SaveSettings(dir.path / "taken" / "settings", WindowSettings{}, why));
  EXPECT_NE(why.find("cannot replace"), std::string::npos) << why;
  EXPECT_NE(why.find(": Is a directory"), std::string::npos) << why;
  // The one entry is the folder that was in the way.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "taken"), fs::directory_iterator()), 1);
}

TEST(WindowFiles, FoldersFromTheEnvironment) {
  EXPECT_EQ(SettingsPath(Env({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})), "/c/gloamwick/settings");
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME.
  EXPECT_EQ(SettingsPath(Env({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}})), "/h/.config/gloamwick/settings");
  EXPECT_EQ(SettingsPath(Env({})), "");

  Scratch dir;
  // A real folder this time, because the search for the pictures folder reads a file below it.
  const std::string home = dir.path.string();
  EXPECT_EQ(ScreenshotFolder(Env({{"XDG_PICTURES_DIR", "/p"}, {"HOME", home}})), "/p/Gloamwick");
  // Falls back to Pictures only while no user-dirs.dirs exists, so this check has to come before
  // that file is written.
  EXPECT_EQ(ScreenshotFolder(Env({{"XDG_PICTURES_DIR", "p"}, {"HOME", home}})), dir.path / "Pictures/Gloamwick");
  EXPECT_EQ(ScreenshotFolder(Env({{"HOME", "relative"}})), "");
  EXPECT_EQ(ScreenshotFolder(Env({})), "");
  // The desktop's own name for the pictures folder, as xdg-user-dirs writes it.
  dir.Write(".config/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  EXPECT_EQ(ScreenshotFolder(Env({{"HOME", home}})), dir.path / "Bilder/Gloamwick");
  dir.Write("xdg/user-dirs.dirs", "XDG_PICTURES_DIR=\"/srv/shots\"\n");
  // XDG_CONFIG_HOME also moves the place where user-dirs.dirs is looked for, so the one naming
  // Bilder no longer counts.
  EXPECT_EQ(ScreenshotFolder(Env({{"HOME", home}, {"XDG_CONFIG_HOME", home + "/xdg"}})), "/srv/shots/Gloamwick");
}

TEST(WindowFiles, ScreenshotNamesCountOnAndNeverOverwrite) {
  Scratch dir;
  std::string why;
  EXPECT_EQ(ClaimScreenshotName(dir.path, why), dir.path / "gloamwick-0001.png");
  dir.Write("gloamwick-0007.png", "seven");
  dir.Write("gloamwick-0003.png", "three");
  dir.Write("gloamwick-x.png", "");
  dir.Write("notes.txt", "");
  // One more than the highest number, not the first gap: 2 and 4 to 6 are free but stay unused.
  // Names without a number are ignored.
  EXPECT_EQ(ClaimScreenshotName(dir.path, why), dir.path / "gloamwick-0008.png");
  // Nothing was written in between, so claiming a name is enough to use up its number.
  EXPECT_EQ(ClaimScreenshotName(dir.path, why), dir.path / "gloamwick-0009.png");
  // Past 9999 the number just grows.
  dir.Write("gloamwick-9999.png", "");
  // The numbers are compared as numbers; as text, 10000 would sort before 9999.
  EXPECT_EQ(ClaimScreenshotName(dir.path, why), dir.path / "gloamwick-10000.png");
  std::ifstream seven(dir.path / "gloamwick-0007.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(seven), {}), "seven");
  // A missing folder is reported, not created.
  EXPECT_EQ(ClaimScreenshotName(dir.path / "missing", why), std::nullopt);
  EXPECT_NE(why.find("cannot read"), std::string::npos) << why;
}

}  // namespace
}  // namespace gloam::desktop
