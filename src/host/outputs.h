// The files a run writes, named on its command line. They are claimed together:
// every one is checked before any is made, so that a run refused for one of them
// leaves nothing behind; one that is the same file as an input or as another output
// is refused, so that no output eats a key script or another output; and one that
// could not be written is removed again, so that no empty or cut file is left.
#pragma once

#include <string>
#include <vector>

namespace gloam {

class Screen;

// The exit status of a run whose outputs could not be written, however the program
// itself ended; a bad command line is 2.
inline constexpr int kOutputFailed = 4;
inline constexpr int kBadCommandLine = 2;

class OutputFiles {
 public:
  enum class Kind { File, Folder };

  OutputFiles() = default;
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // A file the run reads (`flag` names it in messages).
  void Input(const std::string& flag, const std::string& path);
  // A file (or a folder of files) the run writes; `what` names it in messages ("the
  // trace to"). Empty: not written.
  void Output(const std::string& flag, const std::string& what, const std::string& path, Kind kind = Kind::File);

  // Checks every output without making any: 0 when each can be made; else the exit
  // status, kBadCommandLine when two name the same file, kOutputFailed when one
  // cannot be written, with its one line in `message`. A FIFO that a program reads
  // is held open from here to the end of the run, so that its reader stays.
  int Check(std::string& message);

  // Whether an output can be written now without waiting (a FIFO whose reader has
  // gone cannot); false with `why`.
  bool ReadyToWrite(const std::string& path, std::string& why) const;

  // An output that could not be written: removed when it is a regular file (never a
  // device or a FIFO, whose writes are the reader's).
  static void Discard(const std::string& path);

  // "cannot write WHAT PATH: WHY", the one line every output that fails says.
  static std::string FailureLine(const std::string& what, const std::string& path, const std::string& why);

 private:
  struct Named {
    std::string flag, what, path;
    Kind kind = Kind::File;
    bool output = true;
  };
  std::vector<Named> files_;
  std::vector<int> heldOpen_;
};

// The text grid of the showing screen, one row a line, UTF-8. False when it cannot
// be written.
bool DumpText(const Screen& screen, const std::string& path);

}  // namespace gloam
