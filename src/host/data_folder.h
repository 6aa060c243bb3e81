// Where the picture and sound files are looked for.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace gloam {

// What the search looks at: the process's side of it, and what the build knows.
struct DataSearch {
  std::string dataFlag;                            // --data, empty when not given
  std::map<std::string, std::string> environment;  // GLOAMWICK_DATA, HOME, XDG_DATA_*
  std::filesystem::path currentFolder;             // absolute
  std::filesystem::path programFolder;             // the folder of the executable; empty when unknown
  // The data folder seen from the program's folder, as configured; the usual
  // ../share/gloamwick and ../share/games/gloamwick are tried after it.
  std::filesystem::path dataFromProgram;
  std::filesystem::path installFolder;             // the data folder of the configured prefix
  std::filesystem::path sourceFolder;              // assets/ of the source tree
};

struct DataFolder {
  std::filesystem::path folder;  // where the game runs
  std::string how;               // which step chose it, in words, for --help
  bool found = false;            // false: nothing holds the pictures, the current folder is used
  std::string problem;           // not empty: --data or GLOAMWICK_DATA names no folder
};

// The first of: --data; GLOAMWICK_DATA; the current folder; the data folder beside
// the program; $XDG_DATA_HOME/gloamwick, then each folder of $XDG_DATA_DIRS with
// gloamwick added; the configured prefix's; the source tree's. From the current
// folder on, a folder counts only when it holds menu.gf1. When none does, the
// current folder, where the game then shows its own error message.
DataFolder SearchDataFolder(const DataSearch& search);

// The search as this process sees it: the environment, the current folder,
// /proc/self/exe, and the places compiled in.
DataSearch ProcessDataSearch(const std::string& dataFlag);

// SearchDataFolder(ProcessDataSearch(dataFlag)).
DataFolder FindDataFolder(const std::string& dataFlag);

// One line for --help: the folder the game would use now, and why.
std::string DescribeDataFolder(const DataFolder& data);

}  // namespace gloam
