// The claim on a run's outputs: checked together before any is made, never the same
// file as an input or as each other, removed again when they fail.
#include "host/outputs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_pictures.h"

namespace gloam {
namespace {

namespace fs = std::filesystem;

// In these tests status 0 means the outputs may be written, 2 that two names on the command line
// meet in one file, and 4 that an output cannot be written.
struct Claim {
  int status;
  std::string message;
};

// Checks outputs (flag, path) and an input, each path under `dir`, as named.
Claim Check(OutputFiles& files) {
  Claim claim;
  claim.status = files.Check(claim.message);
  return claim;
}

TEST(OutputFiles, NothingIsMadeByTheCheckAndAFailureNamesTheOutputAndWhy) {
  testing::TempFolder folder;
  const fs::path dir = folder.Path();
  // One byte, so that the size check at the end shows the file was neither emptied nor added to.
  std::ofstream(dir / "file") << "x";
  struct Case {
    const char* what;
    std::string path;
    OutputFiles::Kind kind = OutputFiles::Kind::File;
    int status = 0;
    // Rows that should pass leave this empty, and an empty string is found in any message, so the
    // same check serves every row.
    const char* why = "";
  };
  // Longer than the 255 bytes that common file systems allow for one name.
  const std::string longName(300, 'n');
  // The link points to itself, so resolving any path through it never ends and the system gives up
  // with an error.
  fs::create_directory_symlink(dir / "loop", dir / "loop");
  // The kind decides what may be absent: a/b/c passes as a folder although none of its parents
  // exist, while no/such.txt fails as a file because its folder is not there.
  const Case cases[] = {
      {"a new file in a folder that is there", (dir / "new.txt").string()},
      {"a file that is there", (dir / "file").string()},
      {"a device", "/dev/null"},
      {"a new folder of folders", (dir / "a" / "b" / "c").string(), OutputFiles::Kind::Folder},
      {"a folder that is not there", (dir / "no" / "such.txt").string(), OutputFiles::Kind::File, 4,
       "No such file or directory"},
      {"a folder", dir.string(), OutputFiles::Kind::File, 4, "it is a folder"},
      {"a name too long", (dir / longName).string(), OutputFiles::Kind::File, 4, "File name too long"},
      {"a folder name too long", (dir / longName / "x").string(), OutputFiles::Kind::Folder, 4,
       "File name too long"},
      {"a folder in a symlink loop", (dir / "loop" / "x").string(), OutputFiles::Kind::Folder, 4,
       "Too many levels of symbolic links"},
      {"a folder that is a file", (dir / "file").string(), OutputFiles::Kind::Folder, 4, "it is not a folder"},
      {"a folder under a file", (dir / "file" / "x").string(), OutputFiles::Kind::Folder, 4, "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each row, so that an output named by an earlier row cannot count as a
    // second use of the same file.
    OutputFiles files;
    files.Output("--out", "the output to", c.path, c.kind);
    Claim claim = Check(files);
    EXPECT_EQ(claim.status, c.status);
    EXPECT_NE(claim.message.find(c.why), std::string::npos) << claim.message;
    if (c.status != 0) {
      // rfind with position 0 matches only at the start, so the message has to begin with the
      // words given to Output and the path as it was typed, then the reason.
      EXPECT_EQ(claim.message.rfind("cannot write the output to " + c.path + ": ", 0), 0u) << claim.message;
    }
  }
  // These two paths passed the check, so only here would it show if checking had already created
  // them.
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(fs::file_size(dir / "file"), 1u);
}

TEST(OutputFiles, AnOutputOnTheSameFileAsAnInputOrAnotherOutputIsABadCommandLine) {
  testing::TempFolder folder;
  const fs::path dir = folder.Path();
  std::ofstream(dir / "keys.txt") << "q\n";
  fs::create_hard_link(dir / "keys.txt", dir / "hard.txt");
  fs::create_symlink(dir / "keys.txt", dir / "soft.txt");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // Opening without blocking returns at once although nobody writes yet. The reader stays open
  // through the loop, because a FIFO without one is refused with status 4 and the row for two
  // outputs on it expects 2.
  int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct Case {
    const char* what;
    std::string output, other;
    bool otherIsInput;
    int status;
  };
  const std::string keys = (dir / "keys.txt").string();
  // Sameness is judged by the file reached, not by the spelling: "./keys.txt", a hard link and a
  // symlink all count as keys.txt. It holds for files not made yet too, as with out.txt and
  // sub/../out.txt. /dev/null is the exception and may be shared.
  const Case cases[] = {
      {"the key script itself", keys, keys, true, 2},
      {"the key script by another path", (dir / "." / "keys.txt").string(), keys, true, 2},
      {"a hard link to it", (dir / "hard.txt").string(), keys, true, 2},
      {"a symlink to it", (dir / "soft.txt").string(), keys, true, 2},
      {"two outputs on one new path", (dir / "out.txt").string(), (dir / "sub" / ".." / "out.txt").string(),
       false, 2},
      {"two outputs on one FIFO", (dir / "fifo").string(), (dir / "fifo").string(), false, 2},
      {"two outputs on /dev/null", "/dev/null", "/dev/null", false, 0},
      {"two different files", (dir / "a.txt").string(), (dir / "b.txt").string(), false, 0},
  };
  // The path sub/../out.txt resolves only while sub exists, so the folder has to be there before
  // the loop; the table above holds just strings.
  fs::create_directory(dir / "sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputFiles files;
    if (c.otherIsInput) {
      files.Input("--keys", c.other);
    } else {
      files.Output("--trace", "the trace to", c.other);
    }
    files.Output("--record", "the recording to", c.output);
    Claim claim = Check(files);
    EXPECT_EQ(claim.status, c.status) << claim.message;
    if (c.status == 2) {
      // The message has to quote the option together with its path as given, so that the user can
      // find it on the command line.
      EXPECT_NE(claim.message.find("--record " + c.output), std::string::npos) << claim.message;
      EXPECT_NE(claim.message.find("same file"), std::string::npos) << claim.message;
    }
  }
  // Still the two bytes of "q\n": refusing an output that is also the input must leave the input
  // whole.
  EXPECT_EQ(fs::file_size(dir / "keys.txt"), 2u);
  ::close(reader);
}

TEST(OutputFiles, AFifoIsWrittenOnlyWhileAProgramReadsIt) {
  testing::TempFolder folder;
  const std::string fifo = (folder.Path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  {
    OutputFiles files;
    files.Output("--trace", "the trace to", fifo);
    // Nobody has opened the FIFO for reading yet. Opening it for writing in the ordinary way would
    // block here until someone did, so the check has to answer without waiting.
    Claim claim = Check(files);
    EXPECT_EQ(claim.status, 4);
    EXPECT_NE(claim.message.find("no program reads"), std::string::npos) << claim.message;
  }
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Lives past the check, because ReadyToWrite is asked of the same object once before the reader
  // closes and once after.
  OutputFiles files;
  files.Output("--trace", "the trace to", fifo);
  EXPECT_EQ(Check(files).status, 0);
  std::string why;
  EXPECT_TRUE(files.ReadyToWrite(fifo, why));
  ::close(reader);
  // A passed check does not last: the reader can leave before the writing starts, so the FIFO is
  // asked about again and the reason differs from the one for a FIFO that never had a reader.
  EXPECT_FALSE(files.ReadyToWrite(fifo, why));
  EXPECT_NE(why.find("has gone"), std::string::npos) << why;
}

TEST(OutputFiles, AFailedOutputIsRemovedOnlyWhenItIsARegularFile) {
  testing::TempFolder folder;
  const fs::path dir = folder.Path();
  std::ofstream(dir / "cut.txt") << "half";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink(dir / "kept.txt", dir / "link");
  std::ofstream(dir / "kept.txt") << "kept";
  OutputFiles::Discard((dir / "cut.txt").string());
  OutputFiles::Discard((dir / "fifo").string());
  // Following the link would delete kept.txt, a file that the failed output only pointed to. The
  // checks below look at that target and not at the link.
  OutputFiles::Discard((dir / "link").string());
  // In a run as root, deleting whatever the path names would remove the device for the whole
  // system.
  OutputFiles::Discard("/dev/null");
  OutputFiles::Discard("-");
  EXPECT_FALSE(fs::exists(dir / "cut.txt"));
  EXPECT_TRUE(fs::exists(dir / "fifo"));
  EXPECT_TRUE(fs::exists(dir / "kept.txt"));
  EXPECT_TRUE(fs::exists("/dev/null"));
}

}  // namespace
}  // namespace gloam
