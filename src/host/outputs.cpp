#include "host/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "machine/cp437.h"
#include "machine/screen.h"

namespace gloam {

namespace {

namespace fs = std::filesystem;

// Where a file stands as the file system sees it: its device and inode when it is
// there, else the path it would be made at, written out in full.
struct Identity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  std::string fullPath;
};

Identity IdentityOf(const std::string& path) {
  Identity id;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    id.exists = true;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    id.mode = info.st_mode;
  }
  std::error_code ec;
  fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
  id.fullPath = ec ? fs::path(path).lexically_normal().string() : full.string();
  return id;
}

bool SameFile(const Identity& a, const Identity& b) {
  // Devices such as /dev/null take any number of writers; nothing there is eaten.
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode && !S_ISCHR(a.mode);
  return a.fullPath == b.fullPath;
}

std::string ErrnoText(int error) { return std::strerror(error); }

// Whether a new file can be made at `path`: its folder is there and may be written.
bool CanMakeIn(const fs::path& path, std::string& why) {
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    why = ErrnoText(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    why = ErrnoText(ENOTDIR);
    return false;
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    why = ErrnoText(errno);
    return false;
  }
  return true;
}

// Whether a folder of outputs can be had at `path`: there and writable, or makeable
// under its nearest folder that is there.
bool CanHaveFolder(const fs::path& path, std::string& why) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      why = "it is not a folder";
      return false;
    }
    if (::access(path.c_str(), W_OK | X_OK) != 0) {
      why = ErrnoText(errno);
      return false;
    }
    return true;
  }
  if (errno != ENOENT) {
    why = ErrnoText(errno);
    return false;
  }
  fs::path above = path.lexically_normal();
  if (!above.has_filename()) above = above.parent_path();  // a trailing slash
  if (above.parent_path() == above || above.empty()) {
    why = ErrnoText(ENOENT);
    return false;
  }
  return CanHaveFolder(above.parent_path().empty() ? fs::path(".") : above.parent_path(), why);
}

}  // namespace

OutputFiles::~OutputFiles() {
  for (int fd : heldOpen_) ::close(fd);
}

void OutputFiles::Input(const std::string& flag, const std::string& path) {
  if (!path.empty()) files_.push_back(Named{flag, "", path, Kind::File, false});
}

void OutputFiles::Output(const std::string& flag, const std::string& what, const std::string& path, Kind kind) {
  if (!path.empty()) files_.push_back(Named{flag, what, path, kind, true});
}

int OutputFiles::Check(std::string& message) {
  std::vector<Identity> ids;
  for (const Named& file : files_) ids.push_back(IdentityOf(file.path));
  for (size_t i = 0; i < files_.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (!files_[i].output && !files_[j].output) continue;
      if (files_[i].kind != files_[j].kind || !SameFile(ids[i], ids[j])) continue;
      message = files_[i].flag + " " + files_[i].path + " is the same file as " + files_[j].flag + " " +
                files_[j].path + ": one would write over the other";
      return kBadCommandLine;
    }
  }
  for (size_t i = 0; i < files_.size(); ++i) {
    const Named& file = files_[i];
    if (!file.output) continue;
    std::string why;
    bool fine = true;
    if (file.kind == Kind::Folder) {
      fine = CanHaveFolder(file.path, why);
    } else if (!ids[i].exists) {
      struct stat info {};
      int error = ::stat(file.path.c_str(), &info) == 0 ? 0 : errno;
      fine = error == ENOENT ? CanMakeIn(file.path, why) : (why = ErrnoText(error), false);
    } else if (S_ISDIR(ids[i].mode)) {
      why = "it is a folder", fine = false;
    } else {
      // Opened for writing without cutting it or waiting: a FIFO with no reader says
      // so at once instead of hanging the run.
      int fd = ::open(file.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        why = errno == ENXIO ? "it is a FIFO that no program reads" : ErrnoText(errno);
        fine = false;
      } else if (S_ISFIFO(ids[i].mode)) {
        heldOpen_.push_back(fd);
      } else {
        ::close(fd);
      }
    }
    if (!fine) {
      message = FailureLine(file.what, file.path, why);
      return kOutputFailed;
    }
  }
  return 0;
}

bool OutputFiles::ReadyToWrite(const std::string& path, std::string& why) const {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return true;
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = errno == ENXIO ? "the program that read the FIFO has gone" : ErrnoText(errno);
    return false;
  }
  ::close(fd);
  return true;
}

void OutputFiles::Discard(const std::string& path) {
  struct stat info {};
  if (path.empty() || path == "-" || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  ::unlink(path.c_str());
}

std::string OutputFiles::FailureLine(const std::string& what, const std::string& path, const std::string& why) {
  return "cannot write " + what + " " + path + ": " + why;
}

bool DumpText(const Screen& screen, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  for (int row = 1; row <= screen.Rows(); ++row) out << Cp437ScreenToUtf8(screen.RowText(row)) << '\n';
  out.close();
  return static_cast<bool>(out);
}

}  // namespace gloam
