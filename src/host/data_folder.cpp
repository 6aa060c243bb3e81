/*
 * Chooses the folder the game reads its pictures from. A folder the player names, by flag or
 * variable, ends the search at once, even when it is no folder: the result then carries a problem
 * text. Otherwise the candidates are tried in order and the first one holding the marker file
 * wins. The search takes its places and variables from a DataSearch and asks only the file system
 * besides, so it can run on made-up ones; ProcessDataSearch fills in those of the running process.
 */
#include "host/data_folder.h"

#include <system_error>

#include "host/environment.h"

namespace gloam {

namespace fs = std::filesystem;

namespace {

// The picture the game loads first from the menu on; a folder without it is not
// the game's data folder.
constexpr const char* kMarkerFile = "menu.gf1";

bool HoldsPictures(const fs::path& folder) {
  std::error_code ec;
  // An empty folder is refused first: joined with the file name it would give a relative path and
  // test the current folder instead. Errors land in `ec` and count as no.
  return !folder.empty() && fs::is_regular_file(folder / kMarkerFile, ec);
}

bool IsFolder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec);
}

std::string Variable(const DataSearch& search, const char* name) {
  auto found = search.environment.find(name);
  return found == search.environment.end() ? std::string() : found->second;
}

// The XDG base directory rules: an unset or empty variable takes its default, and
// a relative path is ignored.
std::vector<fs::path> XdgDataFolders(const DataSearch& search) {
  std::vector<fs::path> folders;
  fs::path home = Variable(search, "XDG_DATA_HOME");
  if (!home.is_absolute()) {
    fs::path user = Variable(search, "HOME");
    // A relative or unset HOME leaves `home` empty, and this step then adds no folder.
    home = user.is_absolute() ? user / ".local/share" : fs::path();
  }
  if (!home.empty()) folders.push_back(home / "gloamwick");

  std::string dirs = Variable(search, "XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  size_t from = 0;
  // With `<=` a trailing colon yields one last empty piece, which is not absolute and so is
  // dropped. "/a:/b" gives /a, then /b, and ends with `from` at 6, past the size of 5.
  while (from <= dirs.size()) {
    size_t colon = dirs.find(':', from);
    if (colon == std::string::npos) colon = dirs.size();
    fs::path dir = dirs.substr(from, colon - from);
    if (dir.is_absolute()) folders.push_back(dir / "gloamwick");
    from = colon + 1;
  }
  return folders;
}

// A folder named by the player is used as it stands, but it has to be a folder.
DataFolder Named(const fs::path& folder, const std::string& how) {
  DataFolder data;
  data.folder = folder;
  data.how = how;
  // Set even when the folder is missing, so `problem` has to be looked at before `found`.
  data.found = true;
  if (!IsFolder(folder)) data.problem = how + " names no folder: " + folder.string();
  return data;
}

}  // namespace

DataFolder SearchDataFolder(const DataSearch& search) {
  if (!search.dataFlag.empty()) return Named(search.dataFlag, "--data");
  if (std::string named = Variable(search, "GLOAMWICK_DATA"); !named.empty()) {
    return Named(named, "GLOAMWICK_DATA");
  }

  std::vector<std::pair<fs::path, std::string>> candidates;
  candidates.emplace_back(search.currentFolder, "the current folder");
  // With no program folder the relative places would be looked up from the current folder, so they
  // are left out.
  if (!search.programFolder.empty()) {
    for (const fs::path& relative : {search.dataFromProgram, fs::path("../share/gloamwick"),
                                     fs::path("../share/games/gloamwick")}) {
      if (!relative.empty()) {
        // From /usr/bin, ../share/gloamwick becomes /usr/share/gloamwick.
        candidates.emplace_back((search.programFolder / relative).lexically_normal(), "beside the program");
      }
    }
  }
  for (const fs::path& folder : XdgDataFolders(search)) candidates.emplace_back(folder, "an XDG data folder");
  candidates.emplace_back(search.installFolder, "the install prefix");
  candidates.emplace_back(search.sourceFolder, "the source tree");

  for (const auto& [folder, how] : candidates) {
    if (HoldsPictures(folder)) return DataFolder{folder, how, true, ""};
  }
  return DataFolder{search.currentFolder, "the current folder", false, ""};
}

DataSearch ProcessDataSearch(const std::string& dataFlag) {
  DataSearch search;
  search.dataFlag = dataFlag;
  search.environment = ProcessEnvironment();
  std::error_code ec;
  search.currentFolder = fs::current_path(ec);
  if (ec) search.currentFolder = ".";
  // Where the running program itself lies, links resolved.
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  // On failure the folder stays empty, and SearchDataFolder skips the places beside the program.
  if (!ec) search.programFolder = program.parent_path();
  search.dataFromProgram = GLOAM_DATA_FROM_PROGRAM;
  search.installFolder = GLOAM_INSTALL_ASSETS;
  search.sourceFolder = GLOAM_BUILD_ASSETS;
  return search;
}

DataFolder FindDataFolder(const std::string& dataFlag) { return SearchDataFolder(ProcessDataSearch(dataFlag)); }

std::string DescribeDataFolder(const DataFolder& data) {
  if (!data.problem.empty()) return "Data folder: none, " + data.problem;
  if (!data.found) {
    return "Data folder: none holds " + std::string(kMarkerFile) + "; the game would start in the current folder " +
           data.folder.string() + " and stop with its error message";
  }
  return "Data folder now: " + data.folder.string() + " (" + data.how + ")";
}

}  // namespace gloam
