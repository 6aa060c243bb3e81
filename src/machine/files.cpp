#include "machine/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

void FileHandle::SetPosition(int64_t byteNumber) { position_ = std::max<int64_t>(byteNumber - 1, 0); }

std::filesystem::path FileService::Resolve(const std::string& name) const { return folder_ / name; }

std::unique_ptr<FileHandle> FileService::OpenForReading(const std::string& name) {
  int fd = ::open(Resolve(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<FileHandle>(fd, false);
}

std::unique_ptr<FileHandle> FileService::OpenReadWrite(const std::string& name) {
  auto path = Resolve(name);
  bool created = false;
  bool writable = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // Opening a missing file for reading and writing creates it empty.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created = fd >= 0;
  }
  if (fd < 0) {
    // A file that may not be written is read all the same.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    writable = false;
  }
  if (fd < 0) return nullptr;
  trace_.Open(name, created);
  return std::make_unique<FileHandle>(fd, writable);
}

}  // namespace gloam
