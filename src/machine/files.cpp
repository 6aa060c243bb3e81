#include "machine/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "machine/trace.h"

namespace gloam {

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

size_t FileHandle::Read(uint8_t* dest, size_t count) {
  size_t got = 0;
  while (got < count) {
    ssize_t n = ::pread(fd_, dest + got, count - got, static_cast<off_t>(position_) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < count) std::memset(dest + got, 0, count - got);
  position_ += static_cast<int64_t>(count);
  return got;
}

int64_t FileHandle::Size() const {
  struct stat info {};
  return ::fstat(fd_, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

namespace {
int64_t Nanos(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

FileStamp StampOf(const struct stat& info) {
  return FileStamp{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                   static_cast<int64_t>(info.st_size), Nanos(info.st_mtim), Nanos(info.st_ctim)};
}
}  // namespace

int64_t SystemTimeNanos() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanos(now);
}

std::optional<FileStamp> FileHandle::Stamp() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return StampOf(info);
}

std::optional<FileStamp> FileService::StampAt(const char* path) {
  struct stat info {};
  if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return StampOf(info);
}


void FileHandle::SetPosition(int64_t byteNumber) { position_ = std::max<int64_t>(byteNumber - 1, 0); }

std::filesystem::path FileService::Resolve(const std::string& name) const { return folder_ / name; }

namespace {
// Opens without waiting (a FIFO would block until a writer came) and keeps only a
// regular file: a folder, a device or a pipe is no picture or sound, and reading one
// could wait for ever or never end. -1 for anything else.
int OpenRegular(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  // Reads of a regular file never wait anyway; the flag only mattered for the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}
}  // namespace

std::unique_ptr<FileHandle> FileService::OpenForReading(const std::string& name) {
  int fd = OpenRegular(Resolve(name), O_RDONLY);
  if (fd < 0) return nullptr;
  return std::make_unique<FileHandle>(fd);
}

std::unique_ptr<FileHandle> FileService::OpenReadWrite(const std::string& name) {
  auto path = Resolve(name);
  bool created = false;
  int fd = OpenRegular(path, O_RDWR);
  if (fd < 0 && errno == ENOENT) {
    // Opening a missing file for reading and writing creates it empty.
    fd = OpenRegular(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
  }
  if (fd < 0 && errno != EINVAL) {
    // A file that may not be written is read all the same.
    fd = OpenRegular(path, O_RDONLY);
  }
  if (fd < 0) return nullptr;
  trace_.Open(name, created);
  return std::make_unique<FileHandle>(fd);
}

}  // namespace gloam
